// move_image_to: kept with the kernel placement (efi/placement.cpp), called
// by nothing in the boot flow, only by its tests.
#pragma once

#include <stdint.h>

#include "efi/memory.h"

// Copies used_size bytes of the block at *address into alloc_size bytes of
// new pages (at preferred, else first fit) and stores the new address; the
// old pages stay allocated.
EFI_STATUS move_image_to(uint32_t* address, uint32_t used_size, uint32_t alloc_size, uint32_t preferred,
                         uint32_t alignment, uint32_t min);
