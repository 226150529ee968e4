@ Start-up of the ticker example. The image is linked at the monitor's download address
@ 0x0c008000 and starts in one of two ways, both as a function call from the monitor, in
@ supervisor mode on the monitor's stack; returning gets back to the monitor:
@ - netrun or run: the monitor calls its first byte in SDRAM;
@ - programmed into the flash at 0 (appprog, koraxctl flash-app): boot or a board key calls the
@   application entry branch, which leads to `start` (the monitor takes the entry from the
@   branch in the first word, and puts its own reset redirection in that word).
@ From the flash the code first copies the whole image to its link address and goes on there.
@ Up to that point it only uses pc-relative addresses, so it runs wherever it lies.
@
@ At flash address 0 the image's first words are the processor's exception vectors: each one
@ forwards its exception to the monitor's handler table (slot 4 k of 0x0c7fff00 for vector
@ 4 k), where the monitor's own vectors would have taken it. In SDRAM they are never used.
@ The interrupt entry below is what the application puts into the monitor's handler table.

    .equ    HANDLERS, 0x0c7fff00    @ the monitor's handler table: reset, undef, swi, ...

    .section .text.entry, "ax"
    .arm
    .global _start
_start:
    b       start                   @ reset: the entry
    b       undefined
    b       software_interrupt
    b       prefetch_abort
    b       data_abort
    b       reserved
    b       irq
    b       fiq

@ Jumps to the handler in table slot `offset` with every register as the exception left it.
    .macro  FORWARD offset
    sub     sp, sp, #4
    stmfd   sp!, {r0}
    ldr     r0, =HANDLERS + \offset
    ldr     r0, [r0]
    str     r0, [sp, #4]
    ldmfd   sp!, {r0, pc}
    .endm
undefined:
    FORWARD 0x04
software_interrupt:
    FORWARD 0x08
prefetch_abort:
    FORWARD 0x0c
data_abort:
    FORWARD 0x10
reserved:
    FORWARD 0x14
irq:
    FORWARD 0x18
fiq:
    FORWARD 0x1c

start:
    stmfd   sp!, {r4-r11, lr}
    adr     r0, _start              @ where the image runs
    ldr     r1, =_start             @ where it is linked
    cmp     r0, r1
    beq     in_place
    ldr     r2, =__image_end
copy:
    ldr     r3, [r0], #4
    str     r3, [r1], #4
    cmp     r1, r2
    blo     copy
    ldr     r1, =_start             @ the first word as linked (the flash holds the redirection)
    ldr     r3, reset_word
    str     r3, [r1]
    ldr     pc, =in_place
in_place:
    ldr     r0, =__bss_start        @ clear .bss
    ldr     r1, =__bss_end
    mov     r2, #0
clear:
    cmp     r0, r1
    strlo   r2, [r0], #4
    blo     clear
    bl      main
    ldmfd   sp!, {r4-r11, lr}
    bx      lr
reset_word:
    .word   0xea000000 + (start - _start - 8) / 4   @ b start, as at offset 0

@ Entered in IRQ mode, as from the exception itself (the monitor's dispatcher leaves every
@ register as it was). Saves what a C function may change, calls on_timer0(), and returns to
@ the interrupted code.
    .text
    .global timer0_irq
timer0_irq:
    stmfd   sp!, {r0-r3, r12, lr}
    bl      on_timer0
    ldmfd   sp!, {r0-r3, r12, lr}
    subs    pc, lr, #4
    .ltorg
