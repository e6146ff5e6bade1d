// Secure Boot state.  See include/efi/secure_boot.h.

#include "efi/secure_boot.h"

#include "efi/console.h"
#include "efi/settings.h"
#include "uefi/uefi.h"

namespace {

constexpr CHAR16 secure_boot_variable[] = u"SecureBoot";
constexpr CHAR16 setup_mode_variable[] = u"SetupMode";
constexpr CHAR16 mok_state_variable[] = u"MokSBStateRT";

constexpr UINTN flag_variable_size = 1;
constexpr uint8_t setup_mode_active = 1;
constexpr uint8_t mok_validation_disabled = 1;

// One byte of a variable.  A read that succeeds with some other data size
// did not deliver that byte and counts as failed.
EFI_STATUS read_flag_variable(const CHAR16* name, const EFI_GUID* vendor, UINT32* attributes, uint8_t* value) {
  UINTN size = flag_variable_size;
  EFI_STATUS status = firmware_system_table->RuntimeServices->GetVariable(name, vendor, attributes, &size, value);
  if (status == EFI_SUCCESS && size != flag_variable_size) return EFI_BAD_BUFFER_SIZE;
  return status;
}

}  // namespace

secure_boot_mode secure_boot_state() {
  uint8_t secure_boot = 0;
  EFI_STATUS status = read_flag_variable(secure_boot_variable, &EFI_GLOBAL_VARIABLE, nullptr, &secure_boot);
  if (status == EFI_NOT_FOUND) return SB_STATE_OFF;
  if (status != EFI_SUCCESS) {
    stub_print(STUB_LEVEL_ERROR "ERROR: Could not determine UEFI Secure Boot status.\n");
    return SB_STATE_UNKNOWN;
  }

  // An unreadable "SetupMode" counts as user mode.
  uint8_t setup_mode = 0;
  if (read_flag_variable(setup_mode_variable, &EFI_GLOBAL_VARIABLE, nullptr, &setup_mode) != EFI_SUCCESS)
    setup_mode = 0;

  if (secure_boot == 0) return SB_STATE_OFF;
  if (setup_mode == setup_mode_active) return SB_STATE_OFF;

  // The shim's switch counts only as a volatile variable: a non-volatile one
  // could have been planted by an OS without the shim's consent.
  uint8_t mok_state = 0;
  UINT32 attributes = 0;
  status = read_flag_variable(mok_state_variable, &mok_vendor_guid, &attributes, &mok_state);
  if (status == EFI_SUCCESS && (attributes & EFI_VARIABLE_NON_VOLATILE) == 0 && mok_state == mok_validation_disabled)
    return SB_STATE_OFF;

  stub_print(STUB_LEVEL_INFO "UEFI Secure Boot is enabled.\n");
  return SB_STATE_ON;
}
