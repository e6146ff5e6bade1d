/* The probe kernel: linked at 0, run wherever it lands.  The raw image
   (probe.bin) is [__probe_image_start, __probe_load_end); BSS and the stack
   follow it and are cleared by the probe itself. */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(probe_entry)

PROBE_STACK_SIZE = 0x2000;

PHDRS
{
  image PT_LOAD FLAGS(7);
}

SECTIONS
{
  . = 0;
  __probe_image_start = .;
  .text : { KEEP(*(.text.entry)) *(.text .text.*) } :image
  .rodata : { *(.rodata .rodata.*) } :image
  .data : { *(.data .data.*) } :image
  /* Only the reserved header words: PIC code names the GOT as its base. */
  .got : { *(.got.plt) *(.got) } :image
  .probe_sum : { KEEP(*(.probe_sum)) } :image
  .probe_filler : { KEEP(*(.probe_filler)) } :image
  . = ALIGN(4);
  __probe_load_end = .;

  .bss (NOLOAD) : ALIGN(8)
  {
    __probe_bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(8);
    . += PROBE_STACK_SIZE;
    __probe_stack_top = .;
    __probe_bss_end = .;
  } :image

  .rel.dyn (NOLOAD) : { *(.rel.dyn .rel.*) }
  ASSERT(SIZEOF(.rel.dyn) == 0, "the probe must not need relocating")
  ASSERT(SIZEOF(.got) <= 12, "the probe reaches nothing through the GOT")
  ASSERT(SIZEOF(.data) == 0, "writable state belongs in BSS: the checksum covers the data")

  /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note* .interp .dynamic .dynsym .dynstr .hash .gnu.hash) }
}
