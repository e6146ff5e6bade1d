// The boot core's UEFI entry on its four roads: the mode and MMU state the
// firmware left decide caches_deferred, the entry mode record, the HYP
// settings and the drop to SVC mode.

#include <gtest/gtest.h>

#include "efi/memory.h"
#include "entry_rig.h"

namespace {

constexpr uint32_t kernel_dest = 0x40208000;
constexpr uint32_t tree = 0x47e01234;
constexpr uint32_t tree_size = 0x1e41;
constexpr uint32_t caches_deferred = 1;
// The stack top: the top of the kernel window less the unpack heap, right
// above the room that the EFI stub's size check leaves the kernel.
constexpr uint32_t stack_from_kernel_dest = 0x2000000 + 0x3000 - 0x8000 - 0x10000;
static_assert(stack_from_kernel_dest == kernel_room_bytes + boot_core_stack_bytes);

uint32_t address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// The copy of a HYP vector set (eight copies, 36 bytes apart) that lies on
// 32 bytes, where HVBAR, which ignores its low five bits, must point.
uint32_t aligned_copy(const void* set) {
  constexpr uint32_t copies = 8, stride = 36;
  for (uint32_t k = 0; k < copies; k++) {
    if ((address(set) + k * stride) % 32 == 0) return address(set) + k * stride;
  }
  return 0;
}

struct road {
  const char* name;
  uint32_t cpsr, sctlr, hsctlr;
  // Expected afterwards:
  uint32_t mode_cpsr;  // the model's CPSR when the tail is reached
  uint32_t record;     // boot_mode_record in that mode's SPSR
  uint32_t deferred;   // caches_deferred
  uint32_t hyp_setups;
  uint32_t hvbar;  // 0: untouched
  uint32_t hsctlr_after;
};

class UefiEntryRoads : public ::testing::TestWithParam<road> {};

TEST_P(UefiEntryRoads, PreparesTheCommonTail) {
  const road r = GetParam();
  model = {};
  model.cpsr = r.cpsr;
  model.sctlr = r.sctlr;
  model.hsctlr = r.hsctlr;
  run_entry(kernel_dest, tree, tree_size);
  ASSERT_EQ(model.fault, "");

  EXPECT_EQ(model.cpsr, r.mode_cpsr);
  const uint32_t mode = model.cpsr & 0x1f;
  const uint32_t spsr = mode == 0x13 ? model.spsr_svc : mode == 0x1a ? model.spsr_hyp : model.spsr_other;
  EXPECT_EQ(spsr, r.record);
  EXPECT_EQ(entry_hyp_setup_count, r.hyp_setups);
  ASSERT_NE(address(hyp_kernel_entry_vectors) % 32, 0u) << "the stand-in set must lie off 32 bytes";
  EXPECT_EQ(model.hvbar, r.hvbar == 1 ? aligned_copy(hyp_kernel_entry_vectors) : 0u);
  EXPECT_EQ(model.hsctlr, r.hsctlr_after);

  // The tail's registers: the flag, machine type, tree, and the stack at the
  // top of the kernel window less the heap.
  EXPECT_EQ(entry_tail.r4, kernel_dest | r.deferred);
  EXPECT_EQ(entry_tail.r7, 0xffffffffu);
  EXPECT_EQ(entry_tail.r8, tree);
  EXPECT_EQ(entry_tail.sp, kernel_dest + stack_from_kernel_dest);

  // Two cleans: the code that runs with caches off, always with the flag
  // clear, then the whole tree with the flag as decided.
  ASSERT_EQ(entry_clean_count, 2u);
  EXPECT_EQ(entry_clean_log[0].start, address(dispatch_cache_op));
  EXPECT_EQ(entry_clean_log[0].end, address(uefi_enter_boot_core_end));
  EXPECT_EQ(entry_clean_log[0].kernel_dest, kernel_dest);
  EXPECT_EQ(entry_clean_log[1].start, tree);
  EXPECT_EQ(entry_clean_log[1].end, tree + tree_size);
  EXPECT_EQ(entry_clean_log[1].kernel_dest, kernel_dest | r.deferred);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, UefiEntryRoads,
    ::testing::Values(
        // HYP with its MMU on: stays in HYP on the firmware's mapping, ARM-state
        // exceptions, the kernel-entry vectors in HVBAR.
        road{"HypMmuOn", 0x600001da, 0x00c50878, 0x70c51005, 0x600001da, 0x600001da, 0, 0, 1, 0x30c51005},
        // HYP with its MMU off: HYP stub, then SVC with I, F and A masked; the
        // record is the mode value alone.
        road{"HypMmuOff", 0x6000005a, 0x00c50878, 0x00000000, 0x600001d3, 0x1a, caches_deferred, 1, 0, 0},
        road{"SvcMmuOff", 0x60000013, 0x00c50878, 0, 0x60000013, 0x60000013, caches_deferred, 0, 0, 0},
        road{"SvcMmuOn", 0x600001d3, 0x00c50879, 0, 0x600001d3, 0x600001d3, 0, 0, 0, 0},
        // Any other mode counts as "other": system mode with the MMU off.
        road{"SysMmuOff", 0x6000001f, 0x00c50878, 0, 0x6000001f, 0x6000001f, caches_deferred, 0, 0, 0}),
    [](const ::testing::TestParamInfo<road>& test) { return std::string(test.param.name); });

TEST(UefiEntryLayout, StackOffsetWordFollowsTheEntry) {
  EXPECT_EQ(address(&uefi_stack_offset), address(uefi_enter_boot_core_end));
  EXPECT_EQ(address(&uefi_stack_offset) + uefi_stack_offset, address(stack_top));
}

}  // namespace
