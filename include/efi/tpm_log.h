// The measured-boot event log, copied into a configuration table for the
// kernel.
#pragma once

#include <stdint.h>

#include "uefi/uefi.h"

// tpm_log_table: log_length at 0, final_events_size_at_copy at 4, the
// format byte at 8, the log from 9, then 3 zero bytes.
inline constexpr uint32_t tpm_log_length_offset = 0;
inline constexpr uint32_t tpm_log_final_events_offset = 4;
inline constexpr uint32_t tpm_log_format_offset = 8;
inline constexpr uint32_t tpm_log_bytes_offset = 9;
inline constexpr uint32_t tpm_log_table_overhead = 12;

// The firmware names where its logs begin but not where they end: the stub
// reads no log, and no final-events table, further than this past its
// start.  Real logs take some tens of KiB.
inline constexpr uint32_t max_event_log_bytes = 0x1000000;
// A Spec ID event listing more digest algorithms than this is refused
// (the TCG registry names about eight hash algorithms for PCR banks).
inline constexpr uint32_t max_digest_algorithms = 16;

void save_tpm_event_log();

// Bytes of the crypto-agile event at event, measured against the log's
// first event (the Spec ID event) at first, reading no byte at or past
// event + event_room or first + first_room; 0 when it cannot be measured.
uint32_t measure_agile_event(const uint8_t* event, uint32_t event_room, const uint8_t* first, uint32_t first_room);

// log_length of a log of the format (1 or 2) whose last event starts
// last_offset bytes into it, reading within room bytes of log.  A last
// event that cannot be measured, or that runs past the room, is left out.
// False when the last event starts past the room.
bool measure_event_log(const uint8_t* log, uint32_t room, uint32_t last_offset, uint8_t format, uint32_t* log_length);

// Bytes taken by the events of the final-events table at table (read
// within table_room bytes), measured against the main log's first event.
uint32_t measure_final_events(const uint8_t* table, uint32_t table_room, const uint8_t* first, uint32_t first_room);
