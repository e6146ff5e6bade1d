// EFI_TCG2_PROTOCOL with scripted event logs for unit tests, installed into
// the fake firmware through its public handle API.  fake_firmware_reset()
// forgets every instance.
#pragma once

#include <vector>

#include "fake_firmware.h"

struct fake_event_log_answer {
  EFI_STATUS status;
  EFI_PHYSICAL_ADDRESS location;
  EFI_PHYSICAL_ADDRESS last_entry;
};

struct fake_tcg2 {
  EFI_TCG2_PROTOCOL protocol;  // first: the interface points here
  // GetEventLog's answer per format (index 1: TCG 1.2, 2: crypto-agile);
  // EFI_INVALID_PARAMETER with no log by default.
  fake_event_log_answer answers[3];
  std::vector<EFI_TCG2_EVENT_LOG_FORMAT> asked;
};

// A new handle with EFI_TCG2_PROTOCOL.
fake_tcg2* fake_add_tcg2();
