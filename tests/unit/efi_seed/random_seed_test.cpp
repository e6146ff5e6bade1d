// The random seed table: fresh bytes, carry-over of an earlier seed, wiping
// and the failure rows.

#include "efi/random_seed.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "efi/settings.h"
#include "fake_firmware.h"
#include "fake_rng.h"
#include "fetch_random_bytes.h"

namespace {

// Runs refresh_seed_table and fetch_random_bytes against fake firmware and checks the status, the
// table installed under seed_table_guid, the generator calls and the console text. The fixture
// resets the fakes before each test and can plant an earlier seed table whose bytes it remembers
// for later comparison. Wiping can only be seen while memory is still live, so a FreePool hook
// records what it finds in the global watch, and the tests read that after the call. Two
// parameterized suites cover the lengths of an earlier seed and the failure rows; the remaining
// tests take single cases.
constexpr char allocation_warning[] = "EFI stub: WARNING: Failed to allocate memory for RNG seed.\r\n";
constexpr char obtain_warning[] = "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\r\n";
// Unlike the two texts above, this one is expected without a line end. It comes last wherever both
// warnings appear, so the comparison covers the exact end of the console text.
constexpr char retain_warning[] = "EFI stub: WARNING: Retaining bootloader-supplied seed only";

// Builds the value from single bytes, so the address needs no alignment. The top byte is widened
// to uint32_t before its shift: as a promoted int, a byte of 0x80 or more shifted by 24 would not
// fit, and the huge_claim row has 0xff there.
uint32_t read_le32(const uint8_t* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24;
}

// An earlier stage's table in the fake's pool: a length word and a seed
// of seed_bytes bytes (the length word may claim anything).
struct earlier_table {
  // Belongs to the fake's pool, not to this struct; after a carry-over it points at freed memory
  // and must be looked up with fake_find_allocation before it is read.
  uint8_t* address = nullptr;
  uint32_t claimed_length = 0;
  // A copy held outside the pool, so the expected bytes survive the wipe and the free of the table
  // itself.
  std::vector<uint8_t> seed;
};

// What FreePool saw of the earlier table and of the new record just before
// they went back to the firmware.
struct wipe_watch {
  // Null means the test planted no earlier table, and the hook then skips that part.
  const uint8_t* earlier = nullptr;
  uint32_t earlier_bytes = 0;
  bool earlier_wiped_when_freed = false;
  uint32_t earlier_length_word = 0;
  bool record_wiped_when_freed = false;
  uint32_t acpi_frees = 0;
};
// Global because the hook is a plain function that receives only a uint32_t. SetUp clears it, or
// pointers from one test would reach the next.
wipe_watch watch;

// True for a count of 0.
bool all_zero(const uint8_t* bytes, uint64_t count) {
  for (uint64_t i = 0; i < count; i++)
    if (bytes[i] != 0) return false;
  return true;
}

// Runs as FreePool begins, while the memory is still live.  It cannot see
// the argument, so it inspects every candidate still allocated.
void inspect_before_free(uint32_t) {
  // The lookup keeps the hook from reading the earlier table once it is gone. Results are
  // overwritten on each FreePool while the table lives, so the last values kept are those from the
  // free that released it.
  if (watch.earlier != nullptr && fake_find_allocation(watch.earlier) != nullptr) {
    watch.earlier_wiped_when_freed = all_zero(watch.earlier + seed_bytes_offset, watch.earlier_bytes);
    watch.earlier_length_word = read_le32(watch.earlier);
  }
  for (const auto& allocation : fake_live_allocations()) {
    if (allocation.type != EfiACPIReclaimMemory) continue;
    const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(allocation.address));
    if (bytes == watch.earlier) continue;
    // Counts live records seen at a FreePool, not records proven to be freed. When the earlier
    // table is released after a success, the new record is still live and is counted here too,
    // unwiped; that is why only the failure rows, where the earlier table stays, use these two
    // fields.
    watch.acpi_frees++;
    watch.record_wiped_when_freed = all_zero(bytes, allocation.bytes);
  }
}

