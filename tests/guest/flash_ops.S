@ Flash bank accesses as board code makes them. PARAM selects:
@   1: program 0x1234 at 0x100000, then read the status twice at once and poll until done
@   2: stores into the flash without a command (word, halfword with write-back, store-multiple)
@   3: product ID entry, the two ID words, exit, a data read
@   4: the product ID sequence from Thumb code
@   5: the product ID sequence in one block after a RAM store of the same form and registers
@   6: a swap into the flash (refused: data abort); RESULT[4] = the swap's address
@   7: programs 64 words at 0x180100, then a routine at 0x180000 (mov r0, #0x5a; bx lr) and
@      calls it; RESULT[0] = what it returned
@   8: programs 64 words at 0x180100, then takes a SWI (the vector at 8 must return with
@      movs pc, lr); RESULT[0] = 1 after the return
@   9: programs the routine of 7, then 256 words at 0x180100 with a call of the routine after
@      each; RESULT[0] = the sum of what it returned
@ Results go to RESULT[0..]; RESULT[15] = 1 when done.
    .equ    PARAM, 0x0c2ff000
    .equ    RESULT, 0x0c2ff100

@ The chip's three unlock-and-command cycles (r4 = bank base, r5/r6 = the two unlock words).
    .macro  flash_command scratch, code
    mov     \scratch, #0xaa
    strh    \scratch, [r4, r5]
    mov     \scratch, #0x55
    strh    \scratch, [r4, r6]
    mov     \scratch, #\code
    strh    \scratch, [r4, r5]
    .endm

    .text
    .arm
    .global _start
_start:
    mov     r4, #0
    ldr     r5, =0xaaaa             @ word address 0x5555
    ldr     r6, =0x5554             @ word address 0x2aaa
    ldr     r7, =RESULT
    ldr     r0, =PARAM
param_load:
    ldr     r0, [r0]
    cmp     r0, #1
    beq     program
    cmp     r0, #2
    beq     stray
    cmp     r0, #3
    beq     product_id
    cmp     r0, #4
    beq     thumb_id
    cmp     r0, #5
    beq     id_after_ram_store
    cmp     r0, #6
    beq     swap
    cmp     r0, #7
    beq     call_into_flash
    cmp     r0, #8
    beq     swi_from_flash_vector
    cmp     r0, #9
    beq     call_between_words
    b       .

thumb_id:
    adr     r0, thumb_code + 1
    bx      r0

program:
    flash_command r1, 0xa0
    mov     r2, #0x100000
    ldr     r1, =0x1234
    strh    r1, [r2]
    ldrh    r8, [r2]
    ldrh    r9, [r2]
    str     r8, [r7]
    str     r9, [r7, #4]
    mov     r3, #0
1:  add     r3, r3, #1
    ldrh    r8, [r2]
    ldrh    r9, [r2]
    eor     r10, r8, r9
    tst     r10, #0x40
    bne     1b
    ldrh    r8, [r2]
    str     r8, [r7, #8]
    str     r3, [r7, #12]
    b       done

stray:
    mov     r2, #0x100000
    add     r2, r2, #0x10
    ldr     r1, =0x11223344
    str     r1, [r2]
    strh    r1, [r2], #2
    str     r2, [r7]
    stmia   r2!, {r0, r1}
    str     r2, [r7, #4]
    mov     r2, #0x100000
    ldr     r8, [r2, #0x10]
    str     r8, [r7, #8]
    b       done

product_id:
    flash_command r1, 0x90
    ldrh    r8, [r4]
    ldrh    r9, [r4, #2]
id_store:
    str     r8, [r7]
    str     r9, [r7, #4]
    mov     r1, #0xf0
    strh    r1, [r4]
    ldrh    r8, [r4]
    str     r8, [r7, #8]
    b       done

    .thumb
    .align  2
thumb_code:
    flash_command r1, 0x90
    ldrh    r2, [r4]
    str     r2, [r7]
    ldrh    r2, [r4, #2]
    str     r2, [r7, #4]
    mov     r1, #0xf0
    strh    r1, [r4]
    ldrh    r2, [r4]
    str     r2, [r7, #8]
    ldr     r0, =done
thumb_return:
    bx      r0
    .ltorg
    .arm
    .align  2

done:
    mov     r1, #1
    str     r1, [r7, #60]
    b       .
    .ltorg

id_after_ram_store:
    add     r8, r7, #32
    mov     r1, #0xaa
    strh    r1, [r8]                @ RAM
    mov     r8, r5
    strh    r1, [r8]                @ flash, word 0x5555: the same instruction, now in the bank
    mov     r1, #0x55
    strh    r1, [r4, r6]
    mov     r1, #0x90
    strh    r1, [r4, r5]
    ldrh    r8, [r4]
    ldrh    r9, [r4, #2]
    str     r8, [r7]
    str     r9, [r7, #4]
    mov     r1, #0xf0
    strh    r1, [r4]
    ldrh    r8, [r4]
    str     r8, [r7, #8]
    b       done

swap:
    adr     r0, 1f
    str     r0, [r7, #16]
    mov     r2, #0x100000
1:  swp     r1, r0, [r2]
    b       done
    .ltorg

@ Words 64..1 at 0x180100 up.
program_filler:
    mov     r12, lr
    mov     r2, #0x180000
    add     r2, r2, #0x100
    mov     r11, #64
1:  mov     r1, r11
    bl      program_word
    add     r2, r2, #2
    subs    r11, r11, #1
    bne     1b
    bx      r12

@ Programs r1 at r2 and polls until the chip is done (uses r3, r8 to r10).
program_word:
    flash_command r3, 0xa0
    strh    r1, [r2]
program_poll:
    ldrh    r8, [r2]
    ldrh    r9, [r2]
    eor     r10, r8, r9
    tst     r10, #0x40
    bne     program_poll
    bx      lr

call_into_flash:
    bl      program_filler
    bl      program_routine
    mov     r0, #0
    mov     r2, #0x180000
    mov     lr, pc
    mov     pc, r2
    str     r0, [r7]
    b       done

@ mov r0, #0x5a; bx lr at 0x180000.
program_routine:
    mov     r12, lr
    mov     r2, #0x180000
    ldr     r1, =0x005a             @ e3a0005a  mov r0, #0x5a
    bl      program_word
    add     r2, r2, #2
    ldr     r1, =0xe3a0
    bl      program_word
    add     r2, r2, #2
    ldr     r1, =0xff1e             @ e12fff1e  bx lr
    bl      program_word
    add     r2, r2, #2
    ldr     r1, =0xe12f
    bl      program_word
    bx      r12

call_between_words:
    bl      program_routine
    mov     r2, #0x180000
    add     r2, r2, #0x100
    mov     r11, #256
    mov     r8, #0
    str     r8, [r7]
1:  mov     r1, r11
    bl      program_word
    mov     r12, #0x180000
    mov     lr, pc
    mov     pc, r12
    ldr     r8, [r7]
    add     r8, r8, r0
    str     r8, [r7]
    add     r2, r2, #2
    subs    r11, r11, #1
    bne     1b
    b       done

swi_from_flash_vector:
    bl      program_filler
    mov     r0, #0
    swi     0
    mov     r0, #1
    str     r0, [r7]
    b       done
    .ltorg
