@ Start-up of the ticker example. The monitor calls the image at its first byte (0x0c008000)
@ like a function, in supervisor mode on the monitor's stack; returning gets back to the
@ monitor's prompt. The interrupt entry below is what the application puts into the
@ monitor's handler table.

    .section .text.entry, "ax"
    .arm
    .global _start
_start:
    stmfd   sp!, {r4-r11, lr}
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
