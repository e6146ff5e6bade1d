// The image's PE entry point.
#pragma once

#include "uefi/uefi.h"

// Returns only on failure; on success it ends in the boot core.
extern "C" EFI_STATUS uefi_image_entry(EFI_HANDLE image, EFI_SYSTEM_TABLE* system_table);
