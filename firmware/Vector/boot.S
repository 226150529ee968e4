@ ROM vector redirect: 60 bytes for flash address 0 that hand the reset and every exception to
@ the same vector slot at the start of SDRAM (0x0c000000). Changes no register but pc.
    .section .text.boot, "ax"
    .arm
    .global _start
_start:
    mov     pc, #0xc0, 12               @ reset: 0x0c000000 (0xc0 rotated right by 12), no load
    .rept   7
    ldr     pc, [pc, #0x14]             @ 0x04 + 4k: from the word at 0x20 + 4k
    .endr
    .word   0x0c000004                  @ undefined instruction
    .word   0x0c000008                  @ software interrupt
    .word   0x0c00000c                  @ prefetch abort
    .word   0x0c000010                  @ data abort
    .word   0x0c000014                  @ reserved
    .word   0x0c000018                  @ IRQ
    .word   0x0c00001c                  @ FIQ
