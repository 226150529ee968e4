@ Reads UART 0 by polling, too slowly for the line: after each byte it spins PARAM[0]
@ iterations. Logs each byte read, then UERSTAT as it was at that read.
    .include "board_irq.inc"
    .text
    .arm
    .global _start
_start:
    ldr     r0, =LOG
    mov     r1, #0
    str     r1, [r0]
    ldr     r4, =PARAM
    ldr     r4, [r4]
    ldr     r5, =rUTRSTAT0
    .global wait
wait:
    ldr     r1, [r5]
    tst     r1, #1
    beq     wait
    ldr     r3, =rUERSTAT0
    ldr     r3, [r3]
    ldr     r2, =rURXH0
    ldrb    r2, [r2]
    LOG_R2
    mov     r2, r3
    LOG_R2
    mov     r6, r4
spin:
    subs    r6, r6, #1
    bne     spin
    b       wait
    .ltorg
