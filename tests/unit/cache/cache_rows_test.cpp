// Which processor row each MIDR selects, seen through the exact coprocessor
// traffic of the three entry points.  Expected traces are written out by hand
// from the routine descriptions.
//
// Notation: reads by register name (midr, ctr, mmfr0, mmfr1, sctlr, ttbcr,
// tci = test-clean-invalidate), writes as name=hex (sctlr, ttbr0, dacr,
// ttbcr; on protection-unit processors pr7d/pr7i region 7, dcb/icb
// cacheable, wb bufferable, dap/iap access), operations by name (uinv c7,c0,0;
// iinv c7,c5,0; isb c7,c5,4; bpiall c7,c5,6; dinv c7,c6,0; idinv c7,c7,0;
// dsb c7,c10,4; dcci c7,c14,0; dccimvac c7,c14,1; dcciseg c7,c14,2; ucci
// c7,c15,0; tlbiall c8,c7,0; ISB the instruction; ld an eviction load);
// "x*n" is n accesses x in a row.

#include <string>

#include "cache_rig.h"

namespace cache_test {
namespace {

// SCTLR as each call finds it.  Enable: alignment check (bit 1) and TEX remap
// (bit 28) set so their clearing shows.  Disable: caches and MMU on.
constexpr uint32_t kSctlrBeforeEnable = 0x1000007a;
constexpr uint32_t kSctlrBeforeDisable = 0x0040507d;
constexpr uint32_t kSctlrBeforeClean = 0x00000078;
constexpr uint32_t kTtbcrBefore = 0x80000037;
constexpr unsigned kDirtyReports = 2;
constexpr uint32_t kCleanStart = 0x50010000;  // four 64-byte lines
constexpr uint32_t kCleanEnd = 0x50010100;

// Cortex-A15-like identification for the CPUID-scheme row.
constexpr uint32_t kCtrV7 = 0x8444c004;  // smallest data line 16 words
constexpr uint32_t kMmfr0Vmsa = 0x10201105;

const char* const kNone = "midr";

const char* const kEnableV4 = "midr dsb tlbiall sctlr ttbr0=50004000 dacr=ffffffff sctlr=1000507f sctlr tlbiall";
const char* const kEnableV6 =
    "midr sctlr sctlr=10400078 dsb tlbiall sctlr ttbr0=50004000 dacr=ffffffff sctlr=1040507d sctlr "
    "tlbiall";
const char* const kEnableFa526 =
    "midr idinv dsb tlbiall sctlr ttbr0=50004000 dacr=ffffffff sctlr=1000107f sctlr tlbiall";
const char* const kEnableV7 =
    "midr sctlr mmfr0 dsb tlbiall sctlr ttbr0=50004000 dacr=fffffffd ttbcr ttbcr=20 isb sctlr=40507d "
    "sctlr isb";
const char* const kEnablePu94x =
    "midr pr7d=3f pr7i=3f dcb=80 icb=80 wb=80 iap=c000 dap=c000 dsb iinv dinv sctlr sctlr=1000107f "
    "iinv dinv";
const char* const kEnablePu740 = "midr pr7d=3f dcb=80 wb=80 dap=c000 uinv sctlr sctlr=1000007f uinv";

const char* const kDisableV4 = "midr sctlr sctlr=405070 idinv tlbiall";
const char* const kDisableV7 = "midr sctlr sctlr=405078 tlbiall bpiall dsb isb";
const char* const kDisablePu94x = "midr sctlr sctlr=405070 dsb dinv iinv";
const char* const kDisablePu740 = "midr sctlr sctlr=405070 uinv";

const char* const kCleanV7 = "midr sctlr mmfr1 ctr dccimvac*4 dsb iinv dsb isb";
const char* const kCleanV7Deferred = "midr sctlr dsb iinv dsb isb";
const char* const kCleanV6 = "midr dcci iinv ucci dsb";
const char* const kCleanV6Deferred = "midr iinv dsb";
const char* const kCleanV5tej = "midr tci*3 iinv dsb";
const char* const kCleanFa526 = "midr dcci iinv dsb";
const char* const kCleanPu94x = "midr dcciseg*512 iinv dsb";
const char* const kCleanPu740 = "midr uinv";
const char* const kCleanV4Reads = "midr ctr ld*2048 iinv dinv dsb";

struct RowCase {
  const char* name;
  uint32_t midr;
  const char* enable;
  const char* disable;
  const char* clean;
  const char* clean_deferred;
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

const RowCase kRows[] = {
    // row 1: ARM before ARM7
    {"row01_arm_pre_arm7", 0x41560300, kNone, kNone, kNone, kNone},
    // row 2: older ARM7 identification
    {"row02_arm7_old_id", 0x41007100, kNone, kNone, kNone, kNone},
    // row 3: ARM720T, exactly the table value and a later revision
    {"row03_arm720t", 0x41807200, kEnableV4, kDisableV4, kNone, kNone},
    {"row03_arm720t_rev4", 0x41807204, kEnableV4, kDisableV4, kNone, kNone},
    // row 4: ARM740T
    {"row04_arm740t", 0x41807400, kEnablePu740, kDisablePu740, kCleanPu740, kNone},
    // row 5: ARM940T, ARM946E-S
    {"row05_arm940t", 0x41129400, kEnablePu94x, kDisablePu94x, kCleanPu94x, kNone},
    {"row05_arm946es", 0x41059461, kEnablePu94x, kDisablePu94x, kCleanPu94x, kNone},
    // row 6: ARM926EJ-S, not row 16
    {"row06_arm926ejs", 0x41069265, kEnableV4, kDisableV4, kCleanV5tej, kNone},
    {"row06_arm926ejs_variant", 0x41369260, kEnableV4, kDisableV4, kCleanV5tej, kNone},
    // row 7: other ARM7 identifications, also with architecture 0xf
    {"row07_arm7tdmi", 0x41007700, kNone, kNone, kNone, kNone},
    {"row07_cpuid_arch_bits7_arm", 0x410f7000, kNone, kNone, kNone, kNone},
    {"row07_cpuid_arch_bits7_other", 0x510f7010, kNone, kNone, kNone, kNone},
    // row 8: SA-110, SA-1100
    {"row08_sa110", 0x4401a102, kEnableV4, kDisableV4, kCleanV4Reads, kNone},
    {"row08_sa1100", 0x4401a111, kEnableV4, kDisableV4, kCleanV4Reads, kNone},
    // row 9: SA-1110
    {"row09_sa1110", 0x6901b119, kEnableV4, kDisableV4, kCleanV4Reads, kNone},
    // row 10: Marvell variant 0, part 0x69x
    {"row10_marvell_69x", 0x56056931, kEnableV4, kDisableV4, kCleanV4Reads, kNone},
    // row 11: Marvell variant 1, part 0x8xx
    {"row11_marvell_8xx", 0x56158131, kEnableV4, kDisableV4, kCleanV5tej, kNone},
    // row 12: other Marvell architecture 5
    {"row12_marvell_other", 0x56251311, kEnableV4, kDisableV4, kCleanV5tej, kNone},
    // row 13: FA526
    {"row13_fa526", 0x66015261, kEnableFa526, kDisableV4, kCleanFa526, kNone},
    // row 14: ARMv4T
    {"row14_armv4t", 0x41129200, kEnableV4, kDisableV4, kCleanV4Reads, kNone},
    // row 15: ARMv5TE
    {"row15_armv5te", 0x69054117, kEnableV4, kDisableV4, kCleanV4Reads, kNone},
    // row 16: ARMv5TEJ other than ARM926EJ-S
    {"row16_armv5tej", 0x4106a262, kEnableV4, kDisableV4, kCleanV5tej, kNone},
    // row 17: ARM11 with the ARMv6 identification
    {"row17_arm1136", 0x4117b363, kEnableV6, kDisableV4, kCleanV6, kCleanV6Deferred},
    // row 18: CPUID scheme
    {"row18_cortex_a15", 0x414fc0f0, kEnableV7, kDisableV7, kCleanV7, kCleanV7Deferred},
    {"row18_arm1176", 0x410fb767, kEnableV7, kDisableV7, kCleanV7, kCleanV7Deferred},
    // row 19: nothing matches
    {"row19_unknown_arch4", 0x12048100, kNone, kNone, kNone, kNone},
    {"row19_arm_arch4", 0x41048100, kNone, kNone, kNone, kNone},
    {"row19_zero", 0x00000000, kNone, kNone, kNone, kNone},
};

cp15::Model model_for(const RowCase& c, uint32_t sctlr) {
  cp15::Model m;
  m.midr = c.midr;
  const bool cpuid_scheme = (c.midr >> 16 & 0xf) == 0xf;
  m.ctr = cpuid_scheme ? kCtrV7 : c.midr;  // older processors: no cache type register
  m.id_mmfr0 = cpuid_scheme ? kMmfr0Vmsa : 0;
  m.sctlr = sctlr;
  m.ttbcr = kTtbcrBefore;
  m.protection_unit = c.enable == kEnablePu740 || c.enable == kEnablePu94x;
  m.dirty_reports = kDirtyReports;
  return m;
}

class CacheRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(CacheRows, EnableTrace) {
  const RowCase& c = GetParam();
  for (bool deferred : {false, true}) {
    Rig rig;
    cp15::reset(model_for(c, kSctlrBeforeEnable));
    rig.call(Entry::enable, deferred);
    EXPECT_EQ(cp15::render(), c.enable) << "deferred " << deferred;
    // Only the MMU-based routines write section_map.
    const bool mmu = std::string(c.enable).find("ttbr0=") != std::string::npos;
    EXPECT_EQ(rig.section_map_untouched(), !mmu) << "deferred " << deferred;
  }
}

TEST_P(CacheRows, DisableTrace) {
  const RowCase& c = GetParam();
  for (bool deferred : {false, true}) {
    Rig rig;
    cp15::reset(model_for(c, kSctlrBeforeDisable));
    rig.call(Entry::disable, deferred);
    EXPECT_EQ(cp15::render(), c.disable) << "deferred " << deferred;
    EXPECT_TRUE(rig.section_map_untouched());
  }
}

TEST_P(CacheRows, CleanTrace) {
  const RowCase& c = GetParam();
  for (bool deferred : {false, true}) {
    Rig rig;
    cp15::reset(model_for(c, kSctlrBeforeClean));
    rig.call(Entry::clean, deferred, kCleanStart, kCleanEnd);
    EXPECT_EQ(cp15::render(), deferred ? c.clean_deferred : c.clean) << "deferred " << deferred;
    EXPECT_TRUE(rig.section_map_untouched());
  }
}

INSTANTIATE_TEST_SUITE_P(Cache, CacheRows, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<RowCase>& test) { return test.param.name; });

// Nothing is remembered between calls: each one reads MIDR and walks anew.
TEST(CacheRowsDispatch, EveryCallReadsMidrAgain) {
  Rig rig;
  cp15::Model m;
  m.midr = 0x41069265;  // ARM926EJ-S: clean_caches_v5tej
  cp15::reset(m);
  rig.call(Entry::clean);
  EXPECT_EQ(cp15::render(), "midr tci iinv dsb");
  cp15::trace.clear();
  cp15::model.midr = 0x66015261;  // FA526: clean_caches_fa526
  rig.call(Entry::clean);
  EXPECT_EQ(cp15::render(), kCleanFa526);
  cp15::trace.clear();
  cp15::model.midr = 0x41007700;  // ARM7TDMI: row 7, nothing
  rig.call(Entry::clean);
  EXPECT_EQ(cp15::render(), kNone);
}

// The table works where it was linked, too (no copy).
TEST(CacheRowsLinked, EnableAndCleanAtLinkAddress) {
  Rig rig;  // provides section_map's memory; the call goes to the linked code
  cp15::Model m;
  m.midr = 0x414fc0f0;
  m.ctr = kCtrV7;
  m.id_mmfr0 = kMmfr0Vmsa;
  m.sctlr = kSctlrBeforeEnable;
  m.ttbcr = kTtbcrBefore;
  cp15::reset(m);
  cp15::Registers regs = cp15::marker_registers();
  regs[4] = kDefaultKernelDest;
  rig.call_at(address_of(enable_caches), Entry::enable, regs);
  EXPECT_EQ(cp15::render(), kEnableV7);
  const uint32_t code_section = address_of(build_section_map) >> 20;
  EXPECT_EQ(rig.section_map()[code_section], code_section << 20 | 0xc0e);
  cp15::reset(m);
  regs[0] = kCleanStart;
  regs[1] = kCleanEnd;
  rig.call_at(address_of(clean_caches), Entry::clean, regs);
  EXPECT_EQ(cp15::render(), kCleanV7);
}

}  // namespace
}  // namespace cache_test
