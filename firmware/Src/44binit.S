@ Reset path, vector block and exception dispatch of the KORAX monitor.
@
@ The image is linked at 0x0c7c0000 but is started from flash address 0, from the resident copy
@ at 0x1f0000 or in place. Everything up to the copy refers to itself only relative to where it
@ executes; the copy loop and everything after it run at the link address.

@ ---------------------------------------------------------------- board constants
    .equ    rWTCON,         0x01d30000
    .equ    rINTMSK,        0x01e0000c
    .equ    rI_ISPR,        0x01e00020
    .equ    rLOCKTIME,      0x01d8000c
    .equ    rPLLCON,        0x01d80000
    .equ    rCLKCON,        0x01d80004
    .equ    rBDIDES0,       0x01f80008
    .equ    rBDIDES1,       0x01f80028
    .equ    rBWSCON,        0x01c80000
    .equ    rREFRESH,       0x01c80024

    .equ    SMRDATA_WORDS,  13

    .equ    USERMODE,       0x10
    .equ    FIQMODE,        0x11
    .equ    IRQMODE,        0x12
    .equ    SVCMODE,        0x13
    .equ    ABORTMODE,      0x17
    .equ    UNDEFMODE,      0x1b
    .equ    MODEMASK,       0x1f
    .equ    NOINT,          0xc0

    .equ    SVCStack,       0x0c7ffb00
    .equ    UndefStack,     0x0c7ffc00
    .equ    AbortStack,     0x0c7ffd00
    .equ    IRQStack,       0x0c7ffe00
    .equ    FIQStack,       0x0c7fff00

@ Handler table at the top of SDRAM: exceptions, then one slot per interrupt source (bit n at
@ 0x20 + 4n).
    .equ    _ISR_STARTADDRESS, 0x0c7fff00
    .equ    pISR_UNDEF,     _ISR_STARTADDRESS + 0x04
    .equ    pISR_SWI,       _ISR_STARTADDRESS + 0x08
    .equ    pISR_PABORT,    _ISR_STARTADDRESS + 0x0c
    .equ    pISR_DABORT,    _ISR_STARTADDRESS + 0x10
    .equ    pISR_IRQ,       _ISR_STARTADDRESS + 0x18
    .equ    pISR_FIQ,       _ISR_STARTADDRESS + 0x1c
    .equ    pISR_ADC,       _ISR_STARTADDRESS + 0x20
    .equ    pISR_RTC,       _ISR_STARTADDRESS + 0x24
    .equ    pISR_UTXD1,     _ISR_STARTADDRESS + 0x28
    .equ    pISR_UTXD0,     _ISR_STARTADDRESS + 0x2c
    .equ    pISR_SIO,       _ISR_STARTADDRESS + 0x30
    .equ    pISR_IIC,       _ISR_STARTADDRESS + 0x34
    .equ    pISR_URXD1,     _ISR_STARTADDRESS + 0x38
    .equ    pISR_URXD0,     _ISR_STARTADDRESS + 0x3c
    .equ    pISR_TIMER5,    _ISR_STARTADDRESS + 0x40
    .equ    pISR_TIMER4,    _ISR_STARTADDRESS + 0x44
    .equ    pISR_TIMER3,    _ISR_STARTADDRESS + 0x48
    .equ    pISR_TIMER2,    _ISR_STARTADDRESS + 0x4c
    .equ    pISR_TIMER1,    _ISR_STARTADDRESS + 0x50
    .equ    pISR_TIMER0,    _ISR_STARTADDRESS + 0x54
    .equ    pISR_UERR01,    _ISR_STARTADDRESS + 0x58
    .equ    pISR_WDT,       _ISR_STARTADDRESS + 0x5c
    .equ    pISR_BDMA1,     _ISR_STARTADDRESS + 0x60
    .equ    pISR_BDMA0,     _ISR_STARTADDRESS + 0x64
    .equ    pISR_ZDMA1,     _ISR_STARTADDRESS + 0x68
    .equ    pISR_ZDMA0,     _ISR_STARTADDRESS + 0x6c
    .equ    pISR_TICK,      _ISR_STARTADDRESS + 0x70
    .equ    pISR_EINT4567,  _ISR_STARTADDRESS + 0x74
    .equ    pISR_EINT3,     _ISR_STARTADDRESS + 0x78
    .equ    pISR_EINT2,     _ISR_STARTADDRESS + 0x7c
    .equ    pISR_EINT1,     _ISR_STARTADDRESS + 0x80
    .equ    pISR_EINT0,     _ISR_STARTADDRESS + 0x84

    .section .vectors, "ax"
    .arm
    .align  2

