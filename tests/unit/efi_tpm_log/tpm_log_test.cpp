// The measured-boot log table: choosing the format, measuring the log and
// the final events, the table's layout, the checks of the Spec ID event and
// the bounds kept against hostile sizes.

#include "efi/tpm_log.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "agile_event_size.h"
#include "efi/settings.h"
#include "event_log_builder.h"
#include "fake_firmware.h"
#include "fake_tcg2.h"

namespace {

// Feeds save_tpm_event_log hand-built logs through a fake TCG2 protocol and inspects the table it
// installs, the formats it asked for, and its allocations and console text. The fixture's offer
// methods register log addresses with the fake, and expect_table checks the whole layout of the
// result. Further tests call agile_event_size and measure_agile_event directly with damaged or
// cut-off events. The fake is given addresses into the tests' vectors, so those must stay alive
// and unresized until the call under test returns.
constexpr char allocation_message[] = "EFI stub: ERROR: Unable to allocate memory for event log\r\n";

// Copies instead of casting, because the fields read need not be aligned.
uint32_t read32(const uint8_t* at) {
  uint32_t value;
  memcpy(&value, at, 4);
  return value;
}

// A crypto-agile log and a final-events table, kept alive for the test.
struct agile_log {
  std::vector<uint8_t> bytes;
  // Where the last event starts, which is what the firmware reports as the last entry; the log's
  // end must be worked out by measuring that event.
  uint32_t last_offset = 0;
  uint32_t last_size = 0;
};

// The parts are 69, 79 and 105 bytes long, so last_offset is 148 and the whole log 253.
agile_log sample_agile_log() {
  agile_log log;
  log.bytes = spec_id_event({sha1, sha256});
  append(log.bytes, agile_event(0, 1, {sha1, sha256}, 7));
  log.last_offset = static_cast<uint32_t>(log.bytes.size());
  // The digests come in the reverse order of the Spec ID event, so measuring must find each size
  // by algorithm id and not by position.
  const std::vector<uint8_t> last = agile_event(7, 0x80000001u, {sha256, sha1}, 33);
  log.last_size = static_cast<uint32_t>(last.size());
  append(log.bytes, last);
  return log;
}

// The claimed number is independent of the events passed in, which lets tests announce more or
// fewer than follow. The events start at offset 16.
std::vector<uint8_t> final_events_table(uint64_t number, const std::vector<std::vector<uint8_t>>& events) {
  std::vector<uint8_t> table;
  put32(table, 1);
  put32(table, 0);
  put32(table, static_cast<uint32_t>(number));
  put32(table, static_cast<uint32_t>(number >> 32));
  for (const auto& e : events) append(table, e);
  return table;
}

class EfiTpmLog : public ::testing::Test {
 protected:
  // SetUp does not clear this. A test that calls SetUp again must set it to null or to a new fake
  // before offering a log, or offer would write to the one from before the reset.
  fake_tcg2* tcg2 = nullptr;

  void SetUp() override {
    fake_firmware_reset();
    print_level_limit = default_print_level_limit;
  }

  // Answers for this format only; the other one keeps the fake's default, which the tests treat as
  // no log.
  void offer(EFI_TCG2_EVENT_LOG_FORMAT format, const void* location, const void* last_entry) {
    if (tcg2 == nullptr) tcg2 = fake_add_tcg2();
    tcg2->answers[format] = {EFI_SUCCESS, fake_address_of(location), fake_address_of(last_entry)};
  }

  void offer_agile(const agile_log& log) {
    offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log.bytes.data(), log.bytes.data() + log.last_offset);
  }

  static const uint8_t* table() { return static_cast<const uint8_t*>(fake_config_table(tpm_log_table_guid)); }