class EfiSeed : public testing::Test {
 protected:
  void SetUp() override {
    fake_firmware_reset();
    print_level_limit = default_print_level_limit;
    watch = {};
  }

  // An earlier table in boot-services pool (what a boot loader would use).
  earlier_table add_earlier(uint32_t claimed_length, uint32_t seed_bytes) {
    // Takes one AllocatePool call of its own, which tests that count calls or inject faults must
    // allow for. claimed_length and seed_bytes are separate so that the length word can promise
    // more than the memory holds.
    earlier_table table;
    table.claimed_length = claimed_length;
    void* memory = nullptr;
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and this method
    // must return the table.
    EXPECT_EQ(fake_boot_services()->AllocatePool(EfiACPIReclaimMemory, seed_bytes_offset + seed_bytes, &memory),
              EFI_SUCCESS);
    table.address = static_cast<uint8_t*>(memory);
    // Low byte first: 513 is 0x201 and is stored as 01 02 00 00.
    for (uint32_t i = 0; i < 4; i++) table.address[i] = static_cast<uint8_t>(claimed_length >> (8 * i));
    for (uint32_t i = 0; i < seed_bytes; i++) {
      // Starts 0x80, 0x87, 0x8e and so on, cut to a byte. The first byte is never zero, so a seed
      // of any length in use here fails the all_zero check unless it was really wiped.
      table.seed.push_back(static_cast<uint8_t>(0x80 + i * 7));
      table.address[seed_bytes_offset + i] = table.seed.back();
    }
    fake_add_config_table(seed_table_guid, table.address);
    watch.earlier = table.address;
    watch.earlier_bytes = seed_bytes;
    return table;
  }

  // Counts by memory type, so an earlier table from add_earlier and a record left behind by
  // refresh_seed_table both show up.
  static uint32_t live_acpi_pools() {
    uint32_t count = 0;
    for (const auto& allocation : fake_live_allocations())
      count += allocation.pool && allocation.type == EfiACPIReclaimMemory ? 1 : 0;
    return count;
  }

  static bool earlier_intact(const earlier_table& table) {
    // Must come before the reads below, which would otherwise touch freed memory.
    if (fake_find_allocation(table.address) == nullptr) return false;
    return read_le32(table.address) == table.claimed_length &&
           memcmp(table.address + seed_bytes_offset, table.seed.data(), table.seed.size()) == 0;
  }
};

// ---- Success and carry-over -------------------------------------------------

TEST_F(EfiSeed, FreshSeedWithoutEarlierTable) {
  fake_rng* rng = fake_add_rng();
  // Taken before the refresh, to learn which bytes the generator will hand out next. Peeking is
  // not recorded as a call: the test still finds exactly one in rng->calls.
  std::vector<uint8_t> fresh = fake_rng_peek(rng, 32);
  ASSERT_EQ(refresh_seed_table(), EFI_SUCCESS);

  auto* record = static_cast<uint8_t*>(fake_config_table(seed_table_guid));
  ASSERT_NE(record, nullptr);
  const fake_allocation* allocation = fake_find_allocation(record);
  ASSERT_NE(allocation, nullptr);
  EXPECT_TRUE(allocation->pool);
  EXPECT_EQ(allocation->type, EfiACPIReclaimMemory);
  // 4 bytes of length word plus 32 fresh bytes. The length word counts the seed alone, hence 32
  // below.
  EXPECT_EQ(allocation->bytes, 36u);
  EXPECT_EQ(read_le32(record), 32u);
  EXPECT_EQ(std::vector<uint8_t>(record + 4, record + 36), fresh);

  ASSERT_EQ(rng->calls.size(), 1u);
  EXPECT_EQ(rng->calls[0].algorithm, fake_rng_algorithm::raw);
  EXPECT_EQ(rng->calls[0].length, 32u);
  EXPECT_EQ(fake_call_count(fake_service::FreePool), 0u);
  EXPECT_EQ(fake_console_text(), "");
}

