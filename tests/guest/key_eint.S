@ Board keys 1..4 (PG4..PG7) as EINT4..7 on the falling edge (a press); the handler logs
@ EXTINTPND and clears it.
    .include "board_irq.inc"
    .text
    .arm
    .global _start
_start:
    ATTACH  21, on_key
    ldr     r0, =rPCONG
    ldr     r1, [r0]
    orr     r1, r1, #0xff00         @ PG4..PG7: EINT4..7
    str     r1, [r0]
    ldr     r0, =rEXTINT
    ldr     r1, [r0]
    ldr     r2, =0x22220000         @ falling edge on EINT4..7
    orr     r1, r1, r2
    str     r1, [r0]
    ENABLE  1 << 21
    .global wait
wait:
    b       wait

on_key:
    stmfd   sp!, {r0-r3}
    ldr     r3, =rEXTINTPND
    ldr     r2, [r3]
    str     r2, [r3]
    LOG_R2
    DONE    21
    .ltorg
