// The order and alignment that the start-up and the UEFI entry rely on.

#include "cache_rig.h"

namespace cache_test {
namespace {

constexpr uint32_t kWriteSctlr = 0xee010f10;       // mcr p15, 0, r0, c1, c0, 0
constexpr uint32_t kReadSctlr = 0xee110f10;        // mrc p15, 0, r0, c1, c0, 0
// A shift right by 32 yields zero, so this returns to lr unchanged. Because it still depends on
// r0, the return has to wait for the result of the SCTLR read.
constexpr uint32_t kReturnAfterRead = 0xe04ef020;  // sub pc, lr, r0, lsr #32
// Five words: value, mask, then the enable, disable and clean slots.
constexpr uint32_t kRowSize = 20;
constexpr uint32_t kRows = 19;

// Each listed address must be strictly above the one before it, so moving a routine across one of
// these landmarks fails here. The landmarks separate the enable code from the table, and the table
// from the disable and clean code.
TEST(CacheLayout, EnableCodeFirstThenDispatcherTableDisableClean) {
  const Routine order[] = {enable_caches,     enable_caches_v4,      build_section_map,     mmu_switch_on,
                           dispatch_cache_op, processor_cache_table, disable_caches,        disable_caches_v4,
                           clean_caches,      clean_caches_v7,       clean_caches_v4_reads, cache_code_end};
  for (size_t i = 1; i < std::size(order); ++i) EXPECT_LT(address_of(order[i - 1]), address_of(order[i])) << i;
  EXPECT_EQ(address_of(enable_caches), address_of(cache_code_start));
  EXPECT_EQ(address_of(disable_caches) % 32, 0u);
  // The table takes 19 * 20 = 380 bytes and the sum is rounded up to a multiple of 32, so at most
  // 31 bytes of padding are allowed. A new row needs kRows changed as well.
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
  // The write, the read back and the return take 12 bytes, so starting on a 32-byte boundary keeps
  // all three within one 32-byte block.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(group) % 32, 0u);
  EXPECT_EQ(group[1], kReadSctlr);
  EXPECT_EQ(group[2], kReturnAfterRead);
  EXPECT_EQ(group + 3, end) << "dispatcher follows the group";
}

// Every row word for word: value, mask and where each slot goes.  The slot
// is a plain return or a branch, decoded here to the routine it reaches.
constexpr uint32_t kPlainReturn = 0xe1a0f00e;  // mov pc, lr

// A null routine stands for a slot that holds a plain return.
struct TableRow {
  uint32_t value;
  uint32_t mask;
  Routine enable;
  Routine disable;
  Routine clean;
};

// Gives 0 for a plain return, matching routine_address(nullptr), and the destination for an
// unconditional branch. Another instruction gives 1, which no word-aligned routine can equal.
uint32_t slot_target(const uint32_t* slot) {
  const uint32_t insn = *slot;
  if (insn == kPlainReturn) return 0;
  if ((insn & 0xff000000) != 0xea000000) return 1;  // neither: never a routine address
  // Shifting left by 8 drops the opcode, and the signed shift right by 6 extends the sign and
  // leaves the 24-bit word offset times 4. The 8 added below is the ARM pc lead: 0xea000001 gives
  // 4 and so reaches slot + 12, while 0xeafffffe gives -8 and reaches the slot itself.
  const int32_t offset = static_cast<int32_t>(insn << 8) >> 6;
  return address_of(reinterpret_cast<Routine>(slot)) + 8 + offset;
}

uint32_t routine_address(Routine r) { return r == nullptr ? 0 : address_of(r); }

TEST(CacheLayout, TableRowsWordForWord) {
  // Row order matters, because a MIDR can match several rows and the earliest one decides.
  // 0x56056931 fits row 10 and also the wider mask of row 12; only the order gives it
  // clean_caches_v4_reads rather than clean_caches_v5tej. Likewise the ARM720T row must stay ahead
  // of row 7, whose slots all return.
  const TableRow rows[kRows] = {
      {0x41000000, 0xff00f000, nullptr, nullptr, nullptr},
      {0x41007000, 0xfff8fe00, nullptr, nullptr, nullptr},
      {0x41807200, 0xffffff00, enable_caches_v4, disable_caches_v4, nullptr},
      {0x41007400, 0xff00ff00, enable_caches_pu740, disable_caches_pu740, clean_caches_pu740},
      {0x41009400, 0xff00ff00, enable_caches_pu94x, disable_caches_pu94x, clean_caches_pu94x},
      {0x41069260, 0xff0ffff0, enable_caches_v4, disable_caches_v4, clean_caches_v5tej},
      {0x00007000, 0x0000f000, nullptr, nullptr, nullptr},
      {0x4401a100, 0xffffffe0, enable_caches_v4, disable_caches_v4, clean_caches_v4_reads},
      {0x6901b110, 0xfffffff0, enable_caches_v4, disable_caches_v4, clean_caches_v4_reads},
      {0x56056900, 0xffffff00, enable_caches_v4, disable_caches_v4, clean_caches_v4_reads},
      {0x56158000, 0xfffff000, enable_caches_v4, disable_caches_v4, clean_caches_v5tej},
      {0x56050000, 0xff0f0000, enable_caches_v4, disable_caches_v4, clean_caches_v5tej},
      {0x66015261, 0xff01fff1, enable_caches_fa526, disable_caches_v4, clean_caches_fa526},
      {0x00020000, 0x000f0000, enable_caches_v4, disable_caches_v4, clean_caches_v4_reads},
      {0x00050000, 0x000f0000, enable_caches_v4, disable_caches_v4, clean_caches_v4_reads},
      {0x00060000, 0x000f0000, enable_caches_v4, disable_caches_v4, clean_caches_v5tej},
      {0x0007b000, 0x000ff000, enable_caches_v6, disable_caches_v4, clean_caches_v6},
      {0x000f0000, 0x000f0000, enable_caches_v7, disable_caches_v7, clean_caches_v7},
      {0x00000000, 0x00000000, nullptr, nullptr, nullptr},
  };
  const auto* table = reinterpret_cast<const uint32_t*>(processor_cache_table);
  for (uint32_t i = 0; i < kRows; ++i) {
    SCOPED_TRACE(::testing::Message() << "row " << i + 1);
    // The table pointer counts words, so the byte offset is divided by 4: row 2 starts at word 5.
    const uint32_t* row = table + i * kRowSize / 4;
    EXPECT_EQ(row[0], rows[i].value);
    EXPECT_EQ(row[1], rows[i].mask);
    EXPECT_EQ(slot_target(row + 2), routine_address(rows[i].enable)) << "enable";
    EXPECT_EQ(slot_target(row + 3), routine_address(rows[i].disable)) << "disable";
    EXPECT_EQ(slot_target(row + 4), routine_address(rows[i].clean)) << "clean";
  }
}

// With a zero mask and a zero value, every MIDR matches the last row, so a walk through the table
// always ends there and returns without doing anything.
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
