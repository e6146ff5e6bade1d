// The least firmware that host fuzz targets of the EFI stub need: pool
// allocations from the C heap at their exact size (so the sanitizers see
// every byte past them), counted, and a console that drops its text.
// Header-only: the fake_firmware library itself is built for ARM.
#pragma once

#include <stdlib.h>

#include "efi/settings.h"
#include "uefi/uefi.h"

struct host_pool_firmware {
  EFI_SYSTEM_TABLE system_table;
  EFI_BOOT_SERVICES boot_services;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out;
  uint32_t live_pool_allocations;
  bool fail_next_allocation;
};

inline host_pool_firmware host_firmware;

inline EFI_STATUS EFIAPI host_allocate_pool(EFI_MEMORY_TYPE, UINTN size, VOID** buffer) {
  if (host_firmware.fail_next_allocation) {
    host_firmware.fail_next_allocation = false;
    return EFI_OUT_OF_RESOURCES;
  }
  *buffer = malloc(size == 0 ? 1 : size);
  if (*buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  host_firmware.live_pool_allocations++;
  return EFI_SUCCESS;
}

inline EFI_STATUS EFIAPI host_free_pool(VOID* buffer) {
  free(buffer);
  host_firmware.live_pool_allocations--;
  return EFI_SUCCESS;
}

inline EFI_STATUS EFIAPI host_output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16*) { return EFI_SUCCESS; }

// Installs the firmware as firmware_system_table.
inline void host_firmware_reset() {
  host_firmware = {};
  host_firmware.boot_services.AllocatePool = host_allocate_pool;
  host_firmware.boot_services.FreePool = host_free_pool;
  host_firmware.con_out.OutputString = host_output_string;
  host_firmware.system_table.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  host_firmware.system_table.BootServices = &host_firmware.boot_services;
  host_firmware.system_table.ConOut = &host_firmware.con_out;
  host_firmware.system_table.StdErr = &host_firmware.con_out;
  firmware_system_table = &host_firmware.system_table;
}
