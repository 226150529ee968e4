/* koraxctl's board helper: one section at HELPER_BASE, entered at its first byte. It must end
   within HELPER_SLOT bytes, the SDRAM koraxctl keeps clear of what it reads. */
ENTRY(HelperEntry)

SECTIONS
{
    . = @HELPER_BASE@;
    .text : {
        KEEP(*(.text.entry))
        *(.text .text.* .rodata .rodata.*)
    }
    .data : { *(.data .data.* .bss .bss.* COMMON) }
    ASSERT(. <= @HELPER_BASE@ + @HELPER_SLOT@, "the helper outgrew its slot")
    /DISCARD/ : { *(.ARM.attributes) *(.comment) *(.ARM.exidx*) }
}
