/* One block from address 0: code, constants, and at its end the label where
 * efi_app.py appends the variable list (here only its end word). */
ENTRY(set_variables_main)
SECTIONS
{
  . = 0;
  .app : {
    *(.text.entry)
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.*)
    . = ALIGN(16);
    variable_records = .;
    LONG(0)
  }
  .bss : { *(.bss .bss.* COMMON) }
  ASSERT(SIZEOF(.bss) == 0, "the application must hold no zero-initialised data")
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.comment) *(.note*) *(.got*) *(.dynamic) }
}
