@ Timer 0 at 1 kHz (MCLK 64 MHz: prescaler 63 and divider 1/2 make 500 kHz, 500 counts a
@ tick); its handler counts the ticks in LOG[0].
    .include "board_irq.inc"
    .text
    .arm
    .global _start
_start:
    ATTACH  13, on_tick
    ENABLE  1 << 13
    ldr     r0, =rTCFG0
    mov     r1, #63
    str     r1, [r0]
    ldr     r0, =rTCFG1
    mov     r1, #0
    str     r1, [r0]
    ldr     r0, =rTCNTB0
    ldr     r1, =499
    str     r1, [r0]
    ldr     r0, =rTCON
    mov     r1, #0x2                @ manual update
    str     r1, [r0]
    mov     r1, #0x9                @ start, auto-reload
    str     r1, [r0]
    .global wait
wait:
    b       wait

on_tick:
    stmfd   sp!, {r0-r3}
    ldr     r0, =LOG
    ldr     r1, [r0]
    add     r1, r1, #1
    str     r1, [r0]
    DONE    13
    .ltorg
