/*
 * Places a copy of the cache code at a chosen address, runs one entry point of it and checks what
 * the run left behind. The constructor fills both mappings with kPattern and keeps an image of the
 * code area; call_at later compares memory with that pattern and image. call only prepares
 * registers and hands over to call_at, which also accepts addresses outside the copy. The result
 * stays in last until the next call replaces it.
 */
#include "cache_rig.h"

#include <algorithm>
#include <cstring>

namespace cache_test {
namespace {

// Registers each entry point may change (bit n = rn).
constexpr uint32_t kEnableMayChange = 0x1e0f;  // r0-r3, r9-r12
constexpr uint32_t kOtherMayChange = 0x1c0f;   // r0-r3, r10-r12

// The table occupies the 16 KiB below kernel_dest, rounded down to a 16 KiB boundary: 0x50008000
// gives 0x50004000, and 0x48000 gives 0x44000.
uint32_t table_for(uint32_t kernel_dest) { return (kernel_dest - kSectionMapSize) & ~(kSectionMapSize - 1); }

}  // namespace

Rig::Rig(uint32_t kernel_dest, uint32_t code_base)
    : kernel_dest_(kernel_dest), code_base_(code_base), table_(table_for(kernel_dest)) {
  code_ = std::make_unique<cp15::FixedMapping>(code_base, kCodeArea, true);
  tables_ = std::make_unique<cp15::FixedMapping>(table_ - kGuardSize, kSectionMapSize + 2 * kGuardSize, false);
  const uint32_t length = address_of(cache_code_end) - address_of(cache_code_start);
  std::memset(code_->data(), kPattern, kCodeArea);
  std::memcpy(code_->data(), reinterpret_cast<const void*>(cache_code_start), length);
  // Taken after the copy, so the image also covers the pattern behind the code, and a stray write
  // there shows up in call_at.
  code_image_.assign(code_->data(), code_->data() + kCodeArea);
  std::memset(tables_->data(), kPattern, tables_->size);
}

uint32_t Rig::at(Routine f) const { return code_base_ + (address_of(f) - address_of(cache_code_start)); }

const uint32_t* Rig::section_map() const { return reinterpret_cast<const uint32_t*>(tables_->data() + kGuardSize); }

bool Rig::section_map_untouched() const {
  const uint8_t* map = tables_->data() + kGuardSize;
  return std::all_of(map, map + kSectionMapSize, [](uint8_t b) { return b == kPattern; });
}

void Rig::call(Entry entry, bool deferred, uint32_t start, uint32_t end) {
  cp15::Registers regs = cp15::marker_registers();
  // Bit 0 of r4 carries the deferred flag, so kernel_dest itself must have that bit clear.
  regs[4] = kernel_dest_ | (deferred ? kCachesDeferred : 0);
  Routine target = entry == Entry::enable ? enable_caches : entry == Entry::disable ? disable_caches : clean_caches;
  if (entry == Entry::clean) {
    regs[0] = start;
    regs[1] = end;
  }
  call_at(at(target), entry, regs);
}

void Rig::call_at(uint32_t address, Entry kind, const cp15::Registers& regs) {
  last = cp15::call_with_registers(address, regs);
  // A failed ASSERT leaves only this function; the calling test continues with its own checks.
  ASSERT_TRUE(last.completed) << last.fault << "\ntrace: " << cp15::render();
  EXPECT_EQ(last.sp_after, last.sp_before) << "sp changed";
  const uint32_t may_change = kind == Entry::enable ? kEnableMayChange : kOtherMayChange;
  for (unsigned i = 0; i < last.before.size(); ++i) {
    if (may_change >> i & 1) continue;
    EXPECT_EQ(last.after[i], last.before[i]) << "r" << i << " changed";
  }
  const uint8_t* area = tables_->data();
  for (uint32_t off = 0; off < tables_->size; ++off) {
    if (off >= kGuardSize && off < kGuardSize + kSectionMapSize) continue;
    if (area[off] != kPattern) {
      ADD_FAILURE() << "write outside section_map at " << std::hex << tables_->address + off;
      break;
    }
  }
  EXPECT_EQ(0, std::memcmp(code_->data(), code_image_.data(), kCodeArea)) << "code area written";
}

}  // namespace cache_test
