// Whether UEFI Secure Boot is in force, from the firmware's variables.
#pragma once

#include <stdint.h>

enum secure_boot_mode : uint32_t {
  SB_STATE_UNKNOWN = 1,  // "SecureBoot" could not be read
  SB_STATE_OFF = 2,      // absent or 0, setup mode, or the shim's volatile
                         // "MokSBStateRT" switch holds 1
  SB_STATE_ON = 3,
};

// Reads "SecureBoot", "SetupMode" and "MokSBStateRT" (one byte each) and
// reduces them to a state.  Changes nothing in the firmware; prints a
// level-3 line for an unreadable "SecureBoot" and a level-6 line when
// Secure Boot is on.
secure_boot_mode secure_boot_state();
