/*
 * The freestanding sample: code and constants from 0x2000 on, the entry
 * point at 0x2050, initialised data loaded after the constants and copied
 * by the start-up to its run address, the stack below 0x00C14FF0.
 */
OUTPUT_FORMAT("elf32-powerpc")
OUTPUT_ARCH(powerpc:common)
ENTRY(_start)

__stack_top = 0x00C14FF0;
__data_run_address = 0x00100000;

/* Without FILEHDR and PHDRS the ELF headers stay out of the loaded
   segments, which would otherwise begin at 0, over the exception vectors. */
PHDRS
{
    text PT_LOAD FLAGS(5);
    data PT_LOAD FLAGS(6);
    bss  PT_LOAD FLAGS(6);
}

SECTIONS
{
    . = 0x2000;
    .text : {
        KEEP(*(.text.header))
        . = 0x50;
        KEEP(*(.text.start))
        *(.text .text.*)
    } :text
    .rodata : { *(.rodata .rodata.*) } :text
    .init_array : {
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    } :text
    .fini_array : { KEEP(*(.fini_array .fini_array.*)) } :text

    /* Read-only small data, reached through r2. */
    .sdata2 : { *(.sdata2 .sdata2.*) } :text
    .sbss2 : { *(.sbss2 .sbss2.*) } :text
    _SDA2_BASE_ = ADDR(.sdata2) + 0x8000;

    . = ALIGN(16);
    __data_load = .;

    /* Small data (.sdata, .sbss) is reached through r13. */
    .data __data_run_address : AT(__data_load) {
        __data_start = .;
        *(.data .data.*)
    } :data
    .sdata : {
        *(.sdata .sdata.*)
        . = ALIGN(4);
        __data_end = .;
    } :data
    _SDA_BASE_ = ADDR(.sdata) + 0x8000;

    /* Loaded nowhere: the start-up clears it where it runs. */
    .sbss (NOLOAD) : AT(__data_start + SIZEOF(.data) + SIZEOF(.sdata)) {
        __bss_start = .;
        *(.sbss .sbss.*)
    } :bss
    .bss (NOLOAD) : {
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } :bss

    /DISCARD/ : { *(.comment) *(.note.*) *(.eh_frame) *(.gnu.attributes) }
}

ASSERT(_start == 0x2050, "the entry point must be at 0x2050")
ASSERT(SIZEOF(.sbss2) == 0, "the start-up does not zero .sbss2")
ASSERT(__bss_end <= __stack_top - 0x10000, "data and stack overlap")
