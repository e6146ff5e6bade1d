// agile_event_size: kept with the measured-boot log (efi/tpm_log.cpp),
// which itself measures with measure_agile_event; only the tests call it.
#pragma once

#include <stdint.h>

#include "efi/tpm_log.h"

// Bytes of the crypto-agile event at event, measured against the log's
// first event (the Spec ID event) at first; 0 when it cannot be measured.
// Neither is read more than max_event_log_bytes past its start.
uint32_t agile_event_size(const void* event, const void* first);
