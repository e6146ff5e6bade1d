// The random seed handed to the kernel as a configuration table under
// seed_table_guid (uefi/guids.h).
//
// seed_table_record, little-endian: a 32-bit seed_length, then that many
// seed bytes: 32 fresh ones from EFI_RNG_PROTOCOL, followed by an earlier
// stage's seed carried over unchanged.
#pragma once

#include <stdint.h>

#include "uefi/uefi.h"

inline constexpr uint32_t seed_length_offset = 0;
inline constexpr uint32_t seed_bytes_offset = 4;
inline constexpr uint32_t fresh_seed_bytes = 32;
inline constexpr uint32_t max_carried_seed_bytes = 512;

// Installs a new record of EfiACPIReclaimMemory pool with fresh bytes (the
// raw algorithm, or the default one when raw is unsupported) and an earlier
// seed of at most 512 bytes, which is then wiped and freed.  EFI_SUCCESS
// once installed.  Without the protocol: LocateProtocol's status, silently.
// Other failures warn, wipe and free the new record, and leave the earlier
// table as it was.
EFI_STATUS refresh_seed_table();
