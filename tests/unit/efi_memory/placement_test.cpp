// Kernel placement and the block mover over the fake firmware.

#include <gtest/gtest.h>

#include <cstring>

#include "efi/memory.h"
#include "efi/settings.h"
#include "fake_firmware.h"
#include "flow_support.h"
#include "move_image.h"

namespace {

uint32_t ram() { return static_cast<uint32_t>(fake_ram_base()); }

class EfiPlacement : public ::testing::Test {
 protected:
  void SetUp() override { reset_stub(); }
};

struct placement_case {
  uint32_t offset;       // of the first free byte within its 2 MiB
  uint32_t base_offset;  // kernel_base relative to the 2 MiB boundary below
  bool message;
};

class EfiPlacementOffsets : public EfiPlacement, public ::testing::WithParamInterface<placement_case> {};

TEST_P(EfiPlacementOffsets, KeepsOnlyTheWindow) {
  const placement_case c = GetParam();
  const uint32_t boundary = ram() + 0x400000;
  // Everything below the boundary + offset is taken, so that the first fit
  // starts there.
  fake_map_region(ram(), (0x400000 + c.offset) / page_size, EfiBootServicesData, 0);
  print_level_limit = 10;

  uint32_t kernel_dest = 0, reserve_addr = 0, reserve_size = 0;
  ASSERT_EQ(place_kernel_image(&kernel_dest, &reserve_addr, &reserve_size), EFI_SUCCESS);
  const uint32_t kernel_base = boundary + c.base_offset;
  EXPECT_EQ(kernel_dest, kernel_base + 0x8000);
  EXPECT_EQ(reserve_addr, kernel_base + 0x3000);
  EXPECT_EQ(reserve_size, 0x2000000u);

  const auto live = fake_live_allocations();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].address, reserve_addr);
  EXPECT_EQ(live[0].pages, 0x2000000u / page_size);
  EXPECT_EQ(live[0].type, EfiLoaderData);

  const uint32_t start = boundary + c.offset;
  const uint32_t head = reserve_addr - start;
  const uint32_t tail = start + 0x2200000 - (reserve_addr + 0x2000000);
  EXPECT_EQ(head + tail, 0x200000u);
  EXPECT_EQ(fake_call_count(fake_service::FreePages), head == 0 ? 1u : 2u);

  const std::string text = fake_console_text();
  char info[128];
  snprintf(info, sizeof info, "Free memory starts at 0x%x, setting kernel_base to 0x%x", start, kernel_base);
  EXPECT_EQ(text.find(info) != std::string::npos, c.message) << text;
  char debug[128];
  snprintf(debug, sizeof debug, "DEBUG: image addr == 0x%x, reserve_addr == 0x%x", kernel_dest, reserve_addr);
  EXPECT_NE(text.find(debug), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Offsets, EfiPlacementOffsets,
                         ::testing::Values(placement_case{0, 0, false},             // head 3 pages
                                           placement_case{0x1000, 0, false},        // head 2 pages
                                           placement_case{0x3000, 0, false},        // no head
                                           placement_case{0x4000, 0x200000, true},  // head 2 MiB - 4K
                                           placement_case{0x1ff000, 0x200000, true}));

TEST_F(EfiPlacement, FailurePrintsAndWritesNothing) {
  fake_fail_from(fake_service::AllocatePages, 1, EFI_OUT_OF_RESOURCES);
  uint32_t kernel_dest = 1, reserve_addr = 2, reserve_size = 3;
  EXPECT_EQ(place_kernel_image(&kernel_dest, &reserve_addr, &reserve_size), EFI_NOT_FOUND);
  EXPECT_EQ(kernel_dest, 1u);
  EXPECT_EQ(reserve_addr, 2u);
  EXPECT_EQ(reserve_size, 3u);
  EXPECT_NE(fake_console_text().find("ERROR: Unable to allocate memory for uncompressed kernel.\r\n"),
            std::string::npos);
  EXPECT_TRUE(fake_live_allocations().empty());
}

