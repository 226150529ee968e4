@ Reset path. (Placeholder until the start-up code lands: stack and a call of Main.)
    .section .vectors, "ax"
    .arm
    .global ResetEntry
ResetEntry:
    ldr     sp, =0x0c7ffb00
    bl      Main
1:  b       1b
