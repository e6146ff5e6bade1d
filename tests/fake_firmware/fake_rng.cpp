// The fake random-number protocol.  See fake_rng.h.

#include "fake_rng.h"

#include <memory>

#include "fake_state.h"

namespace {

// Serves counter bytes through an EFI_RNG_PROTOCOL that fake_add_rng builds in fake_state and
// installs on a new handle. fake_get_rng works on that same record, whose two status fields make
// calls fail and whose call list shows what was asked.
EFI_STATUS EFIAPI fake_get_info(EFI_RNG_PROTOCOL*, UINTN*, EFI_RNG_ALGORITHM*) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI fake_get_rng(EFI_RNG_PROTOCOL* This, const EFI_RNG_ALGORITHM* algorithm, UINTN length, UINT8* value) {
  fake_rng* rng = fake_state.rng.get();
  if (rng == nullptr || This != &rng->protocol) return EFI_INVALID_PARAMETER;
  fake_rng_algorithm kind = algorithm == nullptr                                ? fake_rng_algorithm::default_algorithm
                            : efi_guid_equal(*algorithm, EFI_RNG_ALGORITHM_RAW) ? fake_rng_algorithm::raw
                                                                                : fake_rng_algorithm::other;
  // Logged before any status is applied, so failed requests are listed too; a call with a foreign
  // This is not.
  rng->calls.push_back({kind, length});
  if (kind == fake_rng_algorithm::raw && rng->raw_status != EFI_SUCCESS) return rng->raw_status;
  if (kind == fake_rng_algorithm::default_algorithm && rng->default_status != EFI_SUCCESS) return rng->default_status;
  if (kind == fake_rng_algorithm::other) return EFI_UNSUPPORTED;
  // The 8-bit counter wraps: from 0x40, the 193rd byte is 0.
  for (UINTN i = 0; i < length; i++) value[i] = rng->next_byte++;
  return EFI_SUCCESS;
}

}  // namespace

fake_rng* fake_add_rng() {
  // Destroys any earlier fake_rng, so pointers to it end here.
  fake_state.rng = std::make_unique<fake_rng>();
  fake_rng* rng = fake_state.rng.get();
  rng->protocol.GetInfo = fake_get_info;
  rng->protocol.GetRNG = fake_get_rng;
  rng->raw_status = EFI_SUCCESS;
  rng->default_status = EFI_SUCCESS;
  rng->next_byte = 0x40;
  rng->handle = fake_create_handle();
  fake_install_protocol(rng->handle, EFI_RNG_PROTOCOL_GUID, &rng->protocol);
  return rng;
}

std::vector<uint8_t> fake_rng_peek(const fake_rng* rng, uint32_t length) {
  std::vector<uint8_t> bytes(length);
  // A copy, so peeking leaves the counter where it was.
  uint8_t next = rng->next_byte;
  for (auto& byte : bytes) byte = next++;
  return bytes;
}