  // Checks the installed table's layout and contents.
  static void expect_table(uint32_t log_length, uint32_t final_size, uint8_t format, const uint8_t* log) {
    // The assertions return from this helper alone, so the calling test goes on after a failure
    // here.
    const uint8_t* t = table();
    ASSERT_NE(t, nullptr);
    const fake_allocation* pool = fake_find_allocation(t);
    ASSERT_NE(pool, nullptr);
    EXPECT_TRUE(pool->pool);
    EXPECT_EQ(pool->type, EfiACPIReclaimMemory);
    // The 12 bytes beyond the log cover the fields in front of it and the three zero bytes checked
    // behind it.
    EXPECT_EQ(pool->bytes, uint64_t{log_length} + 12);
    EXPECT_EQ(read32(t + tpm_log_length_offset), log_length);
    EXPECT_EQ(read32(t + tpm_log_final_events_offset), final_size);
    EXPECT_EQ(t[tpm_log_format_offset], format);
    // Skipped for an empty log, where callers may pass a null pointer that memcmp must not get.
    if (log_length != 0) { EXPECT_EQ(memcmp(t + tpm_log_bytes_offset, log, log_length), 0); }
    for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(t[tpm_log_bytes_offset + log_length + i], 0) << i;
  }
};

TEST_F(EfiTpmLog, NoProtocolNoTable) {
  save_tpm_event_log();
  EXPECT_EQ(fake_call_count(fake_service::LocateProtocol), 1u);
  EXPECT_EQ(fake_call_count(fake_service::AllocatePool), 0u);
  EXPECT_EQ(table(), nullptr);
  EXPECT_EQ(fake_console_text(), "");
}

TEST_F(EfiTpmLog, NoLogInEitherFormat) {
  tcg2 = fake_add_tcg2();
  save_tpm_event_log();
  // The crypto-agile format, 2, is asked for first, and the older format, 1, only when that yields
  // no log.
  EXPECT_EQ(tcg2->asked, (std::vector<EFI_TCG2_EVENT_LOG_FORMAT>{2, 1}));
  EXPECT_EQ(fake_call_count(fake_service::AllocatePool), 0u);
  EXPECT_EQ(table(), nullptr);

  // Success with location 0 counts as no log.
  SetUp();
  tcg2 = fake_add_tcg2();
  tcg2->answers[2] = {EFI_SUCCESS, 0, 0};
  tcg2->answers[1] = {EFI_SUCCESS, 0, 0};
  save_tpm_event_log();
  EXPECT_EQ(tcg2->asked, (std::vector<EFI_TCG2_EVENT_LOG_FORMAT>{2, 1}));
  EXPECT_EQ(table(), nullptr);
  EXPECT_EQ(fake_console_text(), "");
}

TEST_F(EfiTpmLog, CryptoAgileLogWithFinalEvents) {
  const agile_log log = sample_agile_log();
  const std::vector<uint8_t> first = agile_event(1, 5, {sha1, sha256}, 10);
  const std::vector<uint8_t> second = agile_event(2, 6, {sha256, sha1}, 0);
  // The events measure 82 and 72 bytes, so the table must report 154. Only this sum is recorded:
  // the copied bytes are those of the log alone.
  const std::vector<uint8_t> finals = final_events_table(2, {first, second});
  fake_add_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, const_cast<uint8_t*>(finals.data()));
  offer_agile(log);

  save_tpm_event_log();

  // A usable crypto-agile log ends the search, so format 1 is not asked for.
  EXPECT_EQ(tcg2->asked, std::vector<EFI_TCG2_EVENT_LOG_FORMAT>{2});
  expect_table(log.last_offset + log.last_size, static_cast<uint32_t>(first.size() + second.size()), 2,
               log.bytes.data());
  EXPECT_EQ(log.last_offset + log.last_size, log.bytes.size());
  EXPECT_EQ(fake_call_count(fake_service::InstallConfigurationTable), 1u);
  EXPECT_EQ(fake_console_text(), "");
}

// The filler before the last entry holds no well-formed events, so the length comes out right only
// if measuring starts at the last entry: 0x1000 + 32 + 10.
TEST_F(EfiTpmLog, Tcg12LogWhenTheAgileOneFails) {
  std::vector<uint8_t> log(0x1000, 0x11);
  append(log, pcr_event(4, 0xd, 10));
  // Present on purpose: with the older format the final events size must stay 0 even though the
  // firmware offers this table.
  const std::vector<uint8_t> finals = final_events_table(1, {agile_event(1, 5, {sha1}, 10)});
  fake_add_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, const_cast<uint8_t*>(finals.data()));
  offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, log.data(), log.data() + 0x1000);

  save_tpm_event_log();

  EXPECT_EQ(tcg2->asked, (std::vector<EFI_TCG2_EVENT_LOG_FORMAT>{2, 1}));
  expect_table(0x1000 + 42, 0, 1, log.data());
}