// One earlier table and whether its seed should end up behind the fresh bytes.
struct carry_case {
  const char* name;
  uint32_t claimed_length;
  uint32_t seed_bytes;  // bytes actually behind the length word
  bool carried;
};

// Found by GoogleTest through the argument's namespace; failures then show the row's name instead
// of the struct's raw bytes.
void PrintTo(const carry_case& c, std::ostream* out) { *out << c.name; }

// The rows sit on both sides of the limit: 512 bytes are carried and 513 are not. A length of 0
// leaves nothing to carry, and such a table is left alone like an oversized one.
const carry_case carry_cases[] = {
    {"one_byte", 1, 1, true},
    {"thirty_two", 32, 32, true},
    {"limit", 512, 512, true},
    {"just_above_limit", 513, 513, false},
    {"zero", 0, 0, false},
    // A length far beyond the memory behind it must not be read.
    {"huge_claim", 0xffffffffu, 16, false},
};

class EfiSeedCarry : public EfiSeed, public testing::WithParamInterface<carry_case> {};

TEST_P(EfiSeedCarry, EarlierSeed) {
  const carry_case& c = GetParam();
  fake_rng* rng = fake_add_rng();
  std::vector<uint8_t> fresh = fake_rng_peek(rng, 32);
  earlier_table earlier = add_earlier(c.claimed_length, c.seed_bytes);
  // Set after add_earlier, so watch already knows the earlier table when the hook first runs.
  fake_set_hook(fake_service::FreePool, inspect_before_free);

  ASSERT_EQ(refresh_seed_table(), EFI_SUCCESS);
  auto* record = static_cast<uint8_t*>(fake_config_table(seed_table_guid));
  ASSERT_NE(record, nullptr);
  ASSERT_NE(record, earlier.address) << "the new record replaces the earlier one under the GUID";
  // Extra bytes expected in the record. With 512 carried, the allocation is 36 + 512 = 548 bytes
  // and the length word says 544; an uncarried row gives 36 and 32.
  uint32_t carried = c.carried ? c.claimed_length : 0;
  EXPECT_EQ(fake_find_allocation(record)->bytes, 36u + carried);
  EXPECT_EQ(read_le32(record), 32u + carried);
  EXPECT_EQ(std::vector<uint8_t>(record + 4, record + 36), fresh);

  if (c.carried) {
    // Order matters: the fresh bytes take offsets 4 to 35 and the earlier seed follows from 36.
    EXPECT_EQ(std::vector<uint8_t>(record + 36, record + 36 + carried), earlier.seed);
    EXPECT_EQ(fake_find_allocation(earlier.address), nullptr) << "freed";
    // Read from watch because the memory is already back with the firmware by now.
    EXPECT_TRUE(watch.earlier_wiped_when_freed);
    EXPECT_EQ(watch.earlier_length_word, c.claimed_length) << "the length word stays";
  } else {
    // The table is no longer the one under the GUID, yet its memory must still be live and
    // unchanged.
    EXPECT_TRUE(earlier_intact(earlier)) << "neither wiped nor freed";
    EXPECT_EQ(fake_call_count(fake_service::FreePool), 0u);
  }
  EXPECT_EQ(fake_console_text(), "");
}

// The row names become part of the test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Lengths, EfiSeedCarry, testing::ValuesIn(carry_cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(EfiSeed, RawUnsupportedRetriesOnceWithDefault) {
  fake_rng* rng = fake_add_rng();
  // EFI_UNSUPPORTED is the one raw status in these tests that leads to a second call; the failure
  // rows show that other errors end the attempt.
  rng->raw_status = EFI_UNSUPPORTED;
  ASSERT_EQ(refresh_seed_table(), EFI_SUCCESS);
  ASSERT_EQ(rng->calls.size(), 2u);
  EXPECT_EQ(rng->calls[0].algorithm, fake_rng_algorithm::raw);
  EXPECT_EQ(rng->calls[1].algorithm, fake_rng_algorithm::default_algorithm);
  EXPECT_EQ(rng->calls[1].length, 32u);
  EXPECT_NE(fake_config_table(seed_table_guid), nullptr);
}

