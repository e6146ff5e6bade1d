// Scripted service stand-ins.  See flow_services.h.

#include "flow_services.h"

#include <cstring>

#include "efi/display_info.h"
#include "efi/memory.h"
#include "efi/settings.h"
#include "fake_firmware.h"

// Answers the boot flow's service calls from a script and notes how they were made. The one shared
// object serves both ways: tests set statuses and sizes in it, and the functions write call counts
// and seen arguments back. Memory handed out comes from the fake firmware, so it appears among the
// live allocations and can be made to fail. reset_services has to run before a test fills in its
// script, as it overwrites the whole object.
service_script services;

void reset_services() {
  // Clears the counters and leaves no display, no file tree and no RAM disk, so the default run
  // offers nothing optional and reports no error for it.
  services = {};
  services.configure_status = EFI_SUCCESS;
  services.secure_boot = SB_STATE_OFF;
  services.files_status = EFI_SUCCESS;
  services.initrd_status = EFI_SUCCESS;
}

// Gives nullptr both when no display is scripted and when a firmware call fails. A record that
// could not be installed is freed here, so the caller only ever holds an installed one.
display_info_record* create_display_info_table() {
  if (!services.display_created) return nullptr;
  void* record = nullptr;
  EFI_BOOT_SERVICES* bs = boot_services();
  if (bs->AllocatePool(EfiRuntimeServicesData, display_info_record_size, &record) != EFI_SUCCESS) return nullptr;
  memset(record, 0, display_info_record_size);
  if (bs->InstallConfigurationTable(&display_info_table_guid, record) != EFI_SUCCESS) {
    bs->FreePool(record);
    return nullptr;
  }
  return static_cast<display_info_record*>(record);
}

EFI_STATUS configure_display(display_info_record*, EFI_GUID*, UINTN size) {
  services.configure_calls++;
  services.configure_size_seen = size;
  return services.configure_status;
}

void drop_display_info_table(display_info_record* record) {
  if (record == nullptr) return;
  services.drop_calls++;
  // Installing a null pointer removes the entry. It goes before FreePool so that the table never
  // points at freed memory.
  boot_services()->InstallConfigurationTable(&display_info_table_guid, nullptr);
  boot_services()->FreePool(record);
}

void save_tpm_event_log() { services.tpm_calls++; }

secure_boot_mode secure_boot_state() { return services.secure_boot; }

EFI_STATUS load_option_files(const EFI_LOADED_IMAGE_PROTOCOL*, const CHAR16* option, int32_t option_bytes,
                             uint32_t soft_limit, uint32_t hard_limit, uint32_t* address, uint32_t* size) {
  services.files_calls++;
  // Eight bytes are the four UTF-16 units of "dtb=". Other arguments are refused ahead of the
  // scripted status, though the call has been counted.
  if (option_bytes != 8 || option[0] != u'd' || option[3] != u'=' || soft_limit != 0xffffffff ||
      hard_limit != 0xffffffff)
    return EFI_INVALID_PARAMETER;
  if (services.files_status != EFI_SUCCESS) return services.files_status;
  if (services.file_tree.empty()) {
    *address = 0;
    *size = 0;
    return EFI_SUCCESS;
  }
  // Allocated into a local, so the outputs stay untouched when the allocation fails.
  uint32_t pages = 0;
  const EFI_STATUS status = allocate_pages_below(services.file_tree.size(), &pages, hard_limit);
  if (status != EFI_SUCCESS) return status;
  memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(pages)), services.file_tree.data(), services.file_tree.size());
  *address = pages;
  *size = services.file_tree.size();
  return EFI_SUCCESS;
}

EFI_STATUS load_initrd_from_media_path(uint32_t* address, uint32_t* size, uint32_t max) {
  services.initrd_calls++;
  services.initrd_limit_seen = max;
  if (services.initrd_status != EFI_SUCCESS) return services.initrd_status;
  if (services.initrd_bytes == 0) {
    *address = 0;
    *size = 0;
    return EFI_SUCCESS;
  }
  // Only place and size are scripted; the pages are not filled.
  uint32_t pages = 0;
  const EFI_STATUS status = allocate_pages_below(services.initrd_bytes, &pages, max);
  if (status != EFI_SUCCESS) return status;
  *address = pages;
  *size = services.initrd_bytes;
  return EFI_SUCCESS;
}

EFI_STATUS refresh_seed_table() {
  services.seed_calls++;
  return EFI_NOT_FOUND;
}

void stop_pci_bus_masters() {
  services.pci_calls++;
  // Compared with the final count, this shows whether the map was read again after the PCI stop.
  services.map_reads_at_pci_stop = fake_call_count(fake_service::GetMemoryMap);
}
