// The initial RAM disk from the vendor media device path: matching the
// path, the size query, the load into pages below the limit, and what each
// failure returns, prints and leaves allocated.

#include "efi/initrd.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "efi/settings.h"
#include "fake_firmware.h"
#include "fake_load_file2.h"

namespace {

constexpr uint32_t untouched = 0xdeadbeef;
constexpr char loaded_message[] = "EFI stub: Loaded initrd from KEVRA_EFI_INITRD_MEDIA_GUID device path\r\n";

std::vector<uint8_t> disk_of(uint32_t bytes) {
  std::vector<uint8_t> disk(bytes);
  for (uint32_t i = 0; i < bytes; i++) disk[i] = static_cast<uint8_t>(i * 7 + 3);
  return disk;
}

std::vector<uint8_t> initrd_path() { return fake_vendor_media_path(KEVRA_EFI_INITRD_MEDIA_GUID); }

class EfiInitrd : public ::testing::Test {
 protected:
  uint32_t address = untouched;
  uint32_t size = untouched;

  void SetUp() override {
    fake_firmware_reset();
    print_level_limit = default_print_level_limit;
  }

  EFI_STATUS load(uint32_t max = 0xffffffffu) { return load_initrd_from_media_path(&address, &size, max); }
};

TEST_F(EfiInitrd, DevicePathBytes) {
  EXPECT_EQ(std::vector<uint8_t>(initrd_media_device_path, initrd_media_device_path + initrd_media_device_path_bytes),
            initrd_path());
}

TEST_F(EfiInitrd, NullOutputsAskNothing) {
  fake_add_load_file_provider(initrd_path(), disk_of(100));
  EXPECT_EQ(load_initrd_from_media_path(nullptr, &size, ~0u), EFI_INVALID_PARAMETER);
  EXPECT_EQ(load_initrd_from_media_path(&address, nullptr, ~0u), EFI_INVALID_PARAMETER);
  EXPECT_EQ(size, untouched);
  EXPECT_EQ(address, untouched);
  EXPECT_EQ(fake_call_count(fake_service::LocateDevicePath), 0u);
}

TEST_F(EfiInitrd, LoadsTheDiskIntoPages) {
  const std::vector<uint8_t> disk = disk_of(5000);
  fake_load_file_provider* provider = fake_add_load_file_provider(initrd_path(), disk);
  ASSERT_EQ(load(), EFI_SUCCESS);

  EXPECT_EQ(size, 5000u);
  const fake_allocation* pages = fake_find_allocation(EFI_PHYSICAL_ADDRESS{address});
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(pages->address, address);
  EXPECT_EQ(pages->pages, 2u);
  EXPECT_EQ(pages->type, EfiLoaderData);
  EXPECT_FALSE(pages->pool);
  EXPECT_EQ(memcmp(reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), disk.data(), disk.size()), 0);
  EXPECT_EQ(fake_live_allocations().size(), 1u);
  EXPECT_EQ(fake_console_text(), loaded_message);

  // The size query passes no buffer and size 0; both calls get the rest of
  // the path after the matched vendor node: the end node.
  ASSERT_EQ(provider->calls.size(), 2u);
  const auto* end_node =
      reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(initrd_media_device_path + sizeof(VENDOR_DEVICE_PATH));
  EXPECT_EQ(provider->calls[0].buffer_size, 0u);
  EXPECT_EQ(provider->calls[0].buffer, nullptr);
  EXPECT_EQ(provider->calls[0].boot_policy, FALSE);
  EXPECT_EQ(provider->calls[0].file_path, end_node);
  EXPECT_EQ(provider->calls[1].buffer_size, 5000u);
  EXPECT_EQ(provider->calls[1].buffer, reinterpret_cast<void*>(static_cast<uintptr_t>(address)));
  EXPECT_EQ(provider->calls[1].boot_policy, FALSE);
  EXPECT_EQ(provider->calls[1].file_path, end_node);
}

struct path_case {
  const char* what;
  std::vector<uint8_t> path;
  bool offered;
};

TEST_F(EfiInitrd, MatchesOnlyTheVendorMediaPath) {
  const EFI_GUID other = {0x5568e427, 0x68fc, 0x4f3d, {0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x69}};
  std::vector<uint8_t> longer = initrd_path();
  // A file-path node behind the vendor node: the handle's path is longer
  // than the one asked for.
  longer.insert(longer.begin() + sizeof(VENDOR_DEVICE_PATH), {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 6, 0, 'a', 0});
  std::vector<uint8_t> other_type = initrd_path();
  other_type[0] = HARDWARE_DEVICE_PATH;
  const path_case cases[] = {
      {"the vendor node", initrd_path(), true},
      {"another vendor GUID", fake_vendor_media_path(other), false},
      {"a longer path", longer, false},
      {"another node type", other_type, false},
  };
  for (const path_case& c : cases) {
    SetUp();
    address = size = untouched;
    fake_add_load_file_provider(c.path, disk_of(300));
    EXPECT_EQ(load(), EFI_SUCCESS) << c.what;
    if (c.offered) {
      EXPECT_EQ(size, 300u) << c.what;
      EXPECT_NE(address, 0u) << c.what;
    } else {
      EXPECT_EQ(size, 0u) << c.what;
      EXPECT_EQ(address, 0u) << c.what;
      EXPECT_EQ(fake_console_text(), "") << c.what;
      EXPECT_TRUE(fake_live_allocations().empty()) << c.what;
    }
  }
}

TEST_F(EfiInitrd, PathWithoutLoadFile2IsNoDisk) {
  std::vector<uint8_t> path = initrd_path();
  fake_install_protocol(fake_create_handle(), EFI_DEVICE_PATH_PROTOCOL_GUID, path.data());
  EXPECT_EQ(load(), EFI_SUCCESS);
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(fake_console_text(), "");
}

