/* Link layout of the boot image.  Image base 0; file offset = address.
 * The build runs this file through the preprocessor (boot/image.cmake) for
 * the layout constants; tools/build-image links with the result.
 *
 *   0x0000  header page (header.S)
 *   0x1000  .text: start-up and layout words, cache code, hand-off, UEFI
 *           entry, the rest of the code; image_info_table and read-only
 *           data; the payload and unpacked_size_word; zero fill to 0x1000
 *           .data: data_pointer_table (with the libraries' GOT slots), the
 *           EFI stub's settings; zero fill to 0x200 = image_end
 *           BSS, startup_stack (4 KiB), unpacker_heap (64 KiB) behind the file
 */
#include "boot/data_pointers.h"
#include "boot/layout.h"

/* A fill pattern is written most significant byte first: the word's bytes
 * in reverse give it in memory order. */
#define FILL_WORD(w) \
	((((w) & 0xff) << 24) | (((w) & 0xff00) << 8) | (((w) >> 8) & 0xff00) | (((w) >> 24) & 0xff))

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(boot_entry)

KLSZ_TAG = 0x5a534c4b;
DPT_SIZE = DPT_SLOT_COUNT * 4;

SECTIONS
{
  .header 0 : {
    KEEP(*(.boot.header))
    . = 0x1000;
  } =0

  .text 0x1000 : {
    /* gaps between code sections: "mov r0, r0" */
    FILL(FILL_WORD(NOP_MOV_WORD));
    KEEP(*(.text.boot.start))
    /* layout words: read by the start-up before anything is fixed up.  A
     * data mapping symbol marks them, so that no tool takes them for code. */
    . = ALIGN(4);
    "$d.layout" = .;
    layout_table = .;
    LONG(layout_table) LONG(bss_start) LONG(bss_end)
    LONG(data_pointer_table) LONG(data_pointer_table_end)
    stack_top_offset = .;
    LONG(stack_top - stack_top_offset)
    image_end_offset = .;
    LONG(image_end - stack_top_offset)
    early_cache_margin = .;
    LONG(bss_end - overlap_check + SECTION_MAP_SIZE + EARLY_CACHE_GAP)
    size_word_offset = .;
    LONG(unpacked_size_word - size_word_offset)
    /* enable code, dispatcher, processor table, disable and clean code */
    KEEP(*(.text.boot.cache .text.boot.cache.*))
    KEEP(*(.text.boot.handoff))
    KEEP(*(.text.boot.uefi_entry))
    KEEP(*(.text.boot.hyp))
    *(.text.boot.* .text .text.* .glue_7 .glue_7t .vfp11_veneer .v4_bx)
    FILL(0);
    . = ALIGN(4);
    image_info_table = .;
    LONG(6) LONG(KLSZ_TAG) LONG(unpacked_size_word) LONG(kernel_zeroed_size)
    LONG(KERNEL_OFFSET) LONG(UNPACK_HEAP_SIZE)
    LONG(0)
    *(.rodata .rodata.* .gnu.linkonce.r.*)
    /* the payload (built by tools/build-image) ends read-only data */
    KEEP(*(.payload))
    . = ALIGN(0x1000);
  } =0

  .data : {
    data_start = .;
    KEEP(*(.data.boot.pointer_table))
    *(.got)
    . = MAX(., data_start + DPT_SIZE);
    data_pointer_table_end = .;
    /* .data.rel.ro holds addresses: the position check refuses it */
    *(.data .data.* .data.rel.ro .data.rel.ro.*)
    . = ALIGN(0x200);
  } =0
  image_end = .;

  .bss image_end (NOLOAD) : {
    bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(8);
    bss_end = .;
    startup_stack = .;
    . += STARTUP_STACK_SIZE;
    stack_top = .;
    unpacker_heap = .;
    . += UNPACK_HEAP_SIZE;
    unpacker_heap_end = .;
  }

  /* Dynamic-link bookkeeping of the PIE link stays outside the file image. */
  /* The GOT origin is only a base for GOT-relative offsets: its reserved
   * words need not be in the image. */
  .got.plt : { *(.got.plt) }
  .dynamic : { *(.dynamic) }
  .dynsym : { *(.dynsym) }
  .dynstr : { *(.dynstr) }
  .hash : { *(.hash) }
  .gnu.hash : { *(.gnu.hash) }
  .rel.dyn : { *(.rel.dyn) *(.rel.*) }
  .gnu.version : { *(.gnu.version) }
  .gnu.version_d : { *(.gnu.version_d) }
  .gnu.version_r : { *(.gnu.version_r) }
  /* Calls go PC-relative and nothing is copied at run time: these stay empty. */
  .plt : { *(.plt) *(.iplt) }
  .igot.plt : { *(.igot.plt) }
  .dynbss : { *(.dynbss) }

  .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
  .debug_info 0 : { *(.debug_info .gnu.linkonce.wi.*) }
  .debug_abbrev 0 : { *(.debug_abbrev) }
  .debug_line 0 : { *(.debug_line) }
  .debug_line_str 0 : { *(.debug_line_str) }
  .debug_str 0 : { *(.debug_str) }
  .debug_aranges 0 : { *(.debug_aranges) }
  .debug_frame 0 : { *(.debug_frame) }
  .debug_loclists 0 : { *(.debug_loclists) }
  .debug_rnglists 0 : { *(.debug_rnglists) }
  .debug_loc 0 : { *(.debug_loc) }
  .debug_ranges 0 : { *(.debug_ranges) }
  .debug_macro 0 : { *(.debug_macro) }

  /DISCARD/ : {
    *(.ARM.exidx* .ARM.extab* .eh_frame* .note* .comment .interp .init_array* .fini_array*)
  }

  pe_text_size = ABSOLUTE(data_start - 0x1000);
  pe_data_raw_size = ABSOLUTE(image_end - data_start);
  pe_data_virtual_size = ABSOLUTE(ALIGN(stack_top, 0x200) - data_start);
  pe_image_size = ABSOLUTE(data_start + pe_data_virtual_size);
}

ASSERT(boot_entry == 0x1000, "boot_entry must be the first code at 0x1000")
ASSERT(header_page == 0, "the header page must start the image")
ASSERT(data_pointer_table == data_start, ".data must begin with data_pointer_table")
ASSERT(data_pointer_table_end == data_start + DPT_SIZE,
       "GOT slots overflow data_pointer_table: image code must reach its data PC-relatively")
ASSERT(hyp_vector_table % 32 == 0, "hyp_vector_table must be 32-byte aligned")
ASSERT(hyp_kernel_entry_vectors % 32 == 0, "hyp_kernel_entry_vectors must be 32-byte aligned")
ASSERT(SIZEOF(.plt) == 0 && SIZEOF(.igot.plt) == 0 && SIZEOF(.dynbss) == 0,
       "the image must not call or copy through the dynamic linker's tables")
ASSERT(stack_top % 8 == 0, "stack top must be 8-byte aligned")
