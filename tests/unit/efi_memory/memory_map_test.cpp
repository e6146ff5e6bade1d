// The memory map reader and the page services over the fake firmware.

#include <gtest/gtest.h>

#include "efi/memory.h"
#include "fake_firmware.h"
#include "flow_support.h"

namespace {

uint32_t ram() { return static_cast<uint32_t>(fake_ram_base()); }

// Splits the free RAM into regions until the map holds count descriptors:
// every other page becomes EfiBootServicesData.  A pool buffer taken from
// the top then adds one more.
void make_map_of(uint32_t count) {
  uint32_t page = 1;
  while (fake_memory_map().size() < count) {
    if (count - fake_memory_map().size() == 1) {
      // Taking the last page splits one region in two instead of three.
      fake_map_region(ram() + fake_ram_bytes() - page_size, 1, EfiBootServicesData, 0);
      break;
    }
    fake_map_region(ram() + page * page_size, 1, EfiBootServicesData, 0);
    page += 2;
  }
  ASSERT_EQ(fake_memory_map().size(), count);
}

struct map_read {
  EFI_MEMORY_DESCRIPTOR* descriptors = nullptr;
  uint32_t total_size = 0;
  uint32_t entry_size = 0;
  uint32_t entry_version = 0;
  uint32_t exit_key = 0;
  uint32_t capacity = 0;
  memory_map_view view() { return {&descriptors, &total_size, &entry_size, &entry_version, &exit_key, &capacity}; }
};

class EfiMemoryMap : public ::testing::Test {
 protected:
  void SetUp() override { reset_stub(); }
};

struct growth_case {
  uint32_t descriptors;
  uint32_t descriptor_size;
  uint32_t pool_calls;
  uint32_t capacity;
};

class EfiMemoryMapGrowth : public EfiMemoryMap, public ::testing::WithParamInterface<growth_case> {};

TEST_P(EfiMemoryMapGrowth, KeepsEightSpareDescriptors) {
  const growth_case c = GetParam();
  fake_set_descriptor_size(c.descriptor_size);
  make_map_of(c.descriptors - 1);  // the buffer itself splits the top region
  map_read m;
  ASSERT_EQ(read_memory_map(m.view()), EFI_SUCCESS);
  EXPECT_EQ(fake_call_count(fake_service::AllocatePool), c.pool_calls);
  EXPECT_EQ(m.capacity, c.capacity);
  EXPECT_EQ(m.entry_size, c.descriptor_size);
  EXPECT_EQ(m.total_size, c.descriptors * c.descriptor_size);
  EXPECT_EQ(m.exit_key, fake_map_key());
  EXPECT_EQ(m.entry_version, EFI_MEMORY_DESCRIPTOR_VERSION);
  EXPECT_GE((m.capacity - m.total_size) / m.entry_size, spare_descriptors);
  const fake_allocation* a = fake_find_allocation(m.descriptors);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->bytes, c.capacity);
  EXPECT_EQ(a->type, EfiLoaderData);
  EXPECT_EQ(fake_live_allocations().size(), 1u);
  EXPECT_EQ(fake_memory_map()[0].PhysicalStart, m.descriptors[0].PhysicalStart);
}

INSTANTIATE_TEST_SUITE_P(Sizes, EfiMemoryMapGrowth,
                         ::testing::Values(growth_case{24, 40, 1, 1280},  // exactly 8 spare
                                           growth_case{25, 40, 2, 1320},  // 7 spare: 1000 + 320
                                           growth_case{2, 40, 1, 1280},
                                           growth_case{18, 48, 1, 1280},       // (1280 - 864) / 48 = 8
                                           growth_case{19, 48, 2, 912 + 384},  // 7 spare
                                           growth_case{40, 40, 2, 1600 + 320}));

