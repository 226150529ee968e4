/* The ticker example: one image at the monitor's download address 0x0c008000. The image is
   loaded into SDRAM as it is linked (or copies itself there from the flash), so initialised
   data needs no copy of its own; .bss is cleared by the start-up code. The stack is the
   monitor's (the monitor calls the application). */
ENTRY(_start)

SECTIONS
{
    . = 0x0c008000;
    .text : {
        KEEP(*(.text.entry))
        *(.text .text.*)
        *(.rodata .rodata.*)
    }
    .data : ALIGN(4) {
        *(.data .data.*)
        . = ALIGN(4);
        __image_end = .;            /* the end of what the .bin holds */
    }
    .bss (NOLOAD) : ALIGN(4) {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end = .;
    }
    /DISCARD/ : { *(.ARM.attributes) *(.comment) *(.ARM.exidx*) }
}
