// Firmware services the boot flow calls at their places: display record and
// graphics mode, measured-boot log, Secure Boot state, "dtb=" files, the
// initial RAM disk, the random seed and the PCI bus-master stop.
#pragma once

#include <stdint.h>

#include "uefi/uefi.h"

struct display_info_record;

// A new, zeroed, installed record, or NULL.
display_info_record* create_display_info_table();
// Fills the record from the chosen graphics mode; EFI_SUCCESS once filled.
EFI_STATUS configure_display(display_info_record* record, EFI_GUID* gop_guid, UINTN handle_list_size);
// Uninstalls and frees the record; nothing for NULL.
void drop_display_info_table(display_info_record* record);

void save_tpm_event_log();

enum secure_boot_mode : uint32_t {
  SB_STATE_UNKNOWN = 1,
  SB_STATE_OFF = 2,
  SB_STATE_ON = 3,
};
secure_boot_mode secure_boot_state();

// Concatenates the files named by option in the load options into one page
// buffer; address and size 0 when none is named.  Outputs are written only
// on success.
EFI_STATUS load_option_files(const EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* option, int32_t option_bytes,
                             uint32_t soft_limit, uint32_t hard_limit, uint32_t* address, uint32_t* size);

// Loads the RAM disk offered on the vendor media device path; address and
// size 0 when none is offered.
EFI_STATUS load_initrd_from_media_path(uint32_t* address, uint32_t* size, uint32_t max);

EFI_STATUS refresh_seed_table();

void stop_pci_bus_masters();
