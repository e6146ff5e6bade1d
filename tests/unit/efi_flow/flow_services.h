// Scripted stand-ins for the boot flow's firmware services (display, TPM
// log, Secure Boot, "dtb=" files, RAM disk, seed, PCI), linked into the
// flow tests in place of the real ones.
#pragma once

#include <stdint.h>

#include <vector>

#include "efi/display_info.h"
#include "efi/dtb_files.h"
#include "efi/graphics.h"
#include "efi/initrd.h"
#include "efi/pci.h"
#include "efi/random_seed.h"
#include "efi/secure_boot.h"
#include "efi/tpm_log.h"

struct service_script {
  bool display_created;  // create_display_info_table makes a record
  EFI_STATUS configure_status;
  secure_boot_mode secure_boot;
  EFI_STATUS files_status;
  std::vector<uint8_t> file_tree;  // copied into pages by load_option_files
  EFI_STATUS initrd_status;
  uint32_t initrd_bytes;  // 0: the firmware offers none
  uint32_t initrd_limit_seen;
  uint32_t files_calls, initrd_calls, configure_calls, drop_calls, tpm_calls, seed_calls, pci_calls;
  UINTN configure_size_seen;
  uint32_t map_reads_at_pci_stop;  // GetMemoryMap calls when the PCI stop ran
};
extern service_script services;

void reset_services();
