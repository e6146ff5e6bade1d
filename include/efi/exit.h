// Leaving the firmware's boot services and the runtime virtual map.
#pragma once

#include <stdint.h>

#include "efi/memory.h"
#include "uefi/uefi.h"

// Handed through leave_boot_services to its callback.  virtual_map_bytes is
// the size of the virtual_map buffer: a bound in bytes, since the final map
// is walked with its own descriptor size, not the first map's.
struct exit_hook_context {
  EFI_MEMORY_DESCRIPTOR* virtual_map;
  uint32_t* virtual_map_count;
  uint32_t handoff_tree;
  uint32_t virtual_map_bytes;
};

// Run between the last GetMemoryMap and ExitBootServices: it must neither
// allocate nor free.
typedef EFI_STATUS (*exit_map_callback)(const memory_map_view& view, const exit_hook_context& context);

// Leaves boot services (one retry on a stale key) and, unless the virtual
// map is disabled, calls SetVirtualAddressMap.  The view's variables hold
// the first map's size (capacity) on entry and describe the final map
// afterwards.  *exit_called as for leave_boot_services.
EFI_STATUS exit_and_set_virtual_map(EFI_HANDLE image, const memory_map_view& view, EFI_MEMORY_DESCRIPTOR* virtual_map,
                                    uint32_t virtual_map_bytes, uint32_t handoff_tree, bool* exit_called);

// Reads the final map, runs the callback on it and calls ExitBootServices,
// once more after a stale key.  A failure of the callback's first run
// releases the map; from the first ExitBootServices on, whatever it answered,
// only GetMemoryMap and ExitBootServices are called, so every later failure
// leaves the map allocated.  *exit_called tells whether ExitBootServices was
// called: once it is set, a failure allows the caller no boot-service call
// either (no message, no release) on its way back to the firmware.
EFI_STATUS leave_boot_services(EFI_HANDLE image, const memory_map_view& view, const exit_hook_context& context,
                               exit_map_callback callback, bool* exit_called);

// Gives every runtime descriptor of the map its VirtualStart and copies it
// to out.  Returns false when the runtime descriptors need more than the
// out_bytes of out; the copies stop at the last one that fits whole.
bool build_virtual_map(EFI_MEMORY_DESCRIPTOR* descriptors, uint32_t total_size, uint32_t entry_size,
                       EFI_MEMORY_DESCRIPTOR* out, uint32_t* count, uint32_t out_bytes);
