// Fuzzes the measuring of event logs with hostile logs: the input becomes a
// log and a final-events table, each in a heap block of its exact size, so
// the sanitizers catch any byte read past either.  Checked besides:
//   - a log's measured length never passes its room, and a last event
//     that cannot be measured leaves the log at the last event's start;
//   - the final events measured fit in the table;
//   - an event's size does not depend on bytes after it: measured again in
//     a room of exactly its size, it gives the same result.
//
// Input: byte 0 the format (bit 0 clear: crypto-agile, set: TCG 1.2),
// bytes 1-4 the last event's offset, bytes 5-8 where the log ends and the
// final-events table begins; the rest is log and table.
//
// Run: tools/fuzz 60 tpm_log

#include "efi/tpm_log.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "efi/config_tables.h"
#include "efi/console.h"
#include "efi/settings.h"

// tpm_log.cpp's neighbours; save_tpm_event_log is not run here.
EFI_SYSTEM_TABLE* firmware_system_table = nullptr;
VOID* find_config_table(const EFI_GUID&) { return nullptr; }
int32_t stub_print(const char*, ...) { return 0; }

namespace {

constexpr size_t header_bytes = 9;

uint32_t read32(const uint8_t* at) {
  uint32_t value;
  memcpy(&value, at, 4);
  return value;
}

void check(bool condition) {
  if (!condition) abort();
}

// The event measured in a room of exactly its size measures the same.
void check_self_contained(const uint8_t* event, uint32_t room, const uint8_t* first, uint32_t first_room) {
  const uint32_t bytes = measure_agile_event(event, room, first, first_room);
  check(bytes <= room);
  if (bytes == 0) return;
  std::vector<uint8_t> exact(event, event + bytes);
  check(measure_agile_event(exact.data(), bytes, first, first_room) == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < header_bytes) return 0;
  const uint8_t format = (data[0] & 1) != 0 ? EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 : EFI_TCG2_EVENT_LOG_FORMAT_TCG_2;
  const size_t body = size - header_bytes;
  const uint32_t last_offset = read32(data + 1);
  const size_t split = body == 0 ? 0 : read32(data + 5) % (body + 1);

  // Exact-size blocks; new[] of 0 bytes still gives a distinct pointer.
  uint8_t* log = new uint8_t[split];
  memcpy(log, data + header_bytes, split);
  const size_t table_bytes = body - split;
  uint8_t* table = new uint8_t[table_bytes];
  memcpy(table, data + header_bytes + split, table_bytes);
  const uint32_t log_room = static_cast<uint32_t>(split);

  uint32_t log_length = 0;
  if (measure_event_log(log, log_room, last_offset, format, &log_length)) {
    check(last_offset <= log_room);
    check(log_length >= last_offset && log_length <= log_room);
  } else {
    check(last_offset > log_room);
  }

  if (format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) {
    const uint32_t final_bytes = measure_final_events(table, static_cast<uint32_t>(table_bytes), log, log_room);
    check(table_bytes >= 16 ? final_bytes <= table_bytes - 16 : final_bytes == 0);
    if (last_offset <= log_room) check_self_contained(log + last_offset, log_room - last_offset, log, log_room);
    if (table_bytes >= 16) check_self_contained(table + 16, static_cast<uint32_t>(table_bytes - 16), log, log_room);
  }

  delete[] log;
  delete[] table;
  return 0;
}
