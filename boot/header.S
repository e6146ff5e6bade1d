@ The header page: raw entry words, boot image header and the PE/COFF headers
@ that let UEFI firmware load the same file as an application.
@
@ The header page sits at image offset 0, so a PC-relative word S - P, with
@ the word's own offset P added back at assembly time, stores the link
@ address (= file offset) of S without leaving a relocation in the image.
@ Sizes come from symbols that image.ld defines for that purpose.

#include "boot/layout.h"

	.syntax unified
	.arm

#define BOOT_IMAGE_MAGIC	0x016f2818
#define BYTE_ORDER_WORD		0x04030201
#define HEADER_MARKER		0x45454545
#define PE_HEADER_OFFSET	0x40
#define MZ_XOR_INSN		0xe2255a4d	/* eor r5, r5, #0x4d000: "MZ" */
#define NOP_HINT		0xe320f000	/* nop */

#define IMAGE_FILE_MACHINE_ARMNT	0x01c2
#define PE_FILE_CHARACTERISTICS		0x0306	/* executable, line numbers and debug info stripped, 32-bit */
#define PE32_MAGIC			0x010b
#define SECTION_ALIGNMENT		0x1000
#define FILE_ALIGNMENT			0x200
#define HEADER_PAGE_SIZE		0x1000
#define IMAGE_SUBSYSTEM_EFI_APPLICATION	10
#define DATA_DIRECTORY_COUNT		6
#define SCN_TEXT	0x60000020	/* code, execute, read */
#define SCN_DATA	0xc0000040	/* initialised data, read, write */

	.macro image_address sym
	.word	\sym - . + (. - header_page)
	.endm

	.section .boot.header, "a", %progbits
	.global	header_page
	.hidden	header_page
header_page:
	@ Raw entry: two identical exclusive-ors cancel out, so every register
	@ reaches boot_entry as the boot loader set it.
	.word	MZ_XOR_INSN
	.word	MZ_XOR_INSN
	.rept	6
	.word	NOP_MOV_WORD
	.endr
	b	boot_entry

	.global	boot_image_header
	.hidden	boot_image_header
boot_image_header:
	.word	BOOT_IMAGE_MAGIC
	.word	0				@ load anywhere
	image_address image_end
	.word	BYTE_ORDER_WORD
	.word	HEADER_MARKER
	image_address image_info_table
	.word	PE_HEADER_OFFSET		@ also the DOS header's e_lfanew

pe_signature:
	.ascii	"PE\0\0"
coff_header:
	.short	IMAGE_FILE_MACHINE_ARMNT
	.short	2				@ .text and .data
	.word	0				@ TimeDateStamp
	.word	0				@ PointerToSymbolTable
	.word	0				@ NumberOfSymbols
	.short	optional_header_end - optional_header
	.short	PE_FILE_CHARACTERISTICS

optional_header:
	.short	PE32_MAGIC
	.byte	2, 20				@ linker version
	image_address pe_text_size		@ SizeOfCode
	image_address pe_data_virtual_size	@ SizeOfInitializedData
	.word	0				@ SizeOfUninitializedData
	image_address uefi_image_entry		@ AddressOfEntryPoint
	.word	HEADER_PAGE_SIZE		@ BaseOfCode
	image_address data_start		@ BaseOfData
	.word	0				@ ImageBase
	.word	SECTION_ALIGNMENT
	.word	FILE_ALIGNMENT
	.short	0, 0				@ operating system version
	.short	1, 0				@ image version
	.short	0, 0				@ subsystem version
	.word	0				@ Win32VersionValue
	image_address pe_image_size		@ SizeOfImage
	.word	HEADER_PAGE_SIZE		@ SizeOfHeaders
	.word	0				@ CheckSum
	.short	IMAGE_SUBSYSTEM_EFI_APPLICATION
	.short	0				@ DllCharacteristics
	.word	0, 0, 0, 0			@ stack and heap reserve and commit
	.word	0				@ LoaderFlags
	.word	DATA_DIRECTORY_COUNT
	@ No export, import, resource, exception, certificate or base-relocation
	@ data: the code is position-independent.
	.rept	DATA_DIRECTORY_COUNT
	.word	0, 0
	.endr
optional_header_end:

section_table:
	.ascii	".text\0\0\0"
	image_address pe_text_size		@ VirtualSize
	.word	HEADER_PAGE_SIZE		@ VirtualAddress
	image_address pe_text_size		@ SizeOfRawData
	.word	HEADER_PAGE_SIZE		@ PointerToRawData
	.word	0, 0				@ relocations, line numbers
	.short	0, 0
	.word	SCN_TEXT

	.ascii	".data\0\0\0"
	image_address pe_data_virtual_size	@ VirtualSize
	image_address data_start		@ VirtualAddress
	image_address pe_data_raw_size		@ SizeOfRawData
	image_address data_start		@ PointerToRawData
	.word	0, 0
	.short	0, 0
	.word	SCN_DATA
section_table_end:

	.word	NOP_HINT, NOP_HINT
	.if	. - header_page != 0x140
	.error	"header tables do not end at 0x140"
	.endif

	.section .note.GNU-stack, "", %progbits
