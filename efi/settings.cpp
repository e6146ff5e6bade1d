// The EFI stub's process-wide settings, with their defaults in the image.
// See include/efi/settings.h.

#include "efi/settings.h"

STUB_DATA EFI_SYSTEM_TABLE* firmware_system_table = nullptr;
STUB_DATA uint64_t runtime_va_base = default_runtime_va_base;
STUB_DATA uint8_t identity_runtime_va = 0;
STUB_DATA int32_t print_level_limit = default_print_level_limit;
STUB_DATA uint8_t opt_noinitrd = 0;
STUB_DATA uint8_t opt_novamap = 0;
STUB_DATA uint8_t opt_disable_early_pci_dma = 0;
STUB_DATA uint32_t* processor_mode_record = nullptr;

STUB_DATA EFI_GUID processor_mode_table_guid = {
    0xef79e4aa, 0x3c3d, 0x4989, {0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2}};
STUB_DATA EFI_GUID display_info_table_guid = {
    0xe03fc20a, 0x85dc, 0x406e, {0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};
