// The memory map and page services.  See include/efi/memory.h.

#include "efi/memory.h"

#include "efi/settings.h"

namespace {

constexpr uint32_t page_offset_mask = page_size - 1;

// A firmware that keeps asking for more gets this many reads, not more.
constexpr uint32_t memory_map_read_limit = 64;

uint32_t pages_for(uint32_t size) { return (size + page_offset_mask) / page_size; }

}  // namespace

EFI_STATUS read_memory_map(const memory_map_view& view) {
  *view.entry_size = first_descriptor_guess;
  *view.total_size = first_descriptor_count * first_descriptor_guess;
  *view.capacity = *view.total_size;

  for (uint32_t pass = 0;; pass++) {
    if (pass == memory_map_read_limit) return EFI_BUFFER_TOO_SMALL;
    void* buffer = nullptr;
    EFI_STATUS status = boot_services()->AllocatePool(EfiLoaderData, *view.total_size, &buffer);
    if (status != EFI_SUCCESS) return status;

    UINTN map_size = *view.total_size;
    UINTN map_key = 0;
    UINTN descriptor_size = 0;
    UINT32 version = 0;
    status = boot_services()->GetMemoryMap(&map_size, static_cast<EFI_MEMORY_DESCRIPTOR*>(buffer), &map_key,
                                           &descriptor_size, &version);
    *view.total_size = map_size;
    *view.entry_size = descriptor_size;

    if (status == EFI_SUCCESS && descriptor_size < minimum_descriptor_size) {
      // A map whose stride is shorter than a descriptor cannot be walked:
      // the fields of its last entry would lie past the map.
      boot_services()->FreePool(buffer);
      return EFI_LOAD_ERROR;
    }
    if (status == EFI_SUCCESS) {
      if (map_size <= *view.capacity && (*view.capacity - map_size) / descriptor_size >= spare_descriptors) {
        if (view.exit_key != nullptr) *view.exit_key = map_key;
        if (view.entry_version != nullptr) *view.entry_version = version;
        *view.descriptors = static_cast<EFI_MEMORY_DESCRIPTOR*>(buffer);
        return EFI_SUCCESS;
      }
    } else if (status != EFI_BUFFER_TOO_SMALL) {
      boot_services()->FreePool(buffer);
      return status;
    }

    boot_services()->FreePool(buffer);
    *view.total_size += spare_descriptors * *view.entry_size;
    *view.capacity = *view.total_size;
  }
}

EFI_STATUS allocate_pages_below(uint32_t size, uint32_t* address, uint32_t max) {
  const uint32_t limit = ((max + 1) & ~page_offset_mask) - 1;
  EFI_PHYSICAL_ADDRESS memory = limit;
  const EFI_STATUS status = boot_services()->AllocatePages(AllocateMaxAddress, EfiLoaderData, pages_for(size), &memory);
  if (status == EFI_SUCCESS) *address = static_cast<uint32_t>(memory);
  return status;
}

void release_page_span(uint32_t size, uint32_t address) {
  if (size == 0) return;
  const uint32_t pages = (((size - 1) | page_offset_mask) + 1) / page_size;
  boot_services()->FreePages(address, pages);
}

EFI_STATUS alloc_pages_low(uint32_t size, uint32_t alignment, uint32_t* address, uint32_t min) {
  EFI_MEMORY_DESCRIPTOR* map = nullptr;
  uint32_t total_size = 0;
  uint32_t entry_size = 0;
  uint32_t capacity = 0;
  const memory_map_view view = {&map, &total_size, &entry_size, nullptr, nullptr, &capacity};
  const EFI_STATUS status = read_memory_map(view);
  if (status != EFI_SUCCESS) return status;

  const uint32_t bytes = ((size + page_offset_mask) / page_size) * page_size;
  const uint32_t pages = bytes / page_size;
  if (alignment < page_size) alignment = page_size;
  // Everything handed out is used through 32-bit addresses: a block must
  // end at or below 4 GiB, so a region reaching above gives only its lower
  // part.
  constexpr uint64_t address_space_end = 0x100000000ull;

  bool found = false;
  const uint32_t count = total_size / entry_size;
  for (uint32_t i = 0; i < count && !found; i++) {
    const auto* d =
        reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(reinterpret_cast<const uint8_t*>(map) + i * entry_size);
    if (d->Type != EfiConventionalMemory) continue;
    if (d->NumberOfPages < pages) continue;
    uint64_t start = d->PhysicalStart > min ? d->PhysicalStart : min;
    start = ((start - 1) | (alignment - 1)) + 1;
    uint64_t region_end = d->PhysicalStart + (d->NumberOfPages << EFI_PAGE_SHIFT);
    if (region_end > address_space_end) region_end = address_space_end;
    if (start + bytes > region_end) continue;
    EFI_PHYSICAL_ADDRESS memory = start;
    if (boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, pages, &memory) == EFI_SUCCESS) {
      *address = static_cast<uint32_t>(start);
      found = true;
    }
  }

  boot_services()->FreePool(map);
  return found ? EFI_SUCCESS : EFI_NOT_FOUND;
}
