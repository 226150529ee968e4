@ Flash bank accesses as board code makes them. PARAM selects:
@   1: program 0x1234 at 0x100000, then read the status twice at once and poll until done
@   2: stores into the flash without a command (word, halfword with write-back, store-multiple)
@   3: product ID entry, the two ID words, exit, a data read
@   4: the product ID sequence from Thumb code
@   5: the product ID sequence in one block after a RAM store of the same form and registers
@   6: a swap into the flash (refused: data abort); RESULT[4] = the swap's address
@ Results go to RESULT[0..]; RESULT[15] = 1 when done.
    .equ    PARAM, 0x0c2ff000
    .equ    RESULT, 0x0c2ff100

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
    b       .

thumb_id:
    adr     r0, thumb_code + 1
    bx      r0

program:
    mov     r1, #0xaa
    strh    r1, [r4, r5]
    mov     r1, #0x55
    strh    r1, [r4, r6]
    mov     r1, #0xa0
    strh    r1, [r4, r5]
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
    mov     r1, #0xaa
    strh    r1, [r4, r5]
    mov     r1, #0x55
    strh    r1, [r4, r6]
    mov     r1, #0x90
    strh    r1, [r4, r5]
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
    mov     r1, #0xaa
    strh    r1, [r4, r5]
    mov     r1, #0x55
    strh    r1, [r4, r6]
    mov     r1, #0x90
    strh    r1, [r4, r5]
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
