@ Attaches a handler to the EINT3 slot (source 22) of the monitor's handler table, enables the
@ non-vectored IRQ and unmasks the source, then waits. The handler records the processor status
@ it is entered with and the saved status of the interrupted code, clears the pending bit and
@ returns to the interrupted code.
    .equ    LOG, 0x0c3ff000         @ [0] count, [1] CPSR at entry, [2] SPSR at entry
    .equ    pISR_EINT3, 0x0c7fff78
    .equ    rINTCON, 0x01e00000
    .equ    rINTMSK, 0x01e0000c
    .equ    rI_ISPC, 0x01e00024
    .equ    BIT_EINT3, 1 << 22

    .text
    .arm
    .global _start
_start:
    ldr     r0, =pISR_EINT3
    adr     r1, on_eint3
    str     r1, [r0]
    ldr     r0, =LOG
    mov     r1, #0
    str     r1, [r0]
    ldr     r0, =rINTCON
    mov     r1, #0x5                @ non-vectored, IRQ enabled, FIQ disabled
    str     r1, [r0]
    ldr     r0, =rINTMSK
    ldr     r1, =(0x07ffffff & ~((1 << 26) | BIT_EINT3))
    str     r1, [r0]
    .global wait
wait:
    b       wait

on_eint3:
    stmfd   sp!, {r0-r2}            @ no instruction before the status reads sets the flags
    mrs     r0, cpsr
    mrs     r1, spsr
    ldr     r2, =LOG
    str     r0, [r2, #4]
    str     r1, [r2, #8]
    ldr     r0, [r2]
    add     r0, r0, #1
    str     r0, [r2]
    ldr     r0, =rI_ISPC
    ldr     r1, =BIT_EINT3
    str     r1, [r0]
    ldmfd   sp!, {r0-r2}
    subs    pc, lr, #4
    .ltorg