TEST_F(EfiTpmLog, LastEntryZeroGivesAnEmptyLog) {
  // A null last entry means the log exists but holds no events. A table with log length 0 is still
  // installed in both formats.
  for (EFI_TCG2_EVENT_LOG_FORMAT format : {EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2}) {
    SetUp();
    tcg2 = nullptr;
    const agile_log log = sample_agile_log();
    const std::vector<uint8_t> event = agile_event(1, 5, {sha1, sha256}, 3);
    const std::vector<uint8_t> finals = final_events_table(1, {event});
    fake_add_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, const_cast<uint8_t*>(finals.data()));
    offer(format, log.bytes.data(), nullptr);
    save_tpm_event_log();
    // The final events are still measured for the crypto-agile format.
    expect_table(0, format == 2 ? static_cast<uint32_t>(event.size()) : 0, static_cast<uint8_t>(format), nullptr);
  }
}

// One final events table and which of its events should be counted.
struct final_events_case {
  const char* what;
  // Written as 64 bits. The rows show that only the low word counts, and that a low word of 0 or
  // with its top bit set gives no events.
  uint64_t number;
  bool second_unmeasurable;
  bool table_present;
  bool expect_first_only;  // else expect all three, or 0 when expect_zero
  bool expect_zero;
};

TEST_F(EfiTpmLog, FinalEventsCounted) {
  const final_events_case cases[] = {
      {"three events", 3, false, true, false, false},
      {"the second measures 0", 3, true, true, true, false},
      {"no table", 3, false, false, false, true},
      {"no events", 0, false, true, false, true},
      {"low word 0", 0x100000000ull, false, true, false, true},
      {"low word with the top bit set", 0x80000003ull, false, true, false, true},
      {"count 1", 1, false, true, true, false},
  };
  for (const final_events_case& c : cases) {
    SetUp();
    tcg2 = nullptr;
    const agile_log log = sample_agile_log();
    const std::vector<uint8_t> a = agile_event(1, 5, {sha1, sha256}, 10);
    // With one digest where the log's Spec ID event lists two, the second event measures 0.
    const std::vector<uint8_t> b =
        c.second_unmeasurable ? agile_event(1, 5, {sha1}, 10) : agile_event(2, 5, {sha256, sha1}, 4);
    // Follows the unmeasurable event to show that counting stops there: the result must be 82, not
    // 82 + 73.
    const std::vector<uint8_t> z = agile_event(3, 5, {sha1, sha256}, 1);
    const std::vector<uint8_t> finals = final_events_table(c.number, {a, b, z});
    if (c.table_present) fake_add_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, const_cast<uint8_t*>(finals.data()));
    offer_agile(log);
    save_tpm_event_log();
    // For three good events this is 82 + 76 + 73 = 231.
    const uint32_t expected = c.expect_zero ? 0 : c.expect_first_only ? a.size() : a.size() + b.size() + z.size();
    ASSERT_NE(table(), nullptr) << c.what;
    EXPECT_EQ(read32(table() + tpm_log_final_events_offset), expected) << c.what;
  }
}

TEST_F(EfiTpmLog, UnmeasurableLastEventIsLeftOut) {
  agile_log log = sample_agile_log();
  // The digest count sits at offset 8 of an event, after the PCR index and the type. The log is
  // then cut at 148, where the last event begins, and the events before it are still saved.
  log.bytes[log.last_offset + 8] = 1;  // one digest where the Spec ID event lists two
  offer_agile(log);
  save_tpm_event_log();
  expect_table(log.last_offset, 0, 2, log.bytes.data());
}

