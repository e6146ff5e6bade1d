// Stand-ins for the firmware services that are not built yet, each behaving
// as if its feature were absent: no display, no measured-boot log, Secure
// Boot off as for a firmware without the "SecureBoot" variable, no "dtb="
// files, no initial RAM disk, no seed refresh, nothing to stop on PCI.

// The image is linked without a global offset table for its own symbols:
// everything declared from here on is reached PC-relatively.
#pragma GCC visibility push(hidden)

#include "efi/services.h"

// Each stands in only until the real service is linked beside it.
#define PENDING_SERVICE __attribute__((weak))

PENDING_SERVICE display_info_record* create_display_info_table() { return nullptr; }

PENDING_SERVICE EFI_STATUS configure_display(display_info_record*, EFI_GUID*, UINTN) { return EFI_NOT_FOUND; }

PENDING_SERVICE void drop_display_info_table(display_info_record*) {}

PENDING_SERVICE void save_tpm_event_log() {}

PENDING_SERVICE secure_boot_mode secure_boot_state() { return SB_STATE_OFF; }

PENDING_SERVICE EFI_STATUS load_option_files(const EFI_LOADED_IMAGE_PROTOCOL*, const CHAR16*, int32_t, uint32_t, uint32_t,
                             uint32_t* address, uint32_t* size) {
  *address = 0;
  *size = 0;
  return EFI_SUCCESS;
}

PENDING_SERVICE EFI_STATUS load_initrd_from_media_path(uint32_t* address, uint32_t* size, uint32_t) {
  *address = 0;
  *size = 0;
  return EFI_SUCCESS;
}

PENDING_SERVICE EFI_STATUS refresh_seed_table() { return EFI_NOT_FOUND; }

PENDING_SERVICE void stop_pci_bus_masters() {}
