// The clean routines' own loops: ranges, loads and segment/index walks.

#include <numeric>

#include "cache_rig.h"

namespace cache_test {
namespace {

// Bits 16-19 are 0xf, which selects the CPUID-scheme row and so clean_caches_v7.
constexpr uint32_t kMidrV7 = 0x414fc0f0;
constexpr uint32_t kMidrSa110 = 0x4401a102;   // clean_caches_v4_reads
constexpr uint32_t kMidrArm946 = 0x41059461;  // clean_caches_pu94x
constexpr uint32_t kMidrArm926 = 0x41069265;  // clean_caches_v5tej

// The end is exclusive, and lines holds the expected dccimvac operands in ascending order.
struct RangeCase {
  const char* name;
  uint32_t start;
  uint32_t end;
  unsigned dminline;  // CTR bits 16-19: log2 of the line in words
  std::vector<uint32_t> lines;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

// The start is rounded down to its line, and a line is cleaned if it holds at least one byte of
// the range. With 64-byte lines, 0x1030 to 0x1090 gives 0x1000, 0x1040 and 0x1080. The cases
// around 0x80000000 fail if addresses are compared as signed, and an end of 0 means the range runs
// to the top of memory.
const RangeCase kRanges[] = {
    {"crosses_0x80000000", 0x7fffffc0, 0x80000041, 4, {0x7fffffc0, 0x80000000, 0x80000040}},
    {"ends_at_0x80000000", 0x7fffff00, 0x80000000, 4, {0x7fffff00, 0x7fffff40, 0x7fffff80, 0x7fffffc0}},
    {"end_on_line_boundary", 0x1000, 0x1080, 4, {0x1000, 0x1040}},
    {"start_and_end_in_one_line", 0x1010, 0x1020, 4, {0x1000}},
    {"unaligned_both_ends", 0x1030, 0x1090, 4, {0x1000, 0x1040, 0x1080}},
    {"line_32_bytes", 0x1000, 0x1041, 3, {0x1000, 0x1020, 0x1040}},
    {"up_to_top_of_memory", 0xffffff80, 0x00000000, 4, {0xffffff80, 0xffffffc0}},
    {"empty_range", 0x1000, 0x1000, 4, {}},
};

// A dminline of 4 means 16 words, or 64 bytes, and 3 means 32 bytes. SCTLR 0x78 already has bit 5
// set, so the routine reads SCTLR but has no reason to write it.
cp15::Model v7_model(unsigned dminline, uint32_t mmfr1) {
  cp15::Model m;
  m.midr = kMidrV7;
  m.ctr = 0x80008003 | dminline << 16;
  m.id_mmfr1 = mmfr1;
  m.sctlr = 0x78;
  return m;
}

class CacheCleanV7Range : public ::testing::TestWithParam<RangeCase> {};

TEST_P(CacheCleanV7Range, CleansEachLineOnce) {
  const RangeCase& c = GetParam();
  Rig rig;
  cp15::reset(v7_model(c.dminline, 0));
  rig.call(Entry::clean, false, c.start, c.end);
  EXPECT_EQ(cp15::operands("dccimvac"), c.lines);
  // render prints a single access without a count and nothing at all for none. The barriers and
  // iinv are expected even for an empty range.
  const std::string lines = c.lines.empty()       ? ""
                            : c.lines.size() == 1 ? " dccimvac"
                                                  : " dccimvac*" + std::to_string(c.lines.size());
  EXPECT_EQ(cp15::render(), "midr sctlr mmfr1 ctr" + lines + " dsb iinv dsb isb");
}

INSTANTIATE_TEST_SUITE_P(Cache, CacheCleanV7Range, ::testing::ValuesIn(kRanges),
                         [](const ::testing::TestParamInfo<RangeCase>& test) { return test.param.name; });

// With a nonzero value in bits 16-19 of mmfr1, one dcci replaces the loop, so neither CTR nor the
// range matters.
TEST(CacheCleanV7, WholeCacheWhenHarvardOperationsReported) {
  Rig rig;
  cp15::reset(v7_model(4, 0x00010000));
  rig.call(Entry::clean, false, 0x1000, 0x9000);
  EXPECT_EQ(cp15::render(), "midr sctlr mmfr1 dcci dsb iinv dsb isb");
}

// 0x58 lacks bit 5, so the routine writes 0x78 and executes the ISB instruction before its first
// CP15 barrier. The deferred flag then skips mmfr1, CTR and the data clean, but not iinv.
TEST(CacheCleanV7, DeferredStillSetsBarrierEnable) {
  Rig rig;
  cp15::Model m = v7_model(4, 0);
  m.sctlr = 0x58;
  cp15::reset(m);
  rig.call(Entry::clean, true, 0x1000, 0x9000);
  EXPECT_EQ(cp15::render(), "midr sctlr sctlr=78 ISB dsb iinv dsb isb");
}

struct ReadsCase {
  const char* name;
  uint32_t ctr;  // 0: the processor has no cache type register (reads MIDR)
  uint32_t loads;
  uint32_t step;
};

void PrintTo(const ReadsCase& c, std::ostream* os) { *os << c.name; }

// The loads cover twice the cache size, which is 512 bytes shifted left by the size field, plus
// half as much again when bit 14 is set; the step is 8 bytes shifted left by the line field. Size
// 5 with the half bit is 24 KiB, so 48 KiB in steps of 32 takes 1536 loads.
const ReadsCase kReads[] = {
    {"no_cache_type_register", 0, 2048, 32},
    {"size5_line2", 5 << 18 | 2 << 12, 1024, 32},
    {"size5_half_line2", 5 << 18 | 1 << 14 | 2 << 12, 1536, 32},
    {"size2_line0", 2 << 18, 512, 8},
    {"size7_half_line3", 7 << 18 | 1 << 14 | 3 << 12, 3072, 64},
};

class CacheCleanV4Reads : public ::testing::TestWithParam<ReadsCase> {};

TEST_P(CacheCleanV4Reads, LoadsTwiceTheCacheFromItsOwnCode) {
  const ReadsCase& c = GetParam();
  Rig rig;
  cp15::Model m;
  m.midr = kMidrSa110;
  m.ctr = c.ctr ? c.ctr : kMidrSa110;
  cp15::reset(m);
  rig.call(Entry::clean, false, 0x1000, 0x2000);
  EXPECT_EQ(cp15::render(), "midr ctr ld*" + std::to_string(c.loads) + " iinv dinv dsb");
  ASSERT_EQ(cp15::loads.size(), c.loads);
  // Loading starts at the routine's own address rounded down to 64 bytes, the largest step used
  // here.
  const uint32_t first = rig.at(clean_caches_v4_reads) & ~63u;
  for (uint32_t k = 0; k < c.loads; ++k) ASSERT_EQ(cp15::loads[k], first + k * c.step) << "load " << k;
}

INSTANTIATE_TEST_SUITE_P(Cache, CacheCleanV4Reads, ::testing::ValuesIn(kReads),
                         [](const ::testing::TestParamInfo<ReadsCase>& test) { return test.param.name; });

// The operand holds the index from bit 26 and the segment from bit 5. Eight segments of 64 indices
// make 512 operations, from 0xfc0000e0 down to 0, with the index as the inner loop.
TEST(CacheCleanPu94x, WalksSegmentsAndIndicesDownwards) {
  Rig rig;
  cp15::Model m;
  m.midr = kMidrArm946;
  m.protection_unit = true;
  cp15::reset(m);
  rig.call(Entry::clean);
  const std::vector<uint32_t> ops = cp15::operands("dcciseg");
  ASSERT_EQ(ops.size(), 512u);
  EXPECT_EQ(ops.front(), 63u << 26 | 7u << 5);
  EXPECT_EQ(ops.back(), 0u);
  size_t k = 0;
  for (uint32_t segment = 8; segment-- > 0;)
    for (uint32_t index = 64; index-- > 0; ++k) ASSERT_EQ(ops[k], index << 26 | segment << 5) << k;
}

// The loop ends on the first clean report, so each dirty report adds one tci: 5 reports give 6
// operations.
TEST(CacheCleanV5tej, StopsWhenReportedClean) {
  for (unsigned dirty : {0u, 1u, 5u}) {
    Rig rig;
    cp15::Model m;
    m.midr = kMidrArm926;
    m.dirty_reports = dirty;
    cp15::reset(m);
    rig.call(Entry::clean);
    EXPECT_EQ(cp15::operands("tci").size(), dirty + 1);
    EXPECT_EQ(cp15::trace.back().name, "dsb");
  }
}

}  // namespace
}  // namespace cache_test