@ ---------------------------------------------------------------- vector block (0x00 .. 0xe3)
@ The processor's exception vectors: relative branches, valid wherever the image executes.
    .global ResetEntry
ResetEntry:
    b       ResetHandler                @ 0x00 reset
    b       HandlerUndef                @ 0x04 undefined instruction
    b       HandlerSWI                  @ 0x08 software interrupt
    b       HandlerPabort               @ 0x0c prefetch abort
    b       HandlerDabort               @ 0x10 data abort
    b       .                           @ 0x14 reserved
    b       HandlerIRQ                  @ 0x18 IRQ
    b       HandlerFIQ                  @ 0x1c FIQ

@ Targets of the interrupt controller's vectored mode: absolute loads of the entry stubs at
@ their SDRAM addresses. Entries that belong to no source spin.
VECTOR_BRANCH:
    ldr     pc, =HandlerEINT0           @ 0x20
    ldr     pc, =HandlerEINT1           @ 0x24
    ldr     pc, =HandlerEINT2           @ 0x28
    ldr     pc, =HandlerEINT3           @ 0x2c
    ldr     pc, =HandlerEINT4567        @ 0x30
    ldr     pc, =HandlerTICK            @ 0x34
    b       .                           @ 0x38
    b       .                           @ 0x3c
    ldr     pc, =HandlerZDMA0           @ 0x40
    ldr     pc, =HandlerZDMA1           @ 0x44
    ldr     pc, =HandlerBDMA0           @ 0x48
    ldr     pc, =HandlerBDMA1           @ 0x4c
    ldr     pc, =HandlerWDT             @ 0x50
    ldr     pc, =HandlerUERR01          @ 0x54
    b       .                           @ 0x58
    b       .                           @ 0x5c
    ldr     pc, =HandlerTIMER0          @ 0x60
    ldr     pc, =HandlerTIMER1          @ 0x64
    ldr     pc, =HandlerTIMER2          @ 0x68
    ldr     pc, =HandlerTIMER3          @ 0x6c
    ldr     pc, =HandlerTIMER4          @ 0x70
    ldr     pc, =HandlerTIMER5          @ 0x74
    b       .                           @ 0x78
    b       .                           @ 0x7c
    ldr     pc, =HandlerURXD0           @ 0x80
    ldr     pc, =HandlerURXD1           @ 0x84
    ldr     pc, =HandlerIIC             @ 0x88
    ldr     pc, =HandlerSIO             @ 0x8c
    ldr     pc, =HandlerUTXD0           @ 0x90
    ldr     pc, =HandlerUTXD1           @ 0x94
    b       .                           @ 0x98
    b       .                           @ 0x9c
    ldr     pc, =HandlerRTC             @ 0xa0
    .rept   7
    b       .                           @ 0xa4 .. 0xbc
    .endr
    ldr     pc, =HandlerADC             @ 0xc0
    .rept   7
    b       .                           @ 0xc4 .. 0xdc
    .endr
@ The fixed power-down entry: callers reach EnterPWDN through absolute address 0xe0.
    ldr     pc, =EnterPWDN              @ 0xe0
    .ltorg

