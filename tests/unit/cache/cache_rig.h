// Shared set-up for the cache-routine tests: the cache code copied to a
// chosen address, memory for section_map with guard areas around it, and one
// call helper that checks the register, stack and memory discipline.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "cp15_model.h"
#include "stackless_call.h"

extern "C" {
void cache_code_start();
void cache_code_end();
void enable_caches();
void disable_caches();
void clean_caches();
void dispatch_cache_op();
void processor_cache_table();
void build_section_map();
void mmu_switch_on();
void enable_caches_v4();
void enable_caches_v6();
void enable_caches_v7();
void enable_caches_fa526();
void enable_caches_pu94x();
void enable_caches_pu740();
void disable_caches_v4();
void disable_caches_v7();
void disable_caches_pu94x();
void disable_caches_pu740();
void clean_caches_v7();
void clean_caches_v6();
void clean_caches_v5tej();
void clean_caches_fa526();
void clean_caches_pu94x();
void clean_caches_pu740();
void clean_caches_v4_reads();
}

namespace cache_test {

using Routine = void (*)();

inline uint32_t address_of(Routine f) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(f)); }

constexpr uint32_t kDefaultCodeBase = 0x30000000;
constexpr uint32_t kDefaultKernelDest = 0x50008000;
constexpr uint32_t kCodeArea = 0x80000;  // code plus what clean_caches_v4_reads may read
constexpr uint32_t kSectionMapSize = 0x4000;
constexpr uint32_t kGuardSize = 0x10000;
constexpr uint8_t kPattern = 0xa5;
constexpr uint32_t kCachesDeferred = 1;

enum class Entry { enable, disable, clean };

// The cache code as one position-independent block, copied to code_base,
// and section_map's memory for kernel_dest with guards on both sides.
class Rig {
 public:
  explicit Rig(uint32_t kernel_dest = kDefaultKernelDest, uint32_t code_base = kDefaultCodeBase);

  // The address of a routine in the copy.
  uint32_t at(Routine f) const;
  uint32_t table() const { return table_; }
  const uint32_t* section_map() const;
  bool section_map_untouched() const;

  // Calls an entry point of the copy with marker registers, r4 = kernel_dest
  // (| caches_deferred when asked) and, for clean, r0/r1 = range.  Checks
  // the call returned, sp was never used, only the entry's working
  // registers changed, and nothing outside section_map was written.
  void call(Entry entry, bool deferred = false, uint32_t start = 0, uint32_t end = 0);
  void call_at(uint32_t address, Entry kind, const cp15::Registers& regs);

  cp15::CallResult last;

 private:
  uint32_t kernel_dest_;
  uint32_t code_base_;
  uint32_t table_;
  std::unique_ptr<cp15::FixedMapping> code_;
  std::unique_ptr<cp15::FixedMapping> tables_;
  std::vector<uint8_t> code_image_;
};

}  // namespace cache_test