// ---- Failures -----------------------------------------------------------------

TEST_F(EfiSeed, NoProtocolIsSilent) {
  // No generator is added, so the protocol lookup fails. The missing protocol is reported by
  // status alone, without even the retain warning, although an earlier table exists.
  earlier_table earlier = add_earlier(16, 16);
  EXPECT_EQ(refresh_seed_table(), EFI_NOT_FOUND);
  EXPECT_EQ(fake_console_text(), "");
  EXPECT_EQ(fake_call_count(fake_service::AllocatePool), 1u) << "only the test's own table";
  EXPECT_EQ(fake_config_table(seed_table_guid), earlier.address);
  EXPECT_TRUE(earlier_intact(earlier));
}

// One way for the refresh to fail, with the state expected afterwards.
struct failure_case {
  const char* name;
  bool with_earlier;
  EFI_STATUS raw_status;
  EFI_STATUS default_status;
  fake_service failing_service;  // fake_service::count: none
  EFI_STATUS expected;
  uint32_t rng_calls;
  // Selects the warning, obtain or allocation, and whether the hook must have seen a wiped record.
  bool record_allocated;
};

void PrintTo(const failure_case& c, std::ostream* out) { *out << c.name; }

// Marks rows without an injected service fault. The test never hands it to the fake: it is swapped
// for AllocatePool when counting and skipped when setting the fault.
constexpr fake_service no_fault = fake_service::count;

// In raw_fails_no_retry the default algorithm would succeed, so a wrong retry would show as
// EFI_SUCCESS and two calls. The installation rows expect the obtain warning too, although the
// generator delivered its bytes.
const failure_case failure_cases[] = {
    {"allocation", false, EFI_SUCCESS, EFI_SUCCESS, fake_service::AllocatePool, EFI_OUT_OF_RESOURCES, 0, false},
    {"allocation_with_earlier", true, EFI_SUCCESS, EFI_SUCCESS, fake_service::AllocatePool, EFI_OUT_OF_RESOURCES, 0,
     false},
    {"raw_fails_no_retry", false, EFI_DEVICE_ERROR, EFI_SUCCESS, no_fault, EFI_DEVICE_ERROR, 1, true},
    {"raw_fails_with_earlier", true, EFI_NOT_READY, EFI_SUCCESS, no_fault, EFI_NOT_READY, 1, true},
    {"default_fails_after_raw_unsupported", true, EFI_UNSUPPORTED, EFI_DEVICE_ERROR, no_fault, EFI_DEVICE_ERROR, 2,
     true},
    {"installation", false, EFI_SUCCESS, EFI_SUCCESS, fake_service::InstallConfigurationTable, EFI_OUT_OF_RESOURCES, 1,
     true},
    {"installation_with_earlier", true, EFI_SUCCESS, EFI_SUCCESS, fake_service::InstallConfigurationTable,
     EFI_OUT_OF_RESOURCES, 1, true},
};

class EfiSeedFailure : public EfiSeed, public testing::WithParamInterface<failure_case> {};

