// The initial RAM disk that a boot manager offers through
// EFI_LOAD_FILE2_PROTOCOL on a fixed vendor media device path.
#pragma once

#include <stdint.h>

#include "uefi/uefi.h"

// One vendor media node carrying KEVRA_EFI_INITRD_MEDIA_GUID, then the end
// node.
inline constexpr uint32_t initrd_media_device_path_bytes = sizeof(VENDOR_DEVICE_PATH) + END_DEVICE_PATH_LENGTH;
extern const uint8_t initrd_media_device_path[initrd_media_device_path_bytes];

// A RAM disk must fit in whole pages of 32-bit address space.
inline constexpr uint32_t max_initrd_bytes = 0xfffff000u;

// Loads the RAM disk offered on the vendor media device path; address and
// size 0 when none is offered.
EFI_STATUS load_initrd_from_media_path(uint32_t* address, uint32_t* size, uint32_t max);
