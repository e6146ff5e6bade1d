// The measured-boot log table.  See include/efi/tpm_log.h.

#include "efi/tpm_log.h"

#include "efi/config_tables.h"
#include "efi/console.h"
#include "efi/settings.h"

namespace {

// TCG_PCR_EVENT: the TCG 1.2 entry, also the crypto-agile log's first.
constexpr uint32_t pcr_event_pcr_index = 0;
constexpr uint32_t pcr_event_type = 4;
constexpr uint32_t pcr_event_digest = 8;
constexpr uint32_t pcr_event_digest_bytes = 20;
constexpr uint32_t pcr_event_size = 28;
constexpr uint32_t pcr_event_header_bytes = 32;

// The Spec ID event's data, from the start of the first event.
constexpr uint32_t spec_id_signature = 32;
constexpr uint32_t spec_id_algorithm_count = 56;
constexpr uint32_t spec_id_digest_sizes = 60;
constexpr uint32_t spec_id_digest_sizes_in_data = spec_id_digest_sizes - pcr_event_header_bytes;
constexpr uint32_t digest_size_entry_bytes = 4;  // algorithmId, digestSize
constexpr uint8_t spec_id_signature_bytes[16] = {'S', 'p', 'e', 'c', ' ', 'I', 'D', ' ',
                                                 'E', 'v', 'e', 'n', 't', '0', '3', 0};
constexpr uint32_t ev_no_action = 3;

// TCG_PCR_EVENT2.
constexpr uint32_t pcr_event2_digest_count = 8;
constexpr uint32_t pcr_event2_digests = 12;
constexpr uint32_t algorithm_id_bytes = 2;
constexpr uint32_t event_size_bytes = 4;

constexpr uint32_t final_events_count = 8;
constexpr uint32_t final_events_first = 16;

uint16_t read16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

uint32_t read32(const uint8_t* at) {
  return at[0] | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

void write32(uint8_t* at, uint32_t value) {
  for (uint32_t i = 0; i < 4; i++) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The number of digest algorithms the first event lists, or 0 when it is
// no Spec ID event that can be trusted.
uint32_t spec_id_algorithms(const uint8_t* first, uint32_t first_room) {
  if (first_room < spec_id_digest_sizes) return 0;
  if (read32(first + pcr_event_pcr_index) != 0 || read32(first + pcr_event_type) != ev_no_action) return 0;
  for (uint32_t i = 0; i < pcr_event_digest_bytes; i++)
    if (first[pcr_event_digest + i] != 0) return 0;
  if (__builtin_memcmp(first + spec_id_signature, spec_id_signature_bytes, sizeof(spec_id_signature_bytes)) != 0)
    return 0;
  const uint32_t count = read32(first + spec_id_algorithm_count);
  if (count == 0 || count > max_digest_algorithms) return 0;
  // The list of digest sizes must lie inside the event, and the event
  // inside what may be read.
  const uint64_t data_bytes = read32(first + pcr_event_size);
  if (spec_id_digest_sizes_in_data + uint64_t{count} * digest_size_entry_bytes > data_bytes) return 0;
  if (pcr_event_header_bytes + data_bytes > first_room) return 0;
  return count;
}

// The room from address to the end of 32-bit address space, at most the
// log bound.
uint32_t room_from(uint32_t address) {
  const uint64_t to_end = (uint64_t{1} << 32) - address;
  return to_end < max_event_log_bytes ? static_cast<uint32_t>(to_end) : max_event_log_bytes;
}

const uint8_t* at_address(uint32_t address) {
  return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
}

EFI_TCG2_PROTOCOL* locate_tcg2(EFI_BOOT_SERVICES* services) {
  void* interface = nullptr;
  if (services->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, &interface) != EFI_SUCCESS) return nullptr;
  return static_cast<EFI_TCG2_PROTOCOL*>(interface);
}

struct event_log {
  uint8_t format;
  uint32_t location;
  uint32_t last_entry;  // 0 when the log holds no event
};

// The log in the crypto-agile format if the firmware has one, else in the
// TCG 1.2 format.  Addresses above 4 GiB cannot be read here.
bool get_event_log(EFI_TCG2_PROTOCOL* tcg2, event_log* log) {
  static constexpr EFI_TCG2_EVENT_LOG_FORMAT formats[] = {EFI_TCG2_EVENT_LOG_FORMAT_TCG_2,
                                                          EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2};
  for (EFI_TCG2_EVENT_LOG_FORMAT format : formats) {
    EFI_PHYSICAL_ADDRESS location = 0;
    EFI_PHYSICAL_ADDRESS last_entry = 0;
    BOOLEAN truncated = FALSE;
    if (tcg2->GetEventLog(tcg2, format, &location, &last_entry, &truncated) != EFI_SUCCESS || location == 0) continue;
    if ((location >> 32) != 0 || (last_entry >> 32) != 0) return false;
    *log = {static_cast<uint8_t>(format), static_cast<uint32_t>(location), static_cast<uint32_t>(last_entry)};
    return true;
  }
  return false;
}

}  // namespace

uint32_t measure_agile_event(const uint8_t* event, uint32_t event_room, const uint8_t* first, uint32_t first_room) {
  const uint32_t algorithms = spec_id_algorithms(first, first_room);
  if (algorithms == 0 || event_room < pcr_event2_digests) return 0;
  if (read32(event + pcr_event2_digest_count) != algorithms) return 0;

  const uint8_t* digest_sizes = first + spec_id_digest_sizes;
  uint32_t cursor = pcr_event2_digests;
  for (uint32_t digest = 0; digest < algorithms; digest++) {
    if (event_room - cursor < algorithm_id_bytes) return 0;
    const uint16_t id = read16(event + cursor);
    cursor += algorithm_id_bytes;
    uint32_t entry = 0;
    while (entry < algorithms && read16(digest_sizes + entry * digest_size_entry_bytes) != id) entry++;
    if (entry == algorithms) return 0;
    const uint32_t digest_bytes = read16(digest_sizes + entry * digest_size_entry_bytes + 2);
    if (event_room - cursor < digest_bytes) return 0;
    cursor += digest_bytes;
  }

  if (event_room - cursor < event_size_bytes) return 0;
  const uint32_t data_bytes = read32(event + cursor);
  if (read32(event + pcr_event_type) == 0 && data_bytes == 0) return 0;
  // An event running past what may be read cannot be measured.
  if (data_bytes > event_room - cursor - event_size_bytes) return 0;
  return cursor + event_size_bytes + data_bytes;
}

uint32_t agile_event_size(const void* event, const void* first) {
  const auto event_address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event));
  const auto first_address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(first));
  return measure_agile_event(static_cast<const uint8_t*>(event), room_from(event_address),
                             static_cast<const uint8_t*>(first), room_from(first_address));
}

