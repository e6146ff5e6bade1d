// A fake EFI_RNG_PROTOCOL for unit tests, installed into the fake firmware
// through its public handle API.  Bytes come from a counter, so every call
// fills a different, predictable pattern.  fake_firmware_reset() forgets
// it.
#pragma once

#include <stdint.h>

#include <vector>

#include "uefi/uefi.h"

enum class fake_rng_algorithm { default_algorithm, raw, other };

struct fake_rng_call {
  fake_rng_algorithm algorithm;
  UINTN length;
};

struct fake_rng {
  EFI_RNG_PROTOCOL protocol;
  EFI_HANDLE handle;
  EFI_STATUS raw_status;      // for the raw algorithm, when not success
  EFI_STATUS default_status;  // for a NULL algorithm, when not success
  uint8_t next_byte;
  std::vector<fake_rng_call> calls;
};

fake_rng* fake_add_rng();

// The bytes the next successful call of length bytes will write.
std::vector<uint8_t> fake_rng_peek(const fake_rng* rng, uint32_t length);