TEST_F(EfiTpmLog, AllocationAndInstallFailures) {
  const agile_log log = sample_agile_log();
  offer_agile(log);
  // A failed allocation is the one failure here that prints, and installation must not be tried
  // after it.
  fake_fail_call(fake_service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  save_tpm_event_log();
  EXPECT_EQ(fake_console_text(), allocation_message);
  EXPECT_EQ(table(), nullptr);
  EXPECT_EQ(fake_call_count(fake_service::InstallConfigurationTable), 0u);

  SetUp();
  tcg2 = nullptr;
  offer_agile(log);
  // A failed installation stays silent, but the table's memory must go back to the pool; the check
  // for live allocations below would catch a leak.
  fake_fail_call(fake_service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES);
  save_tpm_event_log();
  EXPECT_EQ(fake_console_text(), "");
  EXPECT_EQ(table(), nullptr);
  EXPECT_EQ(fake_call_count(fake_service::FreePool), 1u);
  EXPECT_TRUE(fake_live_allocations().empty());
}

TEST_F(EfiTpmLog, InconsistentLogsInstallNothing) {
  // Each part offers a start and last entry that cannot belong together or cannot be used, and
  // expects no table at all, not even an empty one.
  const agile_log log = sample_agile_log();
  // The last entry lies below the log's start.
  offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log.bytes.data() + 8, log.bytes.data());
  save_tpm_event_log();
  EXPECT_EQ(table(), nullptr);
  EXPECT_EQ(fake_call_count(fake_service::AllocatePool), 0u);

  // The last entry lies further from the start than any log may reach.
  SetUp();
  tcg2 = nullptr;
  offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log.bytes.data(), log.bytes.data() + max_event_log_bytes + 1);
  save_tpm_event_log();
  EXPECT_EQ(table(), nullptr);

  // A log above 4 GiB cannot be read.
  SetUp();
  tcg2 = fake_add_tcg2();
  // Plain numbers, not real memory: the addresses must be refused before anything is read through
  // them.
  tcg2->answers[2] = {EFI_SUCCESS, 0x100000000ull, 0x100000040ull};
  save_tpm_event_log();
  EXPECT_EQ(table(), nullptr);
  EXPECT_EQ(fake_console_text(), "");
}

TEST_F(EfiTpmLog, Tcg12LastEventRunningPastTheBoundIsLeftOut) {
  std::vector<uint8_t> log = pcr_event(0, 3, 4);
  const uint32_t last = static_cast<uint32_t>(log.size());
  append(log, pcr_event(1, 1, 0));
  // Added to the 32 header bytes in 32 bits this wraps round to 16, which would look like a small,
  // valid event. The size has to be checked against the bound before it is added.
  const uint32_t huge = 0xfffffff0u;
  // Offset 28 is the data size field, after the PCR index, the type and the 20-byte digest. The
  // event is left out and the table keeps the 36 bytes before it.
  memcpy(log.data() + last + 28, &huge, 4);
  offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, log.data(), log.data() + last);
  save_tpm_event_log();
  expect_table(last, 0, 1, log.data());
}

// ---- agile_event_size ----

struct measure_case {
  const char* what;
  std::vector<uint8_t> first;
  std::vector<uint8_t> event;
  uint32_t expected;
};

// Takes the vector by value, so the caller's event stays unchanged and calls can be nested to
// patch several bytes.
std::vector<uint8_t> with_byte(std::vector<uint8_t> bytes, size_t at, uint8_t value) {
  bytes[at] = value;
  return bytes;
}

