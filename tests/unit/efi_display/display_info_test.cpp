// The display information table: creation, removal and their failures.

#include "efi/display_info.h"

#include <gtest/gtest.h>
#include <string.h>

#include "efi/settings.h"
#include "fake_firmware.h"

namespace {

// Fixture for creating and dropping the display information table. The reset gives each test fresh
// call counts, which the failure tests rely on when they pick a call by its number.
class EfiDisplayInfo : public testing::Test {
 protected:
  void SetUp() override { fake_firmware_reset(); }
};

TEST_F(EfiDisplayInfo, CreatedRecordIsZeroedRuntimeDataAndInstalled) {
  display_info_record* record = create_display_info_table();
  ASSERT_NE(record, nullptr);
  // The configuration table must point at the returned record itself, so that later writes through
  // the pointer are seen by whoever looks up the GUID.
  EXPECT_EQ(fake_config_table(display_info_table_guid), record);

  const fake_allocation* allocation = fake_find_allocation(record);
  ASSERT_NE(allocation, nullptr);
  EXPECT_TRUE(allocation->pool);
  // Runtime services data stays reserved after ExitBootServices, whereas boot services memory may
  // be reused by then.
  EXPECT_EQ(allocation->type, EfiRuntimeServicesData);
  EXPECT_EQ(allocation->bytes, 64u);

  // The fake fills new pool with a pattern: every byte must have been
  // cleared.
  static const uint8_t zero[64] = {};
  EXPECT_EQ(memcmp(record, zero, sizeof(zero)), 0);
  EXPECT_EQ(fake_console_text(), "");
}

TEST_F(EfiDisplayInfo, GuidIsTheSharedOne) {
  // Spelled out in numbers instead of taken from the header, so a changed digit there fails here.
  // Readers find the table by this value alone.
  const EFI_GUID expected = {0xe03fc20a, 0x85dc, 0x406e, {0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};
  EXPECT_TRUE(efi_guid_equal(display_info_table_guid, expected));
}

TEST_F(EfiDisplayInfo, AllocationFailureLeavesNothing) {
  fake_fail_call(fake_service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(create_display_info_table(), nullptr);
  // Without a record, nothing may be announced to the firmware.
  EXPECT_EQ(fake_call_count(fake_service::InstallConfigurationTable), 0u);
  EXPECT_EQ(fake_config_table(display_info_table_guid), nullptr);
  EXPECT_EQ(fake_live_pool_count(), 0u);
}

TEST_F(EfiDisplayInfo, InstallationFailureFreesRecord) {
  fake_fail_call(fake_service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(create_display_info_table(), nullptr);
  EXPECT_EQ(fake_config_table(display_info_table_guid), nullptr);
  // The record was already allocated when the installation failed, so it has to be given back
  // before null is returned.
  EXPECT_EQ(fake_live_pool_count(), 0u);
  EXPECT_EQ(fake_console_text(), "");
}

TEST_F(EfiDisplayInfo, DropNullCallsNothing) {
  drop_display_info_table(nullptr);
  EXPECT_EQ(fake_call_count(fake_service::InstallConfigurationTable), 0u);
  EXPECT_EQ(fake_call_count(fake_service::FreePool), 0u);
}

TEST_F(EfiDisplayInfo, DropRemovesEntryAndFreesRecord) {
  // Stands for another owner's table: dropping ours must remove one entry by GUID and leave this
  // one in place.
  int other_table = 0;
  fake_add_config_table(EFI_DTB_TABLE_GUID, &other_table);
  display_info_record* record = create_display_info_table();
  ASSERT_NE(record, nullptr);
  drop_display_info_table(record);
  EXPECT_EQ(fake_config_table(display_info_table_guid), nullptr);
  EXPECT_EQ(fake_config_table(EFI_DTB_TABLE_GUID), &other_table);
  EXPECT_EQ(fake_system_table()->NumberOfTableEntries, 1u);
  EXPECT_EQ(fake_live_pool_count(), 0u);
}

TEST_F(EfiDisplayInfo, DropFreesRecordWhateverTheRemovalAnswers) {
  display_info_record* record = create_display_info_table();
  ASSERT_NE(record, nullptr);
  // The first call installed the record; the second is the removal made by
  // drop_display_info_table.
  fake_fail_call(fake_service::InstallConfigurationTable, 2, EFI_DEVICE_ERROR);
  drop_display_info_table(record);
  EXPECT_EQ(fake_call_count(fake_service::InstallConfigurationTable), 2u);
  // The record is freed even though the firmware refused the removal.
  EXPECT_EQ(fake_live_pool_count(), 0u);
}

}  // namespace
