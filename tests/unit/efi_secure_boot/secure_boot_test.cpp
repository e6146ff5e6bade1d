// The Secure Boot truth table over the fake firmware's variable store.

#include "efi/secure_boot.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "efi/settings.h"
#include "fake_firmware.h"

namespace {

constexpr uint32_t volatile_attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr uint32_t non_volatile_attributes = EFI_VARIABLE_NON_VOLATILE | volatile_attributes;

constexpr char enabled_message[] = "EFI stub: UEFI Secure Boot is enabled.\r\n";
constexpr char unknown_message[] = "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n";

struct variable_value {
  std::vector<uint8_t> data;
  uint32_t attributes = volatile_attributes;
  const EFI_GUID* vendor = nullptr;  // nullptr: the variable's own GUID
};

using maybe = std::optional<variable_value>;

variable_value bytes(std::vector<uint8_t> data) { return {std::move(data)}; }
variable_value mok(uint8_t value, uint32_t attributes) { return {{value}, attributes}; }

struct state_case {
  const char* name;
  maybe secure_boot;
  maybe setup_mode;
  maybe mok_state;
  // GetVariable calls that fail (1-based), with EFI_DEVICE_ERROR.
  std::vector<uint32_t> failing_reads;
  secure_boot_mode expected;
  uint32_t reads;
  const char* output;
};

void PrintTo(const state_case& c, std::ostream* out) { *out << c.name; }

const state_case state_cases[] = {
    {"no_secure_boot_variable", {}, bytes({1}), mok(1, volatile_attributes), {}, SB_STATE_OFF, 1, ""},
    {"secure_boot_under_other_vendor",
     variable_value{{1}, volatile_attributes, &mok_vendor_guid},
     {},
     {},
     {},
     SB_STATE_OFF,
     1,
     ""},
    {"secure_boot_read_fails", bytes({1}), {}, {}, {1}, SB_STATE_UNKNOWN, 1, unknown_message},
    {"secure_boot_two_bytes", bytes({1, 0}), {}, {}, {}, SB_STATE_UNKNOWN, 1, unknown_message},
    {"secure_boot_no_bytes", bytes({}), {}, {}, {}, SB_STATE_UNKNOWN, 1, unknown_message},
    {"secure_boot_zero", bytes({0}), {}, {}, {}, SB_STATE_OFF, 2, ""},
    {"secure_boot_zero_in_setup_mode", bytes({0}), bytes({1}), {}, {}, SB_STATE_OFF, 2, ""},
    {"setup_mode", bytes({1}), bytes({1}), {}, {}, SB_STATE_OFF, 2, ""},
    {"setup_mode_two_is_not_setup", bytes({1}), bytes({2}), {}, {}, SB_STATE_ON, 3, enabled_message},
    {"setup_mode_absent", bytes({1}), {}, {}, {}, SB_STATE_ON, 3, enabled_message},
    {"setup_mode_read_fails", bytes({1}), bytes({1}), {}, {2}, SB_STATE_ON, 3, enabled_message},
    {"setup_mode_two_bytes", bytes({1}), bytes({1, 0}), {}, {}, SB_STATE_ON, 3, enabled_message},
    {"any_nonzero_secure_boot_counts", bytes({0x80}), bytes({0}), {}, {}, SB_STATE_ON, 3, enabled_message},
    {"volatile_mok_switch", bytes({1}), bytes({0}), mok(1, volatile_attributes), {}, SB_STATE_OFF, 3, ""},
    {"volatile_mok_switch_without_setup_mode", bytes({1}), {}, mok(1, volatile_attributes), {}, SB_STATE_OFF, 3, ""},
    {"non_volatile_mok_switch",
     bytes({1}),
     bytes({0}),
     mok(1, non_volatile_attributes),
     {},
     SB_STATE_ON,
     3,
     enabled_message},
    {"mok_switch_zero", bytes({1}), bytes({0}), mok(0, volatile_attributes), {}, SB_STATE_ON, 3, enabled_message},
    {"mok_switch_two", bytes({1}), bytes({0}), mok(2, volatile_attributes), {}, SB_STATE_ON, 3, enabled_message},
    {"mok_switch_two_bytes",
     bytes({1}),
     bytes({0}),
     variable_value{{1, 0}, volatile_attributes},
     {},
     SB_STATE_ON,
     3,
     enabled_message},
    {"mok_switch_under_global_vendor",
     bytes({1}),
     bytes({0}),
     variable_value{{1}, volatile_attributes, &EFI_GLOBAL_VARIABLE},
     {},
     SB_STATE_ON,
     3,
     enabled_message},
    {"mok_read_fails", bytes({1}), bytes({0}), mok(1, volatile_attributes), {3}, SB_STATE_ON, 3, enabled_message},
};

class EfiSecureBoot : public testing::TestWithParam<state_case> {
 protected:
  void SetUp() override {
    fake_firmware_reset();
    print_level_limit = default_print_level_limit;
  }

  static void set(const char16_t* name, const EFI_GUID& own_vendor, const maybe& value) {
    if (!value) return;
    const EFI_GUID& vendor = value->vendor != nullptr ? *value->vendor : own_vendor;
    fake_set_variable(name, vendor, value->attributes, value->data.data(), static_cast<uint32_t>(value->data.size()));
  }
};

TEST_P(EfiSecureBoot, State) {
  const state_case& c = GetParam();
  set(u"SecureBoot", EFI_GLOBAL_VARIABLE, c.secure_boot);
  set(u"SetupMode", EFI_GLOBAL_VARIABLE, c.setup_mode);
  set(u"MokSBStateRT", mok_vendor_guid, c.mok_state);
  for (uint32_t nth : c.failing_reads) fake_fail_call(fake_service::GetVariable, nth, EFI_DEVICE_ERROR);

  EXPECT_EQ(secure_boot_state(), c.expected);
  EXPECT_EQ(fake_call_count(fake_service::GetVariable), c.reads);
  EXPECT_EQ(fake_console_text(), c.output);
}

INSTANTIATE_TEST_SUITE_P(Variables, EfiSecureBoot, testing::ValuesIn(state_cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(EfiSecureBootMessages, EnabledLineFollowsPrintLevel) {
  fake_firmware_reset();
  const uint8_t one = 1;
  fake_set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, volatile_attributes, &one, 1);
  print_level_limit = 4;
  EXPECT_EQ(secure_boot_state(), SB_STATE_ON);
  EXPECT_EQ(fake_console_text(), "");
  print_level_limit = default_print_level_limit;
}

TEST(EfiSecureBootMessages, ReadsNothingButVariables) {
  fake_firmware_reset();
  const uint8_t one = 1;
  fake_set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, volatile_attributes, &one, 1);
  EXPECT_EQ(secure_boot_state(), SB_STATE_ON);
  EXPECT_EQ(fake_call_count(fake_service::AllocatePool), 0u);
  EXPECT_EQ(fake_live_allocations().size(), 0u);
}

}  // namespace
