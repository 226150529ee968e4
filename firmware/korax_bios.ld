/* The monitor image: linked at the top 256 KB of SDRAM. The stored image is the read-only part
   (starting with the vector block) followed directly by the initial values of the initialised
   data; the zero-initialised data are not stored. The data are placed at their load address, so
   an image started in place copies them onto themselves. The reset code finds the bounds in
   _top_of_rom, _base_of_bss, _base_of_zero and _end_of_bss; the heap starts at _end_of_bss. */
ENTRY(ResetEntry)

MEMORY
{
    /* Up to the handler table at 0x0c7fff00, below which lie the mode stacks. */
    BIOS (rwx) : ORIGIN = 0x0c7c0000, LENGTH = 0x3ff00
}

SECTIONS
{
    .text : {
        KEEP(*(.vectors))
        *(.text .text.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        _end_of_code = .;
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > BIOS

    .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > BIOS

    .init_array : { KEEP(*(.init_array*)) KEEP(*(.ctors*)) } > BIOS
    ASSERT(SIZEOF(.init_array) == 0, "static constructors are not allowed in the monitor")

    /* Code and written data never share a 1 KB page, the unit of an emulator's translation
       cache (a store next to code would make it translate that code again). The constant data
       lie between them and normally span more than a page; only when they do not is the
       read-only part padded to the next 1 KB boundary. */
    .rom_end : {
        . = ((ABSOLUTE(.) & ~0x3ff) < ABSOLUTE(_end_of_code)) ? ALIGN(1024) : .;
        _top_of_rom = .;
    } > BIOS
    .data : {
        _base_of_bss = .;
        *(.data .data.*)
        . = ALIGN(8);
    } > BIOS
    ASSERT(_base_of_bss == _top_of_rom, "the initialised data must follow the read-only part")

    .bss (NOLOAD) : {
        _base_of_zero = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        _end_of_bss = .;
    } > BIOS
    _end = _end_of_bss;
    ASSERT(_end_of_bss <= 0x0c7ff000, "the monitor's data reach past the end of the heap")
}