@ ---------------------------------------------------------------- reset, runs where started
ResetHandler:
    ldr     r0, =rWTCON                 @ watchdog off
    mov     r1, #0
    str     r1, [r0]

    ldr     r0, =rINTMSK                @ every source and the global bit masked
    ldr     r1, =0x07ffffff
    str     r1, [r0]

    ldr     r0, =rLOCKTIME
    ldr     r1, =0xfff
    str     r1, [r0]

    ldr     r0, =rPLLCON                @ M 0x34, P 2, S 1: 60 MHz from 8 MHz
    ldr     r1, =0x34021
    str     r1, [r0]

    ldr     r0, =rCLKCON                @ every unit clocked
    ldr     r1, =0x7ff8
    str     r1, [r0]

    ldr     r0, =rBDIDES0
    ldr     r1, =0x40000000
    str     r1, [r0]
    ldr     r0, =rBDIDES1
    str     r1, [r0]

    @ Memory controller: the 13 words of SMRDATA, read where this code executes, written to
    @ BWSCON .. MRSRB7 in ascending order.
    adr     r0, SMRDATA
    ldr     r1, =rBWSCON
    add     r2, r0, #(SMRDATA_WORDS * 4)
0:  ldr     r3, [r0], #4
    str     r3, [r1], #4
    cmp     r0, r2
    bne     0b

    ldr     sp, =SVCStack
    bl      InitStacks

    ldr     r0, =pISR_IRQ               @ non-vectored IRQs go to the dispatcher
    ldr     r1, =IsrIRQ
    str     r1, [r0]

    @ Every other exception and source slot: a report and a restart, until a program attaches
    @ a handler of its own.
    ldr     r0, =pISR_UNDEF
    ldr     r1, =UnexpectedUndef
    ldr     r2, =UnexpectedSWI
    ldr     r3, =UnexpectedPabort
    ldr     r4, =UnexpectedDabort
    stmia   r0, {r1-r4}                 @ 0x04 .. 0x10
    ldr     r1, =UnexpectedFIQ
    str     r1, [r0, #(pISR_FIQ - pISR_UNDEF)]
    ldr     r0, =pISR_ADC
    ldr     r1, =UnexpectedIRQ
    mov     r2, #26
0:  str     r1, [r0], #4                @ 0x20 .. 0x84
    subs    r2, r2, #1
    bne     0b

    adr     r0, ResetEntry              @ where the image executes
    ldr     r1, BaseOfROM
    cmp     r0, r1
    ldreq   r0, TopOfROM                @ in place: data initialised from where they are
    beq     InitRamData

    @ Copy the copy loop to its link address, 16 bytes, then continue there.
    adr     r0, CopyProcBeg
    ldr     r3, =CopyProcBeg
    ldmia   r0!, {r4-r7}
    stmia   r3!, {r4-r7}
    ldr     r2, TopOfROM
    ldr     pc, =CopyProcBeg

@ Processor status with the mode bits cleared, then one stack per mode; back in supervisor mode
@ with IRQ and FIQ enabled in the processor (the interrupt controller masks every source).
InitStacks:
    mrs     r0, cpsr
    bic     r0, r0, #MODEMASK
    orr     r1, r0, #(UNDEFMODE | NOINT)
    msr     cpsr_cxsf, r1
    ldr     sp, =UndefStack
    orr     r1, r0, #(ABORTMODE | NOINT)
    msr     cpsr_cxsf, r1
    ldr     sp, =AbortStack
    orr     r1, r0, #(IRQMODE | NOINT)
    msr     cpsr_cxsf, r1
    ldr     sp, =IRQStack
    orr     r1, r0, #(FIQMODE | NOINT)
    msr     cpsr_cxsf, r1
    ldr     sp, =FIQStack
    bic     r0, r0, #NOINT
    orr     r1, r0, #SVCMODE
    msr     cpsr_cxsf, r1
    ldr     sp, =SVCStack
    bx      lr

    .ltorg

@ Memory controller values, BWSCON .. MRSRB7.
    .align  2
SMRDATA:
    .word   0x11111001      @ BWSCON: banks 3..7 16-bit, banks 1 and 2 8-bit
    .word   0x00000600      @ BANKCON0: flash, Tacc 6
    .word   0x00007ffc      @ BANKCON1 .. BANKCON5: slowest timing for the device banks
    .word   0x00007ffc
    .word   0x00007ffc
    .word   0x00007ffc
    .word   0x00007ffc
    .word   0x00018000      @ BANKCON6, BANKCON7: SDRAM, Trcd 0, SCAN 0
    .word   0x00018000
    .word   0x0086041a      @ REFRESH: on, auto-refresh, Trp 0, Trc 1, Tchr 2, count 1050
    .word   0x00000010      @ BANKSIZE
    .word   0x00000020      @ MRSRB6: CAS latency 2
    .word   0x00000020      @ MRSRB7

@ ---------------------------------------------------------------- from here on: link address
@ r0 = source of the next block, r3 = destination, r2 = end of the read-only part. The last
@ block may run up to 28 bytes past it; the source is moved back by that overrun so that it
@ points at the initial values of the initialised data stored after the read-only part.
    .align  2
CopyProcBeg:
    ldmia   r0!, {r4-r11}
    stmia   r3!, {r4-r11}
    cmp     r3, r2
    bcc     CopyProcBeg
CopyProcEnd:
    sub     r3, r3, r2
    sub     r0, r0, r3

@ r0 = where the initial values of the initialised data are.
InitRamData:
    ldr     r2, BaseOfBSS
    ldr     r3, BaseOfZero
0:  cmp     r2, r3
    ldrcc   r1, [r0], #4
    strcc   r1, [r2], #4
    bcc     0b
    mov     r0, #0
    ldr     r3, EndOfBSS
1:  cmp     r2, r3
    strcc   r0, [r2], #4
    bcc     1b
    bl      Main
2:  b       2b

@ The image's bounds as linked.
    .align  2
BaseOfROM:  .word   ResetEntry
TopOfROM:   .word   _top_of_rom
BaseOfBSS:  .word   _base_of_bss
BaseOfZero: .word   _base_of_zero
EndOfBSS:   .word   _end_of_bss

    .macro  GETTER name, word
    .global \name
    .type   \name, %function
\name:
    ldr     r0, \word
    bx      lr
    .size   \name, . - \name
    .endm

    GETTER  GetBaseOfROM, BaseOfROM
    GETTER  GetEndOfROM, TopOfROM
    GETTER  GetBaseOfBSS, BaseOfBSS
    GETTER  GetBaseOfZero, BaseOfZero
    GETTER  GetEndOfBSS, EndOfBSS

@ ---------------------------------------------------------------- exception and source entries
@ Each entry jumps through its handler-table slot, leaving every register, the status and the
@ return address as at the exception, and the mode's stack pointer where it was.
    .macro  HANDLER name, slot
    .global \name
    .type   \name, %function
\name:
    sub     sp, sp, #4          @ room for the target
    stmfd   sp!, {r0}
    ldr     r0, =\slot
    ldr     r0, [r0]
    str     r0, [sp, #4]
    ldmfd   sp!, {r0, pc}
    .size   \name, . - \name
    .endm

    HANDLER HandlerFIQ, pISR_FIQ
    HANDLER HandlerIRQ, pISR_IRQ
    HANDLER HandlerUndef, pISR_UNDEF
    HANDLER HandlerSWI, pISR_SWI
    HANDLER HandlerDabort, pISR_DABORT
    HANDLER HandlerPabort, pISR_PABORT
    HANDLER HandlerADC, pISR_ADC
    HANDLER HandlerRTC, pISR_RTC
    HANDLER HandlerUTXD1, pISR_UTXD1
    HANDLER HandlerUTXD0, pISR_UTXD0
    HANDLER HandlerSIO, pISR_SIO
    HANDLER HandlerIIC, pISR_IIC
    HANDLER HandlerURXD1, pISR_URXD1
    HANDLER HandlerURXD0, pISR_URXD0
    HANDLER HandlerTIMER5, pISR_TIMER5
    HANDLER HandlerTIMER4, pISR_TIMER4
    HANDLER HandlerTIMER3, pISR_TIMER3
    HANDLER HandlerTIMER2, pISR_TIMER2
    HANDLER HandlerTIMER1, pISR_TIMER1
    HANDLER HandlerTIMER0, pISR_TIMER0
    HANDLER HandlerUERR01, pISR_UERR01
    HANDLER HandlerWDT, pISR_WDT
    HANDLER HandlerBDMA1, pISR_BDMA1
    HANDLER HandlerBDMA0, pISR_BDMA0
    HANDLER HandlerZDMA1, pISR_ZDMA1
    HANDLER HandlerZDMA0, pISR_ZDMA0
    HANDLER HandlerTICK, pISR_TICK
    HANDLER HandlerEINT4567, pISR_EINT4567
    HANDLER HandlerEINT3, pISR_EINT3
    HANDLER HandlerEINT2, pISR_EINT2
    HANDLER HandlerEINT1, pISR_EINT1
    HANDLER HandlerEINT0, pISR_EINT0
    .ltorg

@ Default handlers of the slots no program has attached. Each names its exception in r0 (the
@ numbering of ReportException) and takes the return address from its mode's lr; the report
@ runs in supervisor mode with IRQ and FIQ disabled, on the supervisor stack. Then the board
@ starts again as from a reset: supervisor mode, interrupts disabled, at the reset vector,
@ which leads into the reset path of the monitor in the flash (at 0, or its resident copy).
UnexpectedUndef:
    mov     r0, #0
    b       Unexpected
UnexpectedSWI:
    mov     r0, #1
    b       Unexpected
UnexpectedPabort:
    mov     r0, #2
    b       Unexpected
UnexpectedDabort:
    mov     r0, #3
    b       Unexpected
UnexpectedIRQ:
    mov     r0, #4
    b       Unexpected
UnexpectedFIQ:
    mov     r0, #5
Unexpected:
    mov     r1, lr
    msr     cpsr_c, #(SVCMODE | NOINT)
    ldr     sp, =SVCStack
    bl      ReportException
    mov     pc, #0
    .ltorg

@ Non-vectored IRQ dispatch: the lowest pending source in I_ISPR, through its slot. Nothing is
@ called and nothing is left on the IRQ stack; with nothing pending the IRQ simply returns. The
@ scan sets the condition flags, so the interrupted code's flags are kept in the target's room
@ meanwhile and put back before the jump: the handler sees them as at the exception.
    .global IsrIRQ
    .type   IsrIRQ, %function
IsrIRQ:
    sub     sp, sp, #4          @ room for the target
    stmfd   sp!, {r8-r9}
    mrs     r8, cpsr
    str     r8, [sp, #8]
    ldr     r9, =rI_ISPR
    ldr     r9, [r9]
    cmp     r9, #0
    beq     3f
    ldr     r8, =pISR_ADC
0:  movs    r9, r9, lsr #1
    bcs     1f
    add     r8, r8, #4
    b       0b
1:  ldr     r9, [sp, #8]
    msr     cpsr_f, r9
    ldr     r9, [r8]
    str     r9, [sp, #8]
    ldmfd   sp!, {r8-r9, pc}
3:  ldmfd   sp!, {r8-r9}
    add     sp, sp, #4
    subs    pc, lr, #4
    .size   IsrIRQ, . - IsrIRQ

@ EnterPWDN(clkcon): SDRAM into self-refresh, CLKCON = clkcon (power-down until woken), then
@ refresh restored.
    .global EnterPWDN
    .type   EnterPWDN, %function
EnterPWDN:
    mov     r2, r0
    ldr     r0, =rREFRESH
    ldr     r3, [r0]
    orr     r1, r3, #0x400000
    str     r1, [r0]
    .rept   7
    nop
    .endr
    ldr     r0, =rCLKCON
    str     r2, [r0]
    mov     r0, #0xff
0:  subs    r0, r0, #1
    bne     0b
    ldr     r0, =rREFRESH
    str     r3, [r0]
    bx      lr
    .size   EnterPWDN, . - EnterPWDN
    .ltorg
