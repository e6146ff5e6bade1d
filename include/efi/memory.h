// The EFI stub's memory services: the firmware's memory map, whole pages by
// byte size, first-fit pages at a fixed address, and the kernel window.
//
// Addresses are 32-bit: an EFI_PHYSICAL_ADDRESS handed to the firmware has
// an upper word of 0, and only the lower word is taken back.  Every
// allocation made here is EfiLoaderData.
#pragma once

#include <stdint.h>

#include "boot/layout.h"
#include "uefi/uefi.h"

// Six pointers to variables the caller owns.  entry_version and exit_key may
// be NULL.
struct memory_map_view {
  EFI_MEMORY_DESCRIPTOR** descriptors;  // receives the buffer address
  uint32_t* total_size;                 // map size in bytes
  uint32_t* entry_size;                 // bytes per descriptor: the walk stride
  uint32_t* entry_version;
  uint32_t* exit_key;
  uint32_t* capacity;  // bytes allocated for the buffer
};

inline constexpr uint32_t page_size = 4096;
inline constexpr uint32_t first_descriptor_guess = sizeof(EFI_MEMORY_DESCRIPTOR);
// A firmware's descriptor size may exceed the published record, never fall
// short of it.
inline constexpr uint32_t minimum_descriptor_size = sizeof(EFI_MEMORY_DESCRIPTOR);
inline constexpr uint32_t first_descriptor_count = 32;
inline constexpr uint32_t spare_descriptors = 8;

// Kernel placement.
inline constexpr uint32_t kernel_base_alignment = 0x200000;  // 2 MiB
inline constexpr uint32_t kernel_offset = KERNEL_OFFSET;
inline constexpr uint32_t reserve_offset = KERNEL_WINDOW_OFFSET;  // window start above kernel_base
inline constexpr uint32_t reserve_window_bytes = KERNEL_WINDOW_SIZE;
inline constexpr uint32_t placement_allocation_bytes = reserve_window_bytes + kernel_base_alignment;

// On a UEFI start the boot core keeps its unpack heap in the top 64 KiB of
// the window and its 4 KiB stack right below (boot/uefi_entry.S): the
// unpacked kernel must end at or below that stack, kernel_dest + 0x1fea000.
inline constexpr uint32_t boot_core_heap_bytes = UNPACK_HEAP_SIZE;
inline constexpr uint32_t boot_core_stack_bytes = STARTUP_STACK_SIZE;
inline constexpr uint32_t kernel_room_bytes = KERNEL_ROOM_SIZE;
static_assert(kernel_room_bytes == 0x1fea000);

// Reads the map into a fresh pool buffer that keeps room for 8 more
// descriptors.  On success the buffer belongs to the caller; on failure
// nothing stays allocated.  At most 64 reads, and a map whose descriptor
// size is below minimum_descriptor_size is refused (EFI_LOAD_ERROR).
EFI_STATUS read_memory_map(const memory_map_view& view);

// (size + 4095) / 4096 pages below max (page-rounded limit, see memory.cpp).
// *address is written only on success; the status of AllocatePages is
// returned unchanged.
EFI_STATUS allocate_pages_below(uint32_t size, uint32_t* address, uint32_t max);

// Frees size (rounded up to pages) at address; size 0 makes no call.
void release_page_span(uint32_t size, uint32_t address);

// Pages at a fixed address in the first EfiConventionalMemory region, in
// map order, that holds size bytes at or above min with the alignment (a
// power of two; below 4096 counts as 4096).  *address is written only on
// success; EFI_NOT_FOUND when no region served.
EFI_STATUS alloc_pages_low(uint32_t size, uint32_t alignment, uint32_t* address, uint32_t min);

// The size the boot core unpacks the kernel to: the image's unpacked-size
// word.  The image reads its own (efi/kernel_size.cpp); unit tests link a
// model.
uint32_t unpacked_kernel_size();

// Reserves the 32 MiB kernel window and returns where the kernel goes.
// Refuses, before any allocation, a kernel larger than kernel_room_bytes.
EFI_STATUS place_kernel_image(uint32_t* kernel_dest, uint32_t* reserve_addr, uint32_t* reserve_window_size);
