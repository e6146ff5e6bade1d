// Leaving boot services and the runtime virtual map.  See include/efi/exit.h.

#include "efi/exit.h"

#include "efi/handoff_tree.h"
#include "efi/pci.h"
#include "efi/settings.h"

namespace {

constexpr uint64_t large_region_alignment = 0x200000;  // 2 MiB
constexpr uint64_t region_alignment = 0x10000;         // 64 KiB
constexpr uint64_t region_offset_mask = region_alignment - 1;

EFI_MEMORY_DESCRIPTOR* descriptor_at(EFI_MEMORY_DESCRIPTOR* map, uint32_t offset) {
  return reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(reinterpret_cast<uint8_t*>(map) + offset);
}

bool is_runtime(const EFI_MEMORY_DESCRIPTOR* d) { return (d->Attribute & EFI_MEMORY_RUNTIME) != 0; }

EFI_STATUS exit_boot_services(EFI_HANDLE image, const memory_map_view& view) {
  return boot_services()->ExitBootServices(image, *view.exit_key);
}

}  // namespace

bool build_virtual_map(EFI_MEMORY_DESCRIPTOR* descriptors, uint32_t total_size, uint32_t entry_size,
                       EFI_MEMORY_DESCRIPTOR* out, uint32_t* count, uint32_t out_bytes) {
  *count = 0;
  uint8_t* position = reinterpret_cast<uint8_t*>(out);
  uint32_t room = out_bytes;
  uint64_t base = runtime_va_base;
  bool fits = true;

  for (uint32_t offset = 0; offset < total_size; offset += entry_size) {
    EFI_MEMORY_DESCRIPTOR* d = descriptor_at(descriptors, offset);
    if (!is_runtime(d)) continue;
    d->VirtualStart = d->PhysicalStart;
    if (opt_novamap) continue;

    if (!identity_runtime_va) {
      const uint64_t pa = d->PhysicalStart & ~region_offset_mask;
      const uint64_t size = (d->NumberOfPages << EFI_PAGE_SHIFT) + (d->PhysicalStart - pa);
      const uint64_t align = ((d->PhysicalStart & (large_region_alignment - 1)) == 0 && size >= large_region_alignment)
                                 ? large_region_alignment
                                 : region_alignment;
      base = ((base - 1) | (align - 1)) + 1;
      d->VirtualStart = base + (d->PhysicalStart - pa);
      base += size;
    }

    if (room < entry_size) {
      fits = false;
      continue;
    }
    __builtin_memcpy(position, d, entry_size);
    position += entry_size;
    room -= entry_size;
    *count += 1;
  }
  return fits;
}

EFI_STATUS leave_boot_services(EFI_HANDLE image, const memory_map_view& view, const exit_hook_context& context,
                               exit_map_callback callback, bool* exit_called) {
  EFI_BOOT_SERVICES* services = boot_services();
  *exit_called = false;
  if (opt_disable_early_pci_dma) stop_pci_bus_masters();

  EFI_STATUS status = read_memory_map(view);
  if (status != EFI_SUCCESS) return status;

  status = callback(view, context);
  if (status != EFI_SUCCESS) {
    services->FreePool(*view.descriptors);
    return status;
  }

  // From the first ExitBootServices on, whatever it answered, the firmware
  // may have shut part of its services down: only GetMemoryMap and
  // ExitBootServices are called, and the map stays allocated on failure.
  *exit_called = true;
  status = exit_boot_services(image, view);
  if (status != EFI_INVALID_PARAMETER) return status;

  // The key went stale: read the map again into the same buffer, without
  // an allocation that would change it once more.
  UINTN map_size = *view.capacity;
  UINTN map_key = 0;
  UINTN descriptor_size = 0;
  UINT32 version = 0;
  status = services->GetMemoryMap(&map_size, *view.descriptors, &map_key, &descriptor_size, &version);
  if (status != EFI_SUCCESS) return status;
  // A stride shorter than a descriptor cannot be walked.
  if (descriptor_size < minimum_descriptor_size) return EFI_LOAD_ERROR;
  *view.total_size = map_size;
  *view.entry_size = descriptor_size;
  *view.exit_key = map_key;
  *view.entry_version = version;
  status = callback(view, context);
  if (status != EFI_SUCCESS) return status;
  return exit_boot_services(image, view);
}

EFI_STATUS exit_and_set_virtual_map(EFI_HANDLE image, const memory_map_view& view, EFI_MEMORY_DESCRIPTOR* virtual_map,
                                    uint32_t virtual_map_bytes, uint32_t handoff_tree, bool* exit_called) {
  uint32_t count = 0;
  const exit_hook_context context = {virtual_map, &count, handoff_tree, virtual_map_bytes};
  const EFI_STATUS status = leave_boot_services(image, view, context, final_map_callback, exit_called);
  if (status != EFI_SUCCESS) return status;
  if (opt_novamap) return EFI_SUCCESS;

  const uint32_t entry_size = *view.entry_size;
  const EFI_STATUS map_status = firmware_system_table->RuntimeServices->SetVirtualAddressMap(
      count * entry_size, entry_size, *view.entry_version, virtual_map);
  if (map_status != EFI_SUCCESS) {
    for (uint32_t offset = 0; offset < *view.total_size; offset += entry_size) {
      EFI_MEMORY_DESCRIPTOR* d = descriptor_at(*view.descriptors, offset);
      if (is_runtime(d)) d->VirtualStart = 0;
    }
  }
  return EFI_SUCCESS;
}
