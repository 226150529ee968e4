@ Timers 0 and 1 started by one TCON write with the same period run out at the same moment;
@ each handler logs its source number, so the log shows which the controller served first.
@ PARAM[0] is written to I_PSLV first (0x1b1b1b1b: the reset order).
    .include "board_irq.inc"
    .text
    .arm
    .global _start
_start:
    ATTACH  13, on_timer0
    ATTACH  12, on_timer1
    ldr     r0, =rI_PSLV
    ldr     r1, =PARAM
    ldr     r1, [r1]
    str     r1, [r0]
    ENABLE  (1 << 13) | (1 << 12)
    ldr     r0, =rTCFG0
    mov     r1, #63
    str     r1, [r0]
    ldr     r0, =rTCNTB0
    ldr     r1, =999
    str     r1, [r0]
    ldr     r0, =rTCNTB1
    str     r1, [r0]
    ldr     r0, =rTCON
    ldr     r1, =0x202              @ manual update of both
    str     r1, [r0]
    ldr     r1, =0x101              @ both started, one-shot
    str     r1, [r0]
    .global wait
wait:
    b       wait

on_timer0:
    stmfd   sp!, {r0-r3}
    mov     r2, #13
    LOG_R2
    DONE    13

on_timer1:
    stmfd   sp!, {r0-r3}
    mov     r2, #12
    LOG_R2
    DONE    12
    .ltorg