TEST_F(EfiPlacement, MapFailureStatusIsReturned) {
  fake_fail_call(fake_service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  uint32_t kernel_dest = 0, reserve_addr = 0, reserve_size = 0;
  EXPECT_EQ(place_kernel_image(&kernel_dest, &reserve_addr, &reserve_size), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(fake_live_allocations().empty());
}

TEST_F(EfiPlacement, KernelMustEndBelowTheBootCoresStack) {
  // The boot core's stack starts 0x1fea000 above kernel_dest, its heap
  // 4 KiB higher, and the window ends 64 KiB after that.
  EXPECT_EQ(kernel_room_bytes + boot_core_stack_bytes + boot_core_heap_bytes, reserve_window_bytes - 0x5000);
  struct {
    uint32_t size;
    EFI_STATUS status;
  } cases[] = {{0x1fea000, EFI_SUCCESS}, {0x1fea001, EFI_LOAD_ERROR}, {0xffffffff, EFI_LOAD_ERROR}};
  for (const auto& c : cases) {
    reset_stub();
    fake_unpacked_kernel_size = c.size;
    uint32_t kernel_dest = 1, reserve_addr = 2, reserve_size = 3;
    EXPECT_EQ(place_kernel_image(&kernel_dest, &reserve_addr, &reserve_size), c.status) << std::hex << c.size;
    if (c.status == EFI_SUCCESS) continue;
    EXPECT_EQ(kernel_dest, 1u);
    EXPECT_EQ(reserve_addr, 2u);
    EXPECT_EQ(reserve_size, 3u);
    char line[128];
    snprintf(line, sizeof line, "EFI stub: ERROR: Unpacked kernel too large: 0x%x bytes, room for 0x1fea000\r\n",
             c.size);
    EXPECT_EQ(fake_console_text(), line);
    EXPECT_EQ(fake_call_count(fake_service::AllocatePages), 0u);  // refused before any allocation
    EXPECT_EQ(fake_call_count(fake_service::GetMemoryMap), 0u);
  }
}

class EfiMoveImage : public EfiPlacement {};

TEST_F(EfiMoveImage, RefusesBadArguments) {
  uint32_t address = ram();
  EXPECT_EQ(move_image_to(nullptr, 1, 1, 0, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(move_image_to(&address, 0, 0, 0, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(move_image_to(&address, 2, 1, 0, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fake_call_count(fake_service::AllocatePages), 0u);
}

TEST_F(EfiMoveImage, CopiesToThePreferredAddressOrTheFirstFit) {
  uint32_t source = 0;
  ASSERT_EQ(allocate_pages_below(0x1000, &source, 0xffffffff), EFI_SUCCESS);
  memcpy(reinterpret_cast<void*>(source), "block", 6);

  uint32_t address = source;
  ASSERT_EQ(move_image_to(&address, 6, 0x2000, ram() + 0x100000, 0x1000, 0), EFI_SUCCESS);
  EXPECT_EQ(address, ram() + 0x100000);
  EXPECT_STREQ(reinterpret_cast<const char*>(address), "block");

  address = source;
  ASSERT_EQ(move_image_to(&address, 6, 0x1000, ram() + 0x100000, 0x1000, 0), EFI_SUCCESS);  // taken now
  EXPECT_EQ(address, ram());
  EXPECT_STREQ(reinterpret_cast<const char*>(address), "block");
  EXPECT_NE(fake_find_allocation(source), nullptr);  // the old pages stay
}

TEST_F(EfiMoveImage, NoPagesPrintsAndReturnsTheStatus) {
  fake_fail_from(fake_service::AllocatePages, 1, EFI_OUT_OF_RESOURCES);
  uint32_t address = ram();
  EXPECT_EQ(move_image_to(&address, 1, 0x1000, ram(), 0x1000, 0), EFI_NOT_FOUND);
  EXPECT_EQ(address, ram());
  EXPECT_NE(fake_console_text().find("ERROR: Failed to allocate usable memory for kernel.\r\n"), std::string::npos);
}

}  // namespace
