// Kernel placement: the 32 MiB window the boot core unpacks the kernel
// into, and the unused block mover.  See include/efi/memory.h.

#include "efi/console.h"
#include "efi/memory.h"
#include "efi/settings.h"

namespace {

constexpr uint32_t base_offset_mask = kernel_base_alignment - 1;

}  // namespace

EFI_STATUS place_kernel_image(uint32_t* kernel_dest, uint32_t* reserve_addr, uint32_t* reserve_window_size) {
  // A larger kernel would be unpacked over the boot core's own stack and
  // heap, or beyond the window.
  const uint32_t unpacked = unpacked_kernel_size();
  if (unpacked > kernel_room_bytes) {
    stub_print(STUB_LEVEL_ERROR "ERROR: Unpacked kernel too large: 0x%lx bytes, room for 0x%lx\n",
               static_cast<unsigned long>(unpacked), static_cast<unsigned long>(kernel_room_bytes));
    return EFI_LOAD_ERROR;
  }

  uint32_t start = 0;
  const EFI_STATUS status = alloc_pages_low(placement_allocation_bytes, page_size, &start, 0);
  if (status != EFI_SUCCESS) {
    stub_print(STUB_LEVEL_ERROR "ERROR: Unable to allocate memory for uncompressed kernel.\n");
    return status;
  }

  uint32_t kernel_base;
  if ((start & base_offset_mask) <= reserve_offset) {
    kernel_base = start & ~base_offset_mask;
  } else {
    kernel_base = (start + base_offset_mask) & ~base_offset_mask;
    stub_print(STUB_LEVEL_INFO "Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n",
               static_cast<unsigned long>(start), static_cast<unsigned long>(kernel_base));
  }

  const uint32_t window = kernel_base + reserve_offset;
  if (window > start) boot_services()->FreePages(start, (window - start) / page_size);
  const uint32_t tail = window + reserve_window_bytes;
  boot_services()->FreePages(tail, (start + placement_allocation_bytes - tail) / page_size);

  *reserve_addr = window;
  *reserve_window_size = reserve_window_bytes;
  *kernel_dest = kernel_base + kernel_offset;
  stub_print(STUB_LEVEL_DEBUG "DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n",
             static_cast<unsigned long>(*kernel_dest), static_cast<unsigned long>(*reserve_addr));
  return EFI_SUCCESS;
}

EFI_STATUS move_image_to(uint32_t* address, uint32_t used_size, uint32_t alloc_size, uint32_t preferred,
                         uint32_t alignment, uint32_t min) {
  if (address == nullptr || alloc_size == 0 || used_size > alloc_size) return EFI_INVALID_PARAMETER;

  uint32_t target = preferred;
  EFI_PHYSICAL_ADDRESS memory = preferred;
  const uint32_t pages = (alloc_size + page_size - 1) / page_size;
  if (boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, pages, &memory) != EFI_SUCCESS) {
    const EFI_STATUS status = alloc_pages_low(alloc_size, alignment, &target, min);
    if (status != EFI_SUCCESS) {
      stub_print(STUB_LEVEL_ERROR "ERROR: Failed to allocate usable memory for kernel.\n");
      return status;
    }
  }
  __builtin_memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(target)),
                   reinterpret_cast<const void*>(static_cast<uintptr_t>(*address)), used_size);
  *address = target;
  return EFI_SUCCESS;
}
