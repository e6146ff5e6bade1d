// Contents of section_map as the MMU enable routines leave it.

#include "cache_rig.h"

namespace cache_test {
namespace {

constexpr uint32_t kMidrV4 = 0x41069265;     // ARM926EJ-S: enable_caches_v4
constexpr uint32_t kMidrV7 = 0x414fc0f0;     // Cortex-A15: enable_caches_v7
constexpr uint32_t kMidrFa526 = 0x66015261;  // enable_caches_fa526
constexpr uint32_t kMidrV6 = 0x4117b363;     // ARM1136: enable_caches_v6
constexpr uint32_t kMmfr0Vmsa = 0x10201105;
constexpr uint32_t kSections = 4096;
constexpr uint32_t kUncached = 0xc12;

struct MapCase {
  const char* name;
  uint32_t kernel_dest;
  uint32_t code_base;
  uint32_t midr;
  uint32_t cached;        // 0xc1e or 0xc0e
  uint32_t window_first;  // first cacheable section of the window
  uint32_t window_count;  // sections in the window
};

void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

// Window and code sections worked out by hand for each placement.
const MapCase kCases[] = {
    // table 0x50004000: window [0x50000000, 0x60000000); code at 0x30000000 outside it
    {"window_from_256MiB_boundary", 0x50008000, 0x30000000, kMidrV4, 0xc1e, 0x500, 256},
    {"window_from_256MiB_boundary_v7", 0x50008000, 0x30000000, kMidrV7, 0xc0e, 0x500, 256},
    {"window_from_256MiB_boundary_fa526", 0x50008000, 0x30000000, kMidrFa526, 0xc1e, 0x500, 256},
    {"window_from_256MiB_boundary_v6", 0x50008000, 0x30000000, kMidrV6, 0xc1e, 0x500, 256},
    // table 0x44000 (272 KiB): window from 256 KiB, so section 0 stays uncached
    {"kernel_dest_288KiB", 0x48000, 0x30000000, kMidrV4, 0xc1e, 1, 256},
    // table 0xf0004000: window end wraps, nothing inside
    {"table_at_0xf0000000", 0xf0008000, 0x30000000, kMidrV4, 0xc1e, 0, 0},
    // table 0xeffc4000: window [0xeffc0000, 0xfffc0000) holds sections 0xf00-0xfff
    {"table_just_below_0xf0000000", 0xeffc8000, 0x30000000, kMidrV4, 0xc1e, 0xf00, 256},
    // code in the last section of the window: the section after it is made cacheable
    {"code_at_window_end", 0x50008000, 0x5ff00000, kMidrV4, 0xc1e, 0x500, 256},
    // code in the last MiB: its section only; no entry past the table, section 0 untouched
    {"code_in_last_MiB", 0x50008000, 0xfff00000, kMidrV4, 0xc1e, 0x500, 256},
};

class CacheSectionMap : public ::testing::TestWithParam<MapCase> {};

TEST_P(CacheSectionMap, Entries) {
  const MapCase& c = GetParam();
  Rig rig(c.kernel_dest, c.code_base);
  cp15::Model m;
  m.midr = c.midr;
  m.ctr = c.midr;
  m.id_mmfr0 = kMmfr0Vmsa;
  cp15::reset(m);
  rig.call(Entry::enable);
  EXPECT_EQ(cp15::model.ttbr0, rig.table());
  const uint32_t code_section = rig.at(build_section_map) >> 20;
  const uint32_t* map = rig.section_map();
  for (uint32_t i = 0; i < kSections; ++i) {
    const bool in_window = i >= c.window_first && i - c.window_first < c.window_count;
    const bool code = i == code_section || (code_section < kSections - 1 && i == code_section + 1);
    const uint32_t expected = i << 20 | (in_window || code ? c.cached : kUncached);
    ASSERT_EQ(map[i], expected) << "section " << std::hex << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cache, CacheSectionMap, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MapCase>& test) { return test.param.name; });

TEST(CacheSectionMapFixed, LastMiBLeavesSectionZeroAlone) {
  Rig rig(0x50008000, 0xfff00000);
  cp15::Model m;
  m.midr = kMidrV4;
  m.ctr = kMidrV4;
  cp15::reset(m);
  rig.call(Entry::enable);
  EXPECT_EQ(rig.section_map()[4095], 0xfff00c1eu);
  EXPECT_EQ(rig.section_map()[0], 0x00000c12u);
}

// Without a virtual memory system the v7 routine switches only the caches on.
TEST(CacheEnableV7, NoVmsaBuildsNoTable) {
  Rig rig;
  cp15::Model m;
  m.midr = kMidrV7;
  m.ctr = 0x8444c004;
  m.id_mmfr0 = 0x00000030;  // PMSA field only
  m.sctlr = 0x1000007a;
  cp15::reset(m);
  rig.call(Entry::enable);
  EXPECT_EQ(cp15::render(), "midr sctlr mmfr0 dsb sctlr isb sctlr=40507c sctlr isb");
  EXPECT_TRUE(rig.section_map_untouched());
  EXPECT_EQ(cp15::model.sctlr & 1, 0u) << "MMU on";
  EXPECT_EQ(cp15::model.sctlr & 0x1004, 0x1004u) << "caches off";
}

// SCTLR bit 5 (CP15 barriers) is switched on first, with the ISB instruction.
TEST(CacheEnableV7, SetsBarrierEnableFirst) {
  Rig rig;
  cp15::Model m;
  m.midr = kMidrV7;
  m.id_mmfr0 = kMmfr0Vmsa;
  m.sctlr = 0x1000005a;
  m.ttbcr = 0x00000005;
  cp15::reset(m);
  rig.call(Entry::enable);
  EXPECT_EQ(cp15::render(),
            "midr sctlr sctlr=1000007a ISB mmfr0 dsb tlbiall sctlr ttbr0=50004000 dacr=fffffffd ttbcr "
            "ttbcr=0 isb sctlr=40507d sctlr isb");
}

}  // namespace
}  // namespace cache_test
