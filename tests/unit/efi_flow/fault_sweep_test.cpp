// Every firmware call of a whole boot, failed in turn, on a boot whose
// first key serves and on one that retries after a stale key: each run ends
// in a status or in the boot core.  Before any ExitBootServices call a
// failure leaves allocated only what the boot flow keeps; from that call
// on, whatever it answered, nothing but GetMemoryMap and ExitBootServices
// is called, so nothing is printed or released.

#include <gtest/gtest.h>

#include <libfdt.h>

#include <cstdio>
#include <vector>

#include "efi/settings.h"
#include "fake_firmware.h"
#include "flow_services.h"
#include "flow_support.h"

namespace {

std::vector<uint8_t> tree_bytes;

void arrange_boot(bool stale_key) {
  reset_stub();
  reset_services();
  if (stale_key) fake_set_hook(fake_service::ExitBootServices, stale_key_once);
  services.initrd_bytes = 0x2000;
  services.display_created = true;
  static int gop_dummy;
  fake_install_protocol(fake_create_handle(), EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &gop_dummy);
  tree_bytes.assign(0x400, 0);
  fdt_create_empty_tree(tree_bytes.data(), tree_bytes.size());
  fake_add_config_table(EFI_DTB_TABLE_GUID, tree_bytes.data());
  fake_map_region(0x7f000000, 16, EfiRuntimeServicesData, EFI_MEMORY_RUNTIME);
  fake_set_load_options(u"console=ttyAMA0 efi=debug");
}

bool is_installed(EFI_PHYSICAL_ADDRESS address) {
  void* p = reinterpret_cast<void*>(static_cast<uintptr_t>(address));
  return fake_config_table(processor_mode_table_guid) == p || fake_config_table(memreserve_config_guid) == p ||
         fake_config_table(display_info_table_guid) == p;
}

class EfiFaultSweep : public ::testing::TestWithParam<bool> {};

TEST_P(EfiFaultSweep, EveryCallFailsInTurn) {
  const bool stale_key = GetParam();
  arrange_boot(stale_key);
  ASSERT_EQ(run_image_entry(), EFI_SUCCESS);
  ASSERT_TRUE(boot_core.entered);
  std::vector<uint32_t> calls(static_cast<uint32_t>(fake_service::count));
  for (uint32_t s = 0; s < calls.size(); s++) calls[s] = fake_call_count(static_cast<fake_service>(s));
  const size_t survivors = fake_live_allocations().size();

  uint32_t runs = 0, booted = 0, after_exit = 0;
  for (uint32_t s = 0; s < calls.size(); s++) {
    for (uint32_t n = 1; n <= calls[s]; n++) {
      for (EFI_STATUS injected : {EFI_DEVICE_ERROR, EFI_INVALID_PARAMETER}) {
        arrange_boot(stale_key);
        fake_fail_call(static_cast<fake_service>(s), n, injected);
        const EFI_STATUS status = run_image_entry();
        runs++;
        char where[64];
        snprintf(where, sizeof where, "service %u call %u status %x", s, n, static_cast<unsigned>(injected));
        EXPECT_EQ(fake_pointer_shift, 0) << where;
        // A release the firmware refused leaves its block behind.
        const bool refused_release = static_cast<fake_service>(s) == fake_service::FreePool ||
                                     static_cast<fake_service>(s) == fake_service::FreePages;
        if (boot_core.entered) {
          booted++;
          EXPECT_TRUE(boot_core.boot_services_exited) << where;
          EXPECT_EQ(fake_calls_after_exit(), 0u) << where;
          EXPECT_EQ(fake_calls_after_exit_call(), 0u) << where;
          // A missing optional table may leave fewer survivors, never more.
          EXPECT_LE(fake_live_allocations().size(), survivors + (refused_release ? 1 : 0)) << where;
          continue;
        }
        EXPECT_TRUE(EFI_ERROR(status)) << where;
        EXPECT_FALSE(fake_boot_services_exited()) << where;
        EXPECT_EQ(fake_calls_after_exit_call(), 0u) << where;
        if (fake_call_count(fake_service::ExitBootServices) != 0) {
          after_exit++;
          EXPECT_EQ(status, EFI_LOAD_ERROR) << where;
          EXPECT_EQ(console_lines().back(), "Exiting boot services...") << where;
          continue;
        }
        uint32_t unexplained = 0;
        for (const fake_allocation& a : fake_live_allocations()) {
          // The memory-reservation header whose installation failed stays,
          // as the boot flow leaves it; everything else must be an installed table.
          const bool uninstalled_memreserve = a.pool && a.bytes == 16 && !is_installed(a.address) &&
                                              fake_config_table(processor_mode_table_guid) != nullptr;
          if (!is_installed(a.address) && !uninstalled_memreserve) unexplained++;
        }
        EXPECT_LE(unexplained, refused_release ? 1u : 0u) << where;
      }
    }
  }
  RecordProperty("runs", static_cast<int>(runs));
  EXPECT_GT(runs, 40u);
  EXPECT_GT(booted, 0u);
  EXPECT_GT(after_exit, 0u);
}

INSTANTIATE_TEST_SUITE_P(Keys, EfiFaultSweep, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& test) {
                           return std::string(test.param ? "StaleKeyOnce" : "FirstKeyServes");
                         });

}  // namespace
