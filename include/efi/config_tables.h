// Configuration tables: lookup in the system table, and the empty
// memory-reservation table the stub installs for the kernel.
#pragma once

#include "uefi/uefi.h"

// VendorTable of the first entry whose VendorGuid equals guid, or NULL.
VOID* find_config_table(const EFI_GUID& guid);

// The memory-reservation table: 16 zero bytes, a 32-bit word at 0, a 32-bit
// word at 4 and a 64-bit word at 8.  Nothing here reads it back.
struct memreserve_header {
  UINT32 size;
  UINT32 count;
  UINT64 next;
};
static_assert(sizeof(memreserve_header) == 16);

// Allocates, zeroes and installs the table; a failure prints its message
// and the boot goes on.
void install_memreserve_table();
