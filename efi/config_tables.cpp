// Configuration-table lookup and the memory-reservation table.  See
// include/efi/config_tables.h.

#include "efi/config_tables.h"

#include "efi/console.h"
#include "efi/settings.h"

VOID* find_config_table(const EFI_GUID& guid) {
  const EFI_SYSTEM_TABLE* table = firmware_system_table;
  for (UINTN i = 0; i < table->NumberOfTableEntries; i++) {
    const EFI_CONFIGURATION_TABLE& entry = table->ConfigurationTable[i];
    if (__builtin_memcmp(&entry.VendorGuid, &guid, sizeof(EFI_GUID)) == 0) return entry.VendorTable;
  }
  return nullptr;
}

void install_memreserve_table() {
  EFI_BOOT_SERVICES* services = boot_services();
  void* header = nullptr;
  if (services->AllocatePool(EfiLoaderData, sizeof(memreserve_header), &header) != EFI_SUCCESS) {
    stub_print(STUB_LEVEL_ERROR "ERROR: Failed to allocate memreserve entry!\n");
    return;
  }
  __builtin_memset(header, 0, sizeof(memreserve_header));
  if (services->InstallConfigurationTable(&memreserve_config_guid, header) != EFI_SUCCESS)
    stub_print(STUB_LEVEL_ERROR "ERROR: Failed to install memreserve config table!\n");
}
