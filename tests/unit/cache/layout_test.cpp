// The order and alignment that the start-up and the UEFI entry rely on.

#include "cache_rig.h"

namespace cache_test {
namespace {

constexpr uint32_t kWriteSctlr = 0xee010f10;  // mcr p15, 0, r0, c1, c0, 0
constexpr uint32_t kReadSctlr = 0xee110f10;   // mrc p15, 0, r0, c1, c0, 0
constexpr uint32_t kReturnAfterRead = 0xe04ef020;  // sub pc, lr, r0, lsr #32
constexpr uint32_t kRowSize = 20;
constexpr uint32_t kRows = 19;

TEST(CacheLayout, EnableCodeFirstThenDispatcherTableDisableClean) {
  const Routine order[] = {enable_caches, enable_caches_v4, build_section_map, mmu_switch_on,
                           dispatch_cache_op, processor_cache_table, disable_caches, disable_caches_v4,
                           clean_caches, clean_caches_v7, clean_caches_v4_reads, cache_code_end};
  for (size_t i = 1; i < std::size(order); ++i) EXPECT_LT(address_of(order[i - 1]), address_of(order[i])) << i;
  EXPECT_EQ(address_of(enable_caches), address_of(cache_code_start));
  EXPECT_EQ(address_of(disable_caches) % 32, 0u);
  EXPECT_EQ(address_of(disable_caches), (address_of(processor_cache_table) + kRows * kRowSize + 31) & ~31u)
      << "disable entry directly behind the table";
  // Enable and disable routines all lie outside/inside the cleaned span.
  for (Routine r : {enable_caches_v6, enable_caches_v7, enable_caches_fa526, enable_caches_pu94x, enable_caches_pu740})
    EXPECT_LT(address_of(r), address_of(dispatch_cache_op));
  for (Routine r : {disable_caches_v7, disable_caches_pu94x, disable_caches_pu740, clean_caches_v6, clean_caches_v5tej,
                    clean_caches_fa526, clean_caches_pu94x, clean_caches_pu740})
    EXPECT_GT(address_of(r), address_of(processor_cache_table));
}

TEST(CacheLayout, SctlrWriteGroupOnItsOwn32Bytes) {
  const auto* code = reinterpret_cast<const uint32_t*>(mmu_switch_on);
  const auto* end = reinterpret_cast<const uint32_t*>(dispatch_cache_op);
  const uint32_t* group = std::find(code, end, kWriteSctlr);
  ASSERT_NE(group, end);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(group) % 32, 0u);
  EXPECT_EQ(group[1], kReadSctlr);
  EXPECT_EQ(group[2], kReturnAfterRead);
  EXPECT_EQ(group + 3, end) << "dispatcher follows the group";
}

TEST(CacheLayout, TableFollowsDispatcherAndEndsWithCatchAll) {
  const auto* row = reinterpret_cast<const uint32_t*>(processor_cache_table);
  const uint32_t* last = row + (kRows - 1) * kRowSize / 4;
  EXPECT_EQ(last[0], 0u);
  EXPECT_EQ(last[1], 0u);
  // A plain return in every slot of the last row.
  for (int slot = 2; slot < 5; ++slot) EXPECT_EQ(last[slot], 0xe1a0f00eu);
}

}  // namespace
}  // namespace cache_test