TEST_F(EfiTpmLog, AgileEventSize) {
  const std::vector<uint8_t> one = spec_id_event({sha256});
  const std::vector<uint8_t> three = spec_id_event({sha1, sha256, sha384});
  const std::vector<uint8_t> plain = agile_event(0, 1, {sha256}, 5);
  std::vector<uint8_t> many_algorithms;
  {
    std::vector<digest_algorithm> list;
    // The <= makes one entry more than max_digest_algorithms. The ids are distinct and the digests
    // one byte long, so the count alone is out of range.
    for (uint16_t i = 0; i <= max_digest_algorithms; i++) list.push_back({static_cast<uint16_t>(0x100 + i), 1});
    many_algorithms = spec_id_event(list);
  }
  // numberOfAlgorithms at 56 claims more entries than the event holds.
  std::vector<uint8_t> overlong = with_byte(spec_id_event({sha256}), 56, 4);

  // Expected sizes are written as sums: the 12-byte header, 2 bytes of id and the digest for each
  // algorithm, the 4-byte data size, then the data. Type 0 with size 0 is refused, while either
  // one being nonzero is enough to measure. In the last row offset 46 is the data size field, 12 +
  // 2 + 32, and patching its lowest and highest bytes makes it 0x7f0000ff.
  const measure_case cases[] = {
      {"one 32-byte digest and 5 data bytes", one, plain, 12 + 2 + 32 + 4 + 5},
      {"three digests in another order", three, agile_event(0, 1, {sha384, sha1, sha256}, 9),
       12 + 3 * 2 + 48 + 20 + 32 + 4 + 9},
      {"first event's PCR index 1", with_byte(one, 0, 1), plain, 0},
      {"first event's type not EV_NO_ACTION", with_byte(one, 4, 4), plain, 0},
      {"first event's digest not zero", with_byte(one, 27, 1), plain, 0},
      {"digest count 2 against 3 algorithms", three, agile_event(0, 1, {sha1, sha256}, 1), 0},
      {"algorithm missing from the sizes", one, agile_event(0, 1, {sha1}, 5), 0},
      {"type 0 and size 0", one, agile_event(0, 0, {sha256}, 0), 0},
      {"type 0 and size 1", one, agile_event(0, 0, {sha256}, 1), 12 + 2 + 32 + 4 + 1},
      {"type 1 and size 0", one, agile_event(0, 1, {sha256}, 0), 12 + 2 + 32 + 4},
      {"no algorithms", with_byte(one, 56, 0), agile_event(0, 1, {}, 1), 0},
      {"more algorithms than any TPM has", many_algorithms, plain, 0},
      {"algorithm list past the Spec ID event", overlong, agile_event(0, 1, {sha256, sha256, sha256, sha256}, 1), 0},
      {"data past the bound", one, with_byte(with_byte(plain, 46 + 3, 0x7f), 46, 0xff), 0},
  };
  for (const measure_case& c : cases) EXPECT_EQ(agile_event_size(c.event.data(), c.first.data()), c.expected) << c.what;

  // Any one byte of the signature differing refuses the log.
  for (size_t i = 0; i < 16; i++)
    EXPECT_EQ(agile_event_size(plain.data(), with_byte(one, 32 + i, one[32 + i] ^ 0x20).data()), 0u) << i;
}

TEST_F(EfiTpmLog, MeasuringStaysWithinTheRoom) {
  const std::vector<uint8_t> first = spec_id_event({sha1, sha256});
  const std::vector<uint8_t> event = agile_event(0, 1, {sha256, sha1}, 6);
  const uint32_t bytes = static_cast<uint32_t>(event.size());
  const uint32_t first_bytes = static_cast<uint32_t>(first.size());
  // An exact fit is accepted: 78 bytes of event and 69 of Spec ID event. Each shorter room, for
  // either of the two, must give 0 and not a partial size, so a cut at any field is covered.
  EXPECT_EQ(measure_agile_event(event.data(), bytes, first.data(), first_bytes), bytes);
  for (uint32_t room = 0; room < bytes; room++)
    EXPECT_EQ(measure_agile_event(event.data(), room, first.data(), first_bytes), 0u) << room;
  // The Spec ID event has its own room, checked separately while the event's room stays
  // sufficient.
  for (uint32_t room = 0; room < first_bytes; room++)
    EXPECT_EQ(measure_agile_event(event.data(), bytes, first.data(), room), 0u) << room;
}

TEST_F(EfiTpmLog, HugeFinalEventCountEndsAtTheFirstUnmeasurable) {
  const agile_log log = sample_agile_log();
  const std::vector<uint8_t> a = agile_event(1, 5, {sha1, sha256}, 10);
  // The largest count that still has its top bit clear, with only two events behind it. The second
  // has type 0 and size 0 and measures 0, which has to end the walk; going on would run past the
  // vector.
  const std::vector<uint8_t> finals = final_events_table(0x7fffffff, {a, agile_event(0, 0, {sha1, sha256}, 0)});
  fake_add_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, const_cast<uint8_t*>(finals.data()));
  offer_agile(log);
  save_tpm_event_log();
  ASSERT_NE(table(), nullptr);
  // Only the first event is counted, 82 bytes.
  EXPECT_EQ(read32(table() + tpm_log_final_events_offset), a.size());
}

}  // namespace
