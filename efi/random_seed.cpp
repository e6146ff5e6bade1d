// The random seed table.  See include/efi/random_seed.h.

#include "efi/random_seed.h"

#include "efi/config_tables.h"
#include "efi/console.h"
#include "efi/settings.h"

#include "runtime/string_routines.h"

namespace {

constexpr uint32_t seed_record_base_size = seed_bytes_offset + fresh_seed_bytes;

EFI_STATUS locate_rng(EFI_RNG_PROTOCOL** rng) {
  return boot_services()->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(rng));
}

uint32_t read_le32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void write_le32(uint8_t* bytes, uint32_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
  bytes[2] = static_cast<uint8_t>(value >> 16);
  bytes[3] = static_cast<uint8_t>(value >> 24);
}

// Seed bytes must not linger in memory handed back to the firmware.
void wipe(uint8_t* bytes, uint32_t count) {
  memset(bytes, 0, count);
  // The following FreePool is an opaque call, but keep the stores even if a
  // compiler ever learns otherwise.
  __asm__ volatile("" : : "r"(bytes) : "memory");
}

}  // namespace

EFI_STATUS fetch_random_bytes(uint32_t count, uint8_t* buffer) {
  EFI_RNG_PROTOCOL* rng = nullptr;
  EFI_STATUS status = locate_rng(&rng);
  if (EFI_ERROR(status)) return status;
  return rng->GetRNG(rng, nullptr, count, buffer);
}

EFI_STATUS refresh_seed_table() {
  EFI_RNG_PROTOCOL* rng = nullptr;
  EFI_STATUS status = locate_rng(&rng);
  if (EFI_ERROR(status)) return status;

  EFI_BOOT_SERVICES* boot = boot_services();
  uint8_t* earlier = static_cast<uint8_t*>(find_config_table(seed_table_guid));
  uint32_t carried = 0;
  if (earlier != nullptr) {
    uint32_t earlier_length = read_le32(earlier + seed_length_offset);
    // A longer seed is dropped whole rather than cut.
    if (earlier_length <= max_carried_seed_bytes) carried = earlier_length;
  }

  uint32_t record_size = seed_record_base_size + carried;
  void* memory = nullptr;
  status = boot->AllocatePool(EfiACPIReclaimMemory, record_size, &memory);
  if (EFI_ERROR(status)) {
    stub_print(STUB_LEVEL_WARNING "WARNING: Failed to allocate memory for RNG seed.\n");
  } else {
    uint8_t* record = static_cast<uint8_t*>(memory);
    status = rng->GetRNG(rng, &EFI_RNG_ALGORITHM_RAW, fresh_seed_bytes, record + seed_bytes_offset);
    if (status == EFI_UNSUPPORTED) status = rng->GetRNG(rng, nullptr, fresh_seed_bytes, record + seed_bytes_offset);
    if (!EFI_ERROR(status)) {
      write_le32(record + seed_length_offset, fresh_seed_bytes + carried);
      if (carried != 0) memcpy(record + seed_record_base_size, earlier + seed_bytes_offset, carried);
      status = boot->InstallConfigurationTable(&seed_table_guid, record);
      if (!EFI_ERROR(status)) {
        // The earlier table is no longer listed; its bytes live on in ours.
        if (carried != 0) {
          wipe(earlier + seed_bytes_offset, carried);
          boot->FreePool(earlier);
        }
        return EFI_SUCCESS;
      }
    }
    wipe(record, record_size);
    boot->FreePool(record);
    stub_print(STUB_LEVEL_WARNING "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\n");
  }
  if (earlier != nullptr) stub_print(STUB_LEVEL_WARNING "WARNING: Retaining bootloader-supplied seed only");
  return status;
}
