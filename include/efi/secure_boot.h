// Whether UEFI Secure Boot is in force, from the firmware's variables.
//
// secure_boot_mode and secure_boot_state() are declared with the boot
// flow's other services (efi/services.h):
//   SB_STATE_UNKNOWN (1)  "SecureBoot" could not be read
//   SB_STATE_OFF (2)      absent or 0, setup mode, or the shim's volatile
//                         "MokSBStateRT" switch holds 1
//   SB_STATE_ON (3)
// secure_boot_state() reads "SecureBoot", "SetupMode" and "MokSBStateRT"
// (one byte each) and reduces them to a state.  It changes nothing in the
// firmware; it prints a level-3 line for an unreadable "SecureBoot" and a
// level-6 line when Secure Boot is on.
#pragma once

#include "efi/services.h"
