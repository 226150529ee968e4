@ Attaches handlers to the sources ADC (0), IIC (5), EINT3 (22) and EINT0 (25) through the
@ monitor's handler table, enables the IRQ in the interrupt controller (INTCON from PARAM:
@ 0x5 non-vectored, 0x1 vectored), unmasks the sources and waits in a loop with known
@ register values. Each handler appends its source number to LOG, clears its pending bit and
@ returns to the interrupted code.
    .equ    LOG, 0x0c1ff000         @ [0] count, [1..] source numbers in order
    .equ    PARAM, 0x0c1ff100
    .equ    pISR_ADC, 0x0c7fff20
    .equ    rINTCON, 0x01e00000
    .equ    rINTMSK, 0x01e0000c
    .equ    rI_ISPC, 0x01e00024
    .equ    UNMASKED, (1 << 26) | (1 << 25) | (1 << 22) | (1 << 5) | 1

    .text
    .arm
    .global _start
_start:
    ldr     r0, =pISR_ADC
    adr     r1, on_0
    str     r1, [r0, #0 * 4]
    adr     r1, on_5
    str     r1, [r0, #5 * 4]
    adr     r1, on_22
    str     r1, [r0, #22 * 4]
    adr     r1, on_25
    str     r1, [r0, #25 * 4]
    ldr     r0, =LOG
    mov     r1, #0
    str     r1, [r0]
    ldr     r0, =rINTCON
    ldr     r1, =PARAM
    ldr     r1, [r1]
    str     r1, [r0]
    ldr     r0, =rINTMSK
    ldr     r1, =(0x07ffffff & ~UNMASKED)
    str     r1, [r0]
    ldr     r0, =0x10101010
    ldr     r1, =0x21212121
    ldr     r2, =0x32323232
    ldr     r3, =0x43434343
    ldr     r4, =0x54545454
    ldr     r5, =0x65656565
    ldr     r6, =0x76767676
    ldr     r7, =0x87878787
    ldr     r8, =0x98989898
    ldr     r9, =0xa9a9a9a9
    ldr     r10, =0xbabababa
    ldr     r11, =0xcbcbcbcb
    ldr     r12, =0xdcdcdcdc
    msr     cpsr_f, #0xa0000000     @ N and C set
    .global wait
wait:
    nop
    b       wait

    .macro  ON n
on_\n:
    stmfd   sp!, {r0-r2}
    ldr     r0, =LOG
    ldr     r1, [r0]
    add     r1, r1, #1
    str     r1, [r0]
    mov     r2, #\n
    str     r2, [r0, r1, lsl #2]
    ldr     r0, =rI_ISPC
    ldr     r1, =(1 << \n)
    str     r1, [r0]
    ldmfd   sp!, {r0-r2}
    subs    pc, lr, #4
    .endm

    ON      0
    ON      5
    ON      22
    ON      25
    .ltorg