TEST_F(EfiInitrd, PagesEndBelowTheLimit) {
  const uint32_t limit = static_cast<uint32_t>(fake_ram_base()) + 0x100000;
  fake_add_load_file_provider(initrd_path(), disk_of(0x3000));
  ASSERT_EQ(load(limit), EFI_SUCCESS);
  EXPECT_LE(uint64_t{address} + 0x3000, limit);
  EXPECT_GE(address, fake_ram_base());
}

// What the provider or the firmware does instead of serving the disk.
struct failure_case {
  const char* what;
  fake_service service;  // a service that fails on its first call, or count for none
  EFI_STATUS service_status;
  std::vector<std::pair<uint32_t, fake_load_file_step>> steps;
  EFI_STATUS expected;
  bool outputs_zeroed;  // else untouched
};

TEST_F(EfiInitrd, FailureRows) {
  constexpr uint32_t disk_bytes = 0x2800;
  const failure_case cases[] = {
      {"no handle carries the path", fake_service::LocateDevicePath, EFI_NOT_FOUND, {}, EFI_SUCCESS, true},
      {"LocateDevicePath fails", fake_service::LocateDevicePath, EFI_DEVICE_ERROR, {}, EFI_DEVICE_ERROR, false},
      {"HandleProtocol finds nothing", fake_service::HandleProtocol, EFI_NOT_FOUND, {}, EFI_SUCCESS, true},
      {"HandleProtocol unsupported", fake_service::HandleProtocol, EFI_UNSUPPORTED, {}, EFI_UNSUPPORTED, false},
      {"no pages below the limit", fake_service::AllocatePages, EFI_NOT_FOUND, {}, EFI_SUCCESS, true},
      {"out of pages", fake_service::AllocatePages, EFI_OUT_OF_RESOURCES, {}, EFI_OUT_OF_RESOURCES, false},
      {"size query answers success",
       fake_service::count,
       0,
       {{1, {EFI_SUCCESS, disk_bytes, false}}},
       EFI_LOAD_ERROR,
       false},
      {"size query fails", fake_service::count, 0, {{1, {EFI_DEVICE_ERROR, disk_bytes, false}}}, EFI_LOAD_ERROR, false},
      {"size query names no byte",
       fake_service::count,
       0,
       {{1, {EFI_BUFFER_TOO_SMALL, 0, false}}},
       EFI_LOAD_ERROR,
       false},
      {"size beyond 32-bit pages",
       fake_service::count,
       0,
       {{1, {EFI_BUFFER_TOO_SMALL, 0xfffff001u, false}}},
       EFI_OUT_OF_RESOURCES,
       false},
      {"load fails", fake_service::count, 0, {{2, {EFI_DEVICE_ERROR, disk_bytes, false}}}, EFI_LOAD_ERROR, false},
      {"disk grew after the query",
       fake_service::count,
       0,
       {{2, {EFI_BUFFER_TOO_SMALL, disk_bytes + 0x2000, false}}},
       EFI_LOAD_ERROR,
       false},
      {"load claims more than the pages",
       fake_service::count,
       0,
       {{2, {EFI_SUCCESS, disk_bytes + 0x1000, true}}},
       EFI_LOAD_ERROR,
       false},
  };
  for (const failure_case& c : cases) {
    SetUp();
    address = size = untouched;
    fake_load_file_provider* provider = fake_add_load_file_provider(initrd_path(), disk_of(disk_bytes));
    for (const auto& step : c.steps) provider->steps[step.first] = step.second;
    if (c.service != fake_service::count) fake_fail_call(c.service, 1, c.service_status);

    EXPECT_EQ(load(), c.expected) << c.what;
    EXPECT_EQ(address, c.outputs_zeroed ? 0u : untouched) << c.what;
    EXPECT_EQ(size, c.outputs_zeroed ? 0u : untouched) << c.what;
    EXPECT_EQ(fake_console_text(), "") << c.what;
    EXPECT_TRUE(fake_live_allocations().empty()) << c.what;
  }
}

TEST_F(EfiInitrd, FailedLoadFreesThePagesOfTheQueriedSize) {
  // The failed load writes back a size of 7 pages; the 3 allocated pages
  // are freed with one call.
  fake_load_file_provider* provider = fake_add_load_file_provider(initrd_path(), disk_of(0x2800));
  provider->steps[2] = {EFI_BUFFER_TOO_SMALL, 0x7000, false};
  EXPECT_EQ(load(), EFI_LOAD_ERROR);
  EXPECT_EQ(fake_call_count(fake_service::AllocatePages), 1u);
  EXPECT_EQ(fake_call_count(fake_service::FreePages), 1u);
  EXPECT_TRUE(fake_live_allocations().empty());
}

TEST_F(EfiInitrd, ShorterLoadReportsItsSize) {
  fake_load_file_provider* provider = fake_add_load_file_provider(initrd_path(), disk_of(0x2800));
  provider->steps[2] = {EFI_SUCCESS, 0x2000, true};
  ASSERT_EQ(load(), EFI_SUCCESS);
  EXPECT_EQ(size, 0x2000u);
  EXPECT_EQ(fake_console_text(), loaded_message);
}

TEST_F(EfiInitrd, QuietKeepsTheMessageBack) {
  print_level_limit = quiet_print_level_limit;
  fake_add_load_file_provider(initrd_path(), disk_of(10));
  ASSERT_EQ(load(), EFI_SUCCESS);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(fake_console_text(), "");
}

}  // namespace
