@ A small board application: prints one line on UART 0 and returns to its caller.
@ Linked at 0x0c008000 (the download address) but position-independent, so the same bytes also
@ run from flash address 0 when the monitor reaches them through its application entry branch.
@ Its first word is a branch over one word, so the monitor finds the entry at offset 8.

    .equ UART0_BASE, 0x01d00000
    .equ UTRSTAT, 0x10          @ bit 1: transmit buffer empty
    .equ UTXH, 0x20

    .section .text.entry, "ax"
    .arm
    .global _start
_start:
    b       start
    .word   0                   @ room for a version word; never executed

start:
    adr     r1, message
    ldr     r2, =UART0_BASE
next_char:
    ldrb    r0, [r1], #1
    cmp     r0, #0
    beq     done
wait_tx:
    ldr     r3, [r2, #UTRSTAT]
    tst     r3, #2
    beq     wait_tx
    strb    r0, [r2, #UTXH]
    b       next_char
done:
    bx      lr

message:
    .asciz  "hello from the application\r\n"
    .align  2
    .ltorg
