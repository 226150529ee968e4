/* The monitor image: linked at the top 256 KB of SDRAM. The stored image is the read-only part
   followed directly by the initial values of the initialised data, which are placed at their
   load address, so an image started in place needs no data copy. */
ENTRY(ResetEntry)

MEMORY
{
    BIOS (rwx) : ORIGIN = 0x0c7c0000, LENGTH = 0x3f000
}

SECTIONS
{
    .text : {
        KEEP(*(.vectors))
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > BIOS

    .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > BIOS

    .init_array : { KEEP(*(.init_array*)) KEEP(*(.ctors*)) } > BIOS
    ASSERT(SIZEOF(.init_array) == 0, "static constructors are not allowed in the monitor")

    . = ALIGN(4);
    _top_of_rom = .;
    .data : {
        _base_of_bss = .;
        *(.data .data.*)
        . = ALIGN(4);
    } > BIOS
    _base_of_zero = .;
    .bss (NOLOAD) : {
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
    } > BIOS
    _end_of_bss = .;
    _end = .;
}
