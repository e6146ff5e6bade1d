// fetch_random_bytes: kept with the random seed table (efi/random_seed.cpp),
// called by nothing in the boot flow, only by its tests.
#pragma once

#include <stdint.h>

#include "efi/random_seed.h"

// Fills buffer with count bytes of the protocol's default algorithm.
// LocateProtocol's or GetRNG's status; prints nothing.
EFI_STATUS fetch_random_bytes(uint32_t count, uint8_t* buffer);
