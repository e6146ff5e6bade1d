/* The test boot loader: linked at 0, run wherever it lands (and after it
   moved itself home).  BSS and the stack follow the loadable part. */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(loader_start)

LOADER_STACK_SIZE = 0x1000;

PHDRS
{
  image PT_LOAD FLAGS(7);
}

SECTIONS
{
  . = 0;
  .text : { KEEP(*(.text.start)) *(.text .text.*) } :image
  .rodata : { *(.rodata .rodata.*) } :image
  .data : { *(.data .data.*) } :image
  .got : { *(.got.plt) *(.got) } :image
  . = ALIGN(4);
  __loader_load_end = .;
  .bss (NOLOAD) : ALIGN(8)
  {
    __loader_bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(8);
    . += LOADER_STACK_SIZE;
    __loader_stack_top = .;
    __loader_bss_end = .;
  } :image

  .rel.dyn (NOLOAD) : { *(.rel.dyn .rel.*) }
  ASSERT(SIZEOF(.rel.dyn) == 0, "the loader must not need relocating")
  ASSERT(SIZEOF(.got) <= 12, "the loader reaches nothing through the GOT")
  ASSERT(SIZEOF(.data) == 0, "loader state belongs in BSS: it is cleared after the move")

  /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note* .interp .dynamic .dynsym .dynstr .hash .gnu.hash) }
}
