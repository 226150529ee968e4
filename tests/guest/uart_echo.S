@ Echoes every byte UART 0 receives from its receive interrupt (the monitor's set-up: FIFOs
@ off, receive interrupt as a pulse); the handler logs each byte too.
    .include "board_irq.inc"
    .text
    .arm
    .global _start
_start:
    ATTACH  7, on_receive
    ENABLE  1 << 7
    .global wait
wait:
    b       wait

on_receive:
    stmfd   sp!, {r0-r3}
    ldr     r3, =rURXH0
    ldrb    r2, [r3]
    ldr     r3, =rUTXH0
    strb    r2, [r3]
    LOG_R2
    DONE    7
    .ltorg