TEST_F(EfiMemoryMap, AllocationFailureLeavesNothing) {
  fake_fail_call(fake_service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  map_read m;
  EXPECT_EQ(read_memory_map(m.view()), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(fake_live_allocations().empty());
}

TEST_F(EfiMemoryMap, GrowthAllocationFailureLeavesNothing) {
  make_map_of(24);
  fake_fail_call(fake_service::AllocatePool, 2, EFI_OUT_OF_RESOURCES);
  map_read m;
  EXPECT_EQ(read_memory_map(m.view()), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(fake_live_allocations().empty());
}

TEST_F(EfiMemoryMap, OtherFirmwareErrorFreesTheBuffer) {
  fake_fail_call(fake_service::GetMemoryMap, 1, EFI_DEVICE_ERROR);
  map_read m;
  EXPECT_EQ(read_memory_map(m.view()), EFI_DEVICE_ERROR);
  EXPECT_TRUE(fake_live_allocations().empty());
  EXPECT_EQ(fake_call_count(fake_service::FreePool), 1u);
}

TEST_F(EfiMemoryMap, NullKeyAndVersionAreNotWritten) {
  map_read m;
  memory_map_view view = m.view();
  view.exit_key = nullptr;
  view.entry_version = nullptr;
  ASSERT_EQ(read_memory_map(view), EFI_SUCCESS);
  EXPECT_EQ(m.exit_key, 0u);
  EXPECT_EQ(m.entry_version, 0u);
}

EFI_STATUS EFIAPI endless_too_small(UINTN* size, EFI_MEMORY_DESCRIPTOR*, UINTN*, UINTN* descriptor_size, UINT32*) {
  *size += 4096;
  *descriptor_size = 40;
  return EFI_BUFFER_TOO_SMALL;
}

uint32_t reported_stride;
EFI_STATUS EFIAPI short_stride(UINTN* size, EFI_MEMORY_DESCRIPTOR*, UINTN*, UINTN* descriptor_size, UINT32*) {
  *size = 2 * reported_stride;
  *descriptor_size = reported_stride;
  return EFI_SUCCESS;
}

// A firmware that never stops asking for more, or that reports a map whose
// descriptor size is none or shorter than a descriptor, ends the read
// instead of looping or walking past the map.
TEST_F(EfiMemoryMap, MisbehavingFirmwareEndsTheRead) {
  map_read m;
  fake_boot_services()->GetMemoryMap = endless_too_small;
  EXPECT_EQ(read_memory_map(m.view()), EFI_BUFFER_TOO_SMALL);
  EXPECT_TRUE(fake_live_allocations().empty());
  fake_boot_services()->GetMemoryMap = short_stride;
  for (uint32_t stride : {0u, 8u, 39u}) {
    reported_stride = stride;
    EXPECT_EQ(read_memory_map(m.view()), EFI_LOAD_ERROR) << stride;
    EXPECT_TRUE(fake_live_allocations().empty());
  }
  reported_stride = 40;
  ASSERT_EQ(read_memory_map(m.view()), EFI_SUCCESS);
  fake_boot_services()->FreePool(m.descriptors);
}

class EfiPages : public EfiMemoryMap {};

TEST_F(EfiPages, RoundsUpToWholePages) {
  const struct {
    uint32_t size;
    uint64_t pages;
  } cases[] = {{1, 1}, {4096, 1}, {4097, 2}, {0x200000, 512}};
  for (const auto& c : cases) {
    uint32_t address = 0;
    ASSERT_EQ(allocate_pages_below(c.size, &address, 0xffffffff), EFI_SUCCESS);
    const fake_allocation* a = fake_find_allocation(address);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->address, address);
    EXPECT_EQ(a->pages, c.pages) << c.size;
    EXPECT_EQ(a->type, EfiLoaderData);
  }
}

TEST_F(EfiPages, EndsBelowTheLimit) {
  const uint32_t page_aligned_max = ram() + 0x100000;
  uint32_t address = 0;
  ASSERT_EQ(allocate_pages_below(0x3000, &address, page_aligned_max), EFI_SUCCESS);
  EXPECT_EQ(address + 0x3000, page_aligned_max);  // the fake allocates top-down under the limit

  const uint32_t all_ones_max = ram() + 0x200000 - 1;
  ASSERT_EQ(allocate_pages_below(0x1000, &address, all_ones_max), EFI_SUCCESS);
  EXPECT_EQ(address + 0x1000, all_ones_max + 1);

  const uint32_t unaligned_max = ram() + 0x300800;
  ASSERT_EQ(allocate_pages_below(0x1000, &address, unaligned_max), EFI_SUCCESS);
  EXPECT_EQ(address + 0x1000, ram() + 0x300000);
}

TEST_F(EfiPages, FailureKeepsTheCallersAddress) {
  const EFI_STATUS statuses[] = {EFI_OUT_OF_RESOURCES, EFI_NOT_FOUND, EFI_INVALID_PARAMETER};
  for (EFI_STATUS status : statuses) {
    fake_fail_call(fake_service::AllocatePages, fake_call_count(fake_service::AllocatePages) + 1, status);
    uint32_t address = 0x1234;
    EXPECT_EQ(allocate_pages_below(100, &address, 0xffffffff), status);
    EXPECT_EQ(address, 0x1234u);
  }
  EXPECT_TRUE(fake_live_allocations().empty());
}

TEST_F(EfiPages, ReleaseFreesRoundedSpanAndZeroIsNoCall) {
  uint32_t address = 0;
  ASSERT_EQ(allocate_pages_below(0x2001, &address, 0xffffffff), EFI_SUCCESS);
  release_page_span(0, address);
  EXPECT_EQ(fake_call_count(fake_service::FreePages), 0u);
  EXPECT_EQ(fake_live_allocations().size(), 1u);
  release_page_span(0x2001, address);
  EXPECT_EQ(fake_call_count(fake_service::FreePages), 1u);
  EXPECT_TRUE(fake_live_allocations().empty());
}

class EfiPagesLow : public EfiMemoryMap {};

TEST_F(EfiPagesLow, SkipsOtherTypesAndSmallRegions) {
  // [ram, +16K) conventional, then 4 pages reserved, then conventional.
  fake_map_region(ram() + 0x4000, 4, EfiReservedMemoryType, 0);
  uint32_t address = 0;
  ASSERT_EQ(alloc_pages_low(0x5000, 0, &address, 0), EFI_SUCCESS);
  EXPECT_EQ(address, ram() + 0x8000);
  ASSERT_EQ(alloc_pages_low(0x4000, 0, &address, 0), EFI_SUCCESS);
  EXPECT_EQ(address, ram());                      // exactly fills the first region
  EXPECT_EQ(fake_live_allocations().size(), 2u);  // the map buffers were freed
}

TEST_F(EfiPagesLow, StartsAtMinAlignedUp) {
  uint32_t address = 0;
  ASSERT_EQ(alloc_pages_low(0x1000, 0x10000, &address, ram() + 0x1234), EFI_SUCCESS);
  EXPECT_EQ(address, ram() + 0x10000);
  ASSERT_EQ(alloc_pages_low(0x1000, 16, &address, ram() + 0x20001), EFI_SUCCESS);
  EXPECT_EQ(address, ram() + 0x21000);  // alignment below a page counts as a page
}

TEST_F(EfiPagesLow, BlockOneBytePastTheEndMovesOn) {
  // First region: [ram, ram + 0x3000); the block of 0x2000 at min ram + 0x1800
  // aligned to 0x1000 starts at ram + 0x2000 and would end at ram + 0x4000.
  fake_map_region(ram() + 0x3000, 1, EfiReservedMemoryType, 0);
  uint32_t address = 0;
  ASSERT_EQ(alloc_pages_low(0x2000, 0x1000, &address, ram() + 0x1800), EFI_SUCCESS);
  EXPECT_EQ(address, ram() + 0x4000);
  ASSERT_EQ(alloc_pages_low(0x1000, 0x1000, &address, ram() + 0x1800), EFI_SUCCESS);
  EXPECT_EQ(address, ram() + 0x2000);  // ends exactly at the region's end
}

TEST_F(EfiPagesLow, RefusedCandidateMovesOn) {
  fake_map_region(ram() + 0x4000, 1, EfiReservedMemoryType, 0);
  fake_fail_call(fake_service::AllocatePages, 1, EFI_NOT_FOUND);
  uint32_t address = 0;
  ASSERT_EQ(alloc_pages_low(0x1000, 0, &address, 0), EFI_SUCCESS);
  EXPECT_EQ(address, ram() + 0x5000);
  EXPECT_EQ(fake_call_count(fake_service::AllocatePages), 2u);
}

TEST_F(EfiPagesLow, NoCandidateIsNotFoundWithTheMapFreed) {
  uint32_t address = 0x77;
  EXPECT_EQ(alloc_pages_low(fake_ram_bytes() + 0x1000, 0, &address, 0), EFI_NOT_FOUND);
  EXPECT_EQ(address, 0x77u);
  fake_fail_from(fake_service::AllocatePages, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(alloc_pages_low(0x1000, 0, &address, 0), EFI_NOT_FOUND);
  EXPECT_EQ(address, 0x77u);
  EXPECT_TRUE(fake_live_allocations().empty());
}

TEST_F(EfiPagesLow, MapReadFailureIsPassedOn) {
  fake_fail_call(fake_service::GetMemoryMap, 1, EFI_DEVICE_ERROR);
  uint32_t address = 0;
  EXPECT_EQ(alloc_pages_low(0x1000, 0, &address, 0), EFI_DEVICE_ERROR);
  EXPECT_TRUE(fake_live_allocations().empty());
}

}  // namespace
