@ Started from power-on in place of the monitor: sets up UART 1 (8N1, 115200 baud at the reset
@ clock of 51.2 MHz), sends "uart1\r\n" and then echoes every byte it receives, by polling,
@ taking about three character times per byte.
    .equ    WTCON, 0x01d30000
    .equ    UART1, 0x01d04000
    .equ    ULCON, 0x00
    .equ    UCON, 0x04
    .equ    UTRSTAT, 0x10
    .equ    UTXH, 0x20
    .equ    URXH, 0x24
    .equ    UBRDIV, 0x28
    .text
    .arm
    .global _start
_start:
    ldr     r0, =WTCON              @ the watchdog off: it would reset the board after 1.3 s
    mov     r1, #0
    str     r1, [r0]
    ldr     r4, =UART1
    mov     r0, #0x03
    str     r0, [r4, #ULCON]
    mov     r0, #0x05
    str     r0, [r4, #UCON]
    mov     r0, #27
    str     r0, [r4, #UBRDIV]
    adr     r5, banner
send_banner:
    ldrb    r0, [r5], #1
    cmp     r0, #0
    beq     echo
    bl      put
    b       send_banner
echo:
    ldr     r1, [r4, #UTRSTAT]
    tst     r1, #1
    beq     echo
    ldrb    r0, [r4, #URXH]
    bl      put
    @ Slower than the line: about three character times pass before the next read, so bytes
    @ that arrive back to back overrun unless the host side waits for each read.
    ldr     r1, =3000
slow:
    subs    r1, r1, #1
    bne     slow
    b       echo
put:
    ldr     r1, [r4, #UTRSTAT]
    tst     r1, #2
    beq     put
    strb    r0, [r4, #UTXH]
    bx      lr
banner:
    .asciz  "uart1\r\n"
    .align  2
    .ltorg
