// The unpack heap's allocation rules, run against globals of the test's own
// that data_pointer_table points at (the heap names no global directly).

#include <gtest/gtest.h>

#include <stdint.h>

#include "boot/data_pointers.h"
#include "boot/unpack.h"

namespace {
uintptr_t test_heap_start;
uintptr_t test_heap_limit;
uintptr_t test_heap_next;
int32_t test_heap_live_count;
}  // namespace

extern "C" {
void* data_pointer_table[DPT_SLOT_COUNT];
}

namespace {

// heap_alloc only computes addresses, so any numbers serve as a heap.
constexpr uintptr_t base = 0x40123000;
constexpr uintptr_t heap_bytes = 0x10000;

class BootHeap : public ::testing::Test {
 protected:
  void SetUp() override {
    data_pointer_table[DPT_HEAP_START] = &test_heap_start;
    data_pointer_table[DPT_HEAP_LIMIT] = &test_heap_limit;
    data_pointer_table[DPT_HEAP_NEXT] = &test_heap_next;
    data_pointer_table[DPT_HEAP_LIVE_COUNT] = &test_heap_live_count;
    reset(base, base + heap_bytes);
  }
  static void reset(uintptr_t start, uintptr_t limit) {
    test_heap_start = start;
    test_heap_limit = limit;
    test_heap_next = 0;  // as BSS leaves it
    test_heap_live_count = 0;
  }
  static uintptr_t alloc(int32_t size) { return reinterpret_cast<uintptr_t>(heap_alloc(size)); }
};

// One allocation from a given position: what it returns and leaves behind.
struct alloc_case {
  const char* name;
  uintptr_t next_before;  // 0: untouched heap
  int32_t size;
  uintptr_t expect_block;  // 0: refused
  uintptr_t expect_next;
  int32_t expect_live;
};

const alloc_case alloc_cases[] = {
    {"first_starts_at_heap_start", 0, 16, base, base + 16, 1},
    {"zero_size_counts_a_block", base + 5, 0, base + 8, base + 8, 1},
    {"rounds_position_up_to_4", base + 1, 8, base + 4, base + 12, 1},
    {"aligned_position_kept", base + 12, 1, base + 12, base + 13, 1},
    {"ending_one_byte_before_limit_granted", 0, heap_bytes - 1, base, base + heap_bytes - 1, 1},
    {"ending_exactly_at_limit_refused", 0, heap_bytes, 0, base + heap_bytes, 0},
    {"larger_than_heap_refused_and_advanced", base + 4, 0x7fffffff, 0, base + 4 + 0x7fffffff, 0},
    {"negative_size_changes_nothing", base + 8, -1, 0, base + 8, 0},
    {"most_negative_size_changes_nothing", 0, INT32_MIN, 0, 0, 0},
};

void PrintTo(const alloc_case& c, std::ostream* os) { *os << c.name; }

class BootHeapAlloc : public BootHeap, public ::testing::WithParamInterface<alloc_case> {};

TEST_P(BootHeapAlloc, BlockAndState) {
  const alloc_case& c = GetParam();
  test_heap_next = c.next_before;
  EXPECT_EQ(alloc(c.size), c.expect_block);
  EXPECT_EQ(test_heap_next, c.expect_next);
  EXPECT_EQ(test_heap_live_count, c.expect_live);
}

INSTANTIATE_TEST_SUITE_P(Cases, BootHeapAlloc, ::testing::ValuesIn(alloc_cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(BootHeap, BlocksFollowEachOtherAlignedAndCounted) {
  EXPECT_EQ(alloc(1208), base);
  EXPECT_EQ(alloc(56), base + 1208);
  EXPECT_EQ(alloc(3), base + 1264);
  EXPECT_EQ(alloc(0), base + 1268);
  EXPECT_EQ(test_heap_live_count, 4);
}

TEST_F(BootHeap, RefusalLastsUntilEveryBlockIsBack) {
  const uintptr_t first = alloc(0x100);
  const uintptr_t second = alloc(0x100);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  EXPECT_EQ(alloc(heap_bytes), 0u);
  EXPECT_EQ(alloc(0), 0u) << "a refused heap stays refused";
  EXPECT_EQ(test_heap_live_count, 2);

  heap_free(reinterpret_cast<void*>(first));
  EXPECT_EQ(alloc(4), 0u) << "one block still live";
  heap_free(reinterpret_cast<void*>(second));
  EXPECT_EQ(test_heap_live_count, 0);
  EXPECT_EQ(test_heap_next, base);
  EXPECT_EQ(alloc(4), base);
}

TEST_F(BootHeap, FreeingTheLastBlockResetsFreeingOthersOnlyCounts) {
  const uintptr_t a = alloc(100);
  const uintptr_t b = alloc(200);
  const uintptr_t after_b = test_heap_next;
  heap_free(reinterpret_cast<void*>(b));  // not the last live block
  EXPECT_EQ(test_heap_live_count, 1);
  EXPECT_EQ(test_heap_next, after_b);
  heap_free(reinterpret_cast<void*>(a));
  EXPECT_EQ(test_heap_live_count, 0);
  EXPECT_EQ(test_heap_next, base);
}

TEST_F(BootHeap, FreeIgnoresTheBlockAddress) {
  alloc(16);
  heap_free(nullptr);
  EXPECT_EQ(test_heap_live_count, 0);
  EXPECT_EQ(test_heap_next, base);
}

// A heap near the top of the address space: an end that would wrap past 2^32
// must not come out below the limit and be granted.
TEST_F(BootHeap, EndPastTheAddressSpaceIsRefusedAndStaysRefused) {
  const uintptr_t high = 0xffff0000;
  reset(high, 0xfffffff0);
  EXPECT_EQ(alloc(0x10000), 0u);
  EXPECT_EQ(test_heap_next, 0xfffffff0u) << "pinned at the limit";
  EXPECT_EQ(alloc(0), 0u);
  EXPECT_EQ(alloc(0x7fffffff), 0u);
  EXPECT_EQ(test_heap_live_count, 0);
}

TEST_F(BootHeap, AlignmentPastTheAddressSpaceIsRefused) {
  reset(0xffff0000, 0xfffffff0);
  test_heap_next = 0xfffffffe;  // left by an earlier refusal
  EXPECT_EQ(alloc(0), 0u);
  EXPECT_EQ(alloc(4), 0u);
}

}  // namespace
