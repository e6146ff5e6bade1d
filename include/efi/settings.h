// The EFI stub's process-wide settings.
//
// They sit in the image's writable data right after data_pointer_table and
// hold their defaults in the file itself: no code runs to set them up, and
// the stub has no BSS.  None of them holds a link-time address, so the
// load delta never touches them.
#pragma once

#include <stdint.h>

#include "uefi/uefi.h"

// Places a definition in the stub's writable data.  Zero-initialised
// variables would otherwise go to BSS, which the stub does not have: the
// boot core clears BSS only after the stub has handed over.
#define STUB_DATA __attribute__((section(".data.efi.settings")))

// The system table the firmware passed at entry; NULL until then.
extern EFI_SYSTEM_TABLE* firmware_system_table;
inline EFI_BOOT_SERVICES* boot_services() { return firmware_system_table->BootServices; }

// First virtual address handed to runtime regions.  Never randomised.
extern uint64_t runtime_va_base;
inline constexpr uint64_t default_runtime_va_base = 0x20000000u;

// Runtime regions keep virtual == physical (the firmware's properties table
// asks for non-executable PE data).
extern uint8_t identity_runtime_va;

// Messages print when their level is below this; "quiet" and "efi=debug"
// move it.
extern int32_t print_level_limit;
inline constexpr int32_t default_print_level_limit = 7;
inline constexpr int32_t quiet_print_level_limit = 4;
inline constexpr int32_t debug_print_level_limit = 10;

// Options of the command line.
extern uint8_t opt_noinitrd;
extern uint8_t opt_novamap;
extern uint8_t opt_disable_early_pci_dma;

// The processor mode record: four 32-bit words from the pool; NULL until
// it has been allocated.
extern uint32_t* processor_mode_record;

// Table GUIDs kept in writable data; installers pass their addresses.
extern EFI_GUID processor_mode_table_guid;
extern EFI_GUID display_info_table_guid;
