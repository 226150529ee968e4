@ Waits the outcome of which depends on the exact instruction things happen at: first the passes
@ of a loop that polls board key 1 while it is held; then a PWM timer left running while the
@ processor waits in three ways, its interrupt pending with IRQs masked in the processor: a loop
@ that polls INTPND for the timer's request, a delay loop that reads nothing, and a loop that
@ polls TCNTO0 for each step of the count (counting its passes). LOG gets what each saw, UART 0
@ shows it (a line of 8 hex digits per entry); then the program waits with the timer running.
@ Runs from the monitor's prompt or in its place from power-on (the watchdog off, UART 0 set up
@ for 115200 baud at the reset clock). Position-independent: it runs where it is loaded.
    .include "board_irq.inc"
    .equ    rINTPND, 0x01e00004
    .equ    rTCNTO0, 0x01d50014
    .equ    TIMER0, 1 << 13
    .equ    rWTCON, 0x01d30000
    .equ    rULCON0, 0x01d00000
    .equ    rUCON0, 0x01d00004
    .equ    rUBRDIV0, 0x01d00028
    .equ    rPDATG, 0x01d20044
    .equ    KEY1, 1 << 4            @ PG4, reads 0 while the key is down
    .text
    .arm
    .global _start
_start:
    mrs     r0, cpsr
    orr     r0, r0, #0xc0           @ IRQ and FIQ masked in the processor
    msr     cpsr_c, r0
    ldr     r0, =rWTCON
    mov     r1, #0
    str     r1, [r0]
    ldr     r0, =rULCON0
    mov     r1, #0x03
    str     r1, [r0]
    ldr     r0, =rUCON0
    mov     r1, #0x05
    str     r1, [r0]
    ldr     r0, =rUBRDIV0
    mov     r1, #27
    str     r1, [r0]
    ldr     r0, =LOG
    mov     r1, #0
    str     r1, [r0]

    @ The passes while key 1 is down.
    ldr     r5, =rPDATG
    mov     r2, #0
held:
    ldr     r1, [r5]
    tst     r1, #KEY1
    addeq   r2, r2, #1
    beq     held
    LOG_R2

    ldr     r0, =rINTMSK            @ timer 0 let through by the controller
    ldr     r1, =ALL_MASKED & ~(GLOBAL | TIMER0)
    str     r1, [r0]
    ldr     r0, =rI_ISPC
    ldr     r1, =TIMER0
    str     r1, [r0]
    @ Timer 0: 2 MCLK cycles a step, 4001 steps a period, auto-reload.
    ldr     r0, =rTCFG0
    mov     r1, #0
    str     r1, [r0]
    ldr     r0, =rTCFG1
    str     r1, [r0]
    ldr     r0, =rTCNTB0
    ldr     r1, =4000
    str     r1, [r0]
    ldr     r0, =rTCON
    mov     r1, #0x2                @ manual update
    str     r1, [r0]
    mov     r1, #0x9                @ start, auto-reload
    str     r1, [r0]

    @ Three requests: each one waited for in INTPND, then cleared.
    mov     r4, #3
    ldr     r5, =rINTPND
    ldr     r6, =rTCNTO0
    ldr     r7, =rI_ISPC
    ldr     r8, =TIMER0
request:
    ldr     r1, [r5]
    tst     r1, r8
    beq     request
    ldr     r2, [r6]
    LOG_R2
    str     r8, [r7]
    subs    r4, r4, #1
    bne     request

    @ A delay loop with the request pending again (the next underflow sets it).
    ldr     r0, =800000
delay:
    subs    r0, r0, #1
    bne     delay
    ldr     r2, [r6]
    LOG_R2
    ldr     r2, [r5]
    and     r2, r2, r8
    LOG_R2

    @ A slower count (256 x 16 cycles a step): 40 steps of TCNTO0, the passes
    @ of the loop counted.
    ldr     r0, =rTCFG0
    mov     r1, #255
    str     r1, [r0]
    ldr     r0, =rTCFG1
    mov     r1, #3
    str     r1, [r0]
    mov     r4, #40
    ldr     r9, [r6]
    mov     r3, #0
step:
same:
    ldr     r1, [r6]
    add     r3, r3, #1
    cmp     r1, r9
    beq     same
    mov     r9, r1
    subs    r4, r4, #1
    bne     step
    mov     r2, r3
    LOG_R2
    mov     r2, r9
    LOG_R2

    @ The log on UART 0.
    ldr     r10, =LOG
    ldr     r11, [r10], #4
line:
    ldr     r2, [r10], #4
    mov     r3, #8
digit:
    mov     r0, r2, lsr #28
    cmp     r0, #10
    addlt   r0, r0, #'0'
    addge   r0, r0, #'a' - 10
    bl      putc
    mov     r2, r2, lsl #4
    subs    r3, r3, #1
    bne     digit
    mov     r0, #'\r'
    bl      putc
    mov     r0, #'\n'
    bl      putc
    subs    r11, r11, #1
    bne     line
    .global wait
wait:
    b       wait

putc:
    ldr     r1, =rUTRSTAT0
tx_ready:
    ldr     r12, [r1]
    tst     r12, #2
    beq     tx_ready
    ldr     r1, =rUTXH0
    strb    r0, [r1]
    bx      lr
    .ltorg