bool measure_event_log(const uint8_t* log, uint32_t room, uint32_t last_offset, uint8_t format, uint32_t* log_length) {
  if (last_offset > room) return false;
  const uint8_t* last = log + last_offset;
  const uint32_t last_room = room - last_offset;
  uint32_t last_bytes = 0;
  if (format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2) {
    if (last_room >= pcr_event_header_bytes && read32(last + pcr_event_size) <= last_room - pcr_event_header_bytes)
      last_bytes = pcr_event_header_bytes + read32(last + pcr_event_size);
  } else {
    last_bytes = measure_agile_event(last, last_room, log, room);
  }
  *log_length = last_offset + last_bytes;
  return true;
}

uint32_t measure_final_events(const uint8_t* table, uint32_t table_room, const uint8_t* first, uint32_t first_room) {
  if (table_room < final_events_first) return 0;
  const uint64_t number =
      uint64_t{read32(table + final_events_count)} | uint64_t{read32(table + final_events_count + 4)} << 32;
  if (number == 0) return 0;
  int32_t count = static_cast<int32_t>(static_cast<uint32_t>(number));
  const uint8_t* events = table + final_events_first;
  const uint32_t events_room = table_room - final_events_first;
  uint32_t sum = 0;
  for (; count > 0; count--) {
    const uint32_t bytes = measure_agile_event(events + sum, events_room - sum, first, first_room);
    // Every later pass would measure the same event again.
    if (bytes == 0) break;
    sum += bytes;
  }
  return sum;
}

void save_tpm_event_log() {
  EFI_BOOT_SERVICES* services = boot_services();
  EFI_TCG2_PROTOCOL* tcg2 = locate_tcg2(services);
  if (tcg2 == nullptr) return;
  event_log log;
  if (!get_event_log(tcg2, &log)) return;

  const uint8_t* location = at_address(log.location);
  const uint32_t room = room_from(log.location);
  uint32_t log_length = 0;
  if (log.last_entry != 0) {
    // A last entry below the log's start, or too far past it, leaves no
    // log that could be copied.
    if (log.last_entry < log.location) return;
    if (!measure_event_log(location, room, log.last_entry - log.location, log.format, &log_length)) return;
  }

  void* table = nullptr;
  if (services->AllocatePool(EfiACPIReclaimMemory, log_length + tpm_log_table_overhead, &table) != EFI_SUCCESS) {
    stub_print(STUB_LEVEL_ERROR "ERROR: Unable to allocate memory for event log\n");
    return;
  }

  uint32_t final_events_size = 0;
  if (log.format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) {
    const void* final_events = find_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID);
    if (final_events != nullptr) {
      const auto final_address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(final_events));
      final_events_size =
          measure_final_events(static_cast<const uint8_t*>(final_events), room_from(final_address), location, room);
    }
  }

  auto* bytes = static_cast<uint8_t*>(table);
  __builtin_memset(bytes, 0, log_length + tpm_log_table_overhead);
  write32(bytes + tpm_log_length_offset, log_length);
  write32(bytes + tpm_log_final_events_offset, final_events_size);
  bytes[tpm_log_format_offset] = log.format;
  __builtin_memcpy(bytes + tpm_log_bytes_offset, location, log_length);

  if (services->InstallConfigurationTable(&tpm_log_table_guid, table) != EFI_SUCCESS) services->FreePool(table);
}