TEST_P(EfiSeedFailure, KeepsEarlierAndWipesRecord) {
  const failure_case& c = GetParam();
  fake_rng* rng = fake_add_rng();
  rng->raw_status = c.raw_status;
  rng->default_status = c.default_status;
  earlier_table earlier;
  if (c.with_earlier) earlier = add_earlier(64, 64);
  // The test's own table took the first allocation.
  uint32_t first_call = fake_call_count(c.failing_service == no_fault ? fake_service::AllocatePool : c.failing_service);
  // The fault is placed one past the calls already made. With an earlier table AllocatePool stands
  // at 1, so call 2 fails; without one, call 1 fails.
  if (c.failing_service != no_fault) fake_fail_call(c.failing_service, first_call + 1, EFI_OUT_OF_RESOURCES);
  fake_set_hook(fake_service::FreePool, inspect_before_free);

  EXPECT_EQ(refresh_seed_table(), c.expected);
  EXPECT_EQ(rng->calls.size(), c.rng_calls);
  std::string expected_text = c.record_allocated ? obtain_warning : allocation_warning;
  // Added for any earlier table, whichever step failed.
  if (c.with_earlier) expected_text += retain_warning;
  EXPECT_EQ(fake_console_text(), expected_text);

  // A leaked record would raise this count, and a wrongly freed earlier table would lower it.
  EXPECT_EQ(live_acpi_pools(), c.with_earlier ? 1u : 0u) << "only the earlier table stays";
  if (c.record_allocated) {
    // The earlier table is not freed in these rows, so one sighting means one FreePool while the
    // record was live.
    EXPECT_EQ(watch.acpi_frees, 1u);
    EXPECT_TRUE(watch.record_wiped_when_freed);
  }
  if (c.with_earlier) {
    EXPECT_EQ(fake_config_table(seed_table_guid), earlier.address);
    EXPECT_TRUE(earlier_intact(earlier));
  } else {
    EXPECT_EQ(fake_config_table(seed_table_guid), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, EfiSeedFailure, testing::ValuesIn(failure_cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(EfiSeed, RetainWarningEvenForUncarriedEarlierTable) {
  fake_rng* rng = fake_add_rng();
  rng->raw_status = EFI_DEVICE_ERROR;
  // 600 bytes lie above the 512-byte limit, so this seed would not be carried over on success
  // either; the warning depends on the table being present, not on its length.
  earlier_table earlier = add_earlier(600, 600);
  EXPECT_EQ(refresh_seed_table(), EFI_DEVICE_ERROR);
  EXPECT_EQ(fake_console_text(), std::string(obtain_warning) + retain_warning);
  EXPECT_TRUE(earlier_intact(earlier));
}

TEST_F(EfiSeed, WarningsFollowPrintLevel) {
  fake_rng* rng = fake_add_rng();
  rng->raw_status = EFI_DEVICE_ERROR;
  add_earlier(8, 8);
  // A limit of 4 silences both warnings, while the status returned stays the same. SetUp puts the
  // default back for the next test.
  print_level_limit = 4;
  EXPECT_EQ(refresh_seed_table(), EFI_DEVICE_ERROR);
  EXPECT_EQ(fake_console_text(), "");
}

// ---- fetch_random_bytes ------------------------------------------------------------

TEST_F(EfiSeed, FetchWithoutProtocolLeavesBufferAlone) {
  uint8_t buffer[8];
  // A nonzero fill shows that the buffer was neither written nor cleared.
  memset(buffer, 0x5a, sizeof(buffer));
  EXPECT_EQ(fetch_random_bytes(sizeof(buffer), buffer), EFI_NOT_FOUND);
  for (uint8_t byte : buffer) EXPECT_EQ(byte, 0x5a);
  EXPECT_EQ(fake_console_text(), "");
}

TEST_F(EfiSeed, FetchUsesDefaultAlgorithm) {
  fake_rng* rng = fake_add_rng();
  // An odd length, to show that the count is passed on as given and not rounded to the 32 bytes
  // the seed table asks for.
  std::vector<uint8_t> expected = fake_rng_peek(rng, 5);
  uint8_t buffer[5] = {};
  EXPECT_EQ(fetch_random_bytes(sizeof(buffer), buffer), EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 5), expected);
  ASSERT_EQ(rng->calls.size(), 1u);
  // The first and only call uses the default algorithm; unlike refresh_seed_table, raw is not
  // tried first.
  EXPECT_EQ(rng->calls[0].algorithm, fake_rng_algorithm::default_algorithm);
  EXPECT_EQ(rng->calls[0].length, 5u);
}

TEST_F(EfiSeed, FetchPassesGetRngStatus) {
  fake_rng* rng = fake_add_rng();
  // Only the default algorithm is made to fail, since it is the one this function uses.
  rng->default_status = EFI_DEVICE_ERROR;
  uint8_t buffer[4] = {};
  EXPECT_EQ(fetch_random_bytes(sizeof(buffer), buffer), EFI_DEVICE_ERROR);
}

}  // namespace
