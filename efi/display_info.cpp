// The display information table.  See include/efi/display_info.h.

#include "efi/display_info.h"

#include "efi/settings.h"
#include "uefi/uefi.h"

#include "runtime/string_routines.h"

display_info_record* create_display_info_table() {
  EFI_BOOT_SERVICES* boot = boot_services();
  void* memory = nullptr;
  // Runtime-services data stays reserved after the exit from boot services,
  // so the kernel can still read the record through the table.
  if (EFI_ERROR(boot->AllocatePool(EfiRuntimeServicesData, display_info_record_size, &memory))) return nullptr;
  memset(memory, 0, display_info_record_size);
  if (EFI_ERROR(boot->InstallConfigurationTable(&display_info_table_guid, memory))) {
    boot->FreePool(memory);
    return nullptr;
  }
  return static_cast<display_info_record*>(memory);
}

void drop_display_info_table(display_info_record* record) {
  if (record == nullptr) return;
  EFI_BOOT_SERVICES* boot = boot_services();
  // The record goes whatever the firmware answers to the removal.
  boot->InstallConfigurationTable(&display_info_table_guid, nullptr);
  boot->FreePool(record);
}
