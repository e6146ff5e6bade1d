/* The benchmark driver at a fixed place in virt's RAM (from 0x40000000),
 * clear of the device tree QEMU may put at the start of RAM; the payload,
 * the output and the C-library heap lie in the regions the driver names. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(bench_entry)

SECTIONS
{
  . = 0x40100000;
  .text : { KEEP(*(.text.entry)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) *(.got .got.plt) }
  .bss (NOLOAD) : ALIGN(8) {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(8);
    __bss_end = .;
  }
  . = ALIGN(8) + 0x10000;
  __stack_top = .;
  /DISCARD/ : { *(.ARM.exidx*) *(.comment) }
}
