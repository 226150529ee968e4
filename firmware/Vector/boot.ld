/* The ROM vector redirect, linked at flash address 0. */
ENTRY(_start)

SECTIONS
{
    . = 0x0;
    .text : { KEEP(*(.text.boot)) }
    ASSERT(SIZEOF(.text) == 60, "the vector redirect must be exactly 60 bytes")
    /DISCARD/ : { *(.ARM.attributes) *(.comment) }
}
