@ A program whose vector table starts at 0x0c000000: each vector records its number, the
@ processor status and the return address at 0x0c0ff000, then parks.
    .equ    LOG, 0x0c0ff000
    .text
    .arm
    .global _start
_start:
    b       on_0
    b       on_1
    b       on_2
    b       on_3
    b       on_4
    b       on_5
    b       on_6
    b       on_7

    .macro  ON k
on_\k:
    ldr     r12, =LOG
    mov     r11, #\k
    str     r11, [r12]
    mrs     r11, cpsr
    str     r11, [r12, #4]
    str     lr, [r12, #8]
    b       .
    .endm

    ON      0
    ON      1
    ON      2
    ON      3
    ON      4
    ON      5
    ON      6
    ON      7
    .ltorg
