/* The boot image's layout constants, each defined once.  Read by the
 * assembly (through the preprocessor), by the C++ code (include/efi/memory.h
 * names them as constexpr values) and by the link layout, boot/image.ld,
 * which the build runs through the preprocessor.  Plain numbers and
 * operators only: no casts or suffixes, so that all three can read them. */
/* The assembler reads this file too: its layout is kept as written. */
/* clang-format off */
#pragma once

/* kernel_dest lies this far above the RAM base. */
#define KERNEL_OFFSET		0x8000

/* startup_stack, and the unpack heap right above it (at the stack top). */
#define STARTUP_STACK_SIZE	0x1000
#define UNPACK_HEAP_SIZE	0x10000

/* The section map the MMU enables build, 16 KiB below kernel_dest. */
#define SECTION_MAP_SIZE	0x4000

/* The start-up defers the caches when kernel_dest lies above the running
 * code but within this much beyond the image's BSS and section map. */
#define EARLY_CACHE_GAP		0x100000

/* mov r0, r0: a no-operation on every core, older than ARMv6K ones
 * included; it fills the gaps between code. */
#define NOP_MOV_WORD		0xe1a00000

/* The kernel window the EFI stub reserves: it starts this far above the
 * 2 MiB-aligned kernel base and is 32 MiB long.  Under UEFI the boot core
 * keeps the unpack heap in the window's last 64 KiB and its stack in the
 * 4 KiB below (boot/uefi_entry.S), so the unpacked kernel has the room
 * from kernel_dest to that stack. */
#define KERNEL_WINDOW_OFFSET	0x3000
#define KERNEL_WINDOW_SIZE	0x2000000
#define UEFI_STACK_TOP_FROM_KDEST \
	(KERNEL_WINDOW_OFFSET + KERNEL_WINDOW_SIZE - KERNEL_OFFSET - UNPACK_HEAP_SIZE)
#define KERNEL_ROOM_SIZE	(UEFI_STACK_TOP_FROM_KDEST - STARTUP_STACK_SIZE)

#if KERNEL_WINDOW_OFFSET + SECTION_MAP_SIZE > KERNEL_OFFSET
#error "the section map below kernel_dest must lie inside the kernel window"
#endif
