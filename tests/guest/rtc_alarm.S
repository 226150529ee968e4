@ The RTC alarm on the second in PARAM[0] (BCD); the handler logs BCDSEC.
    .include "board_irq.inc"
    .text
    .arm
    .global _start
_start:
    ATTACH  1, on_alarm
    ENABLE  1 << 1
    ldr     r0, =rALMSEC
    ldr     r1, =PARAM
    ldr     r1, [r1]
    strb    r1, [r0]
    ldr     r0, =rRTCALM
    mov     r1, #0x41               @ alarm on, seconds compared
    strb    r1, [r0]
    .global wait
wait:
    b       wait

on_alarm:
    stmfd   sp!, {r0-r3}
    ldr     r3, =rBCDSEC
    ldrb    r2, [r3]
    LOG_R2
    DONE    1
    .ltorg
