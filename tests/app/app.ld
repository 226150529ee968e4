/* The test application: one section at the download address. */
ENTRY(_start)

SECTIONS
{
    . = 0x0c008000;
    .text : {
        KEEP(*(.text.entry))
        *(.text .text.* .rodata .rodata.*)
    }
    /DISCARD/ : { *(.ARM.attributes) *(.comment) }
}
