// The routines of cases.S as assembled (ARMv5TE) and as tools/armv4-rewrite
// left them (prefixed v4_), run side by side from the same register, flag
// and memory state: results, every register, the flags and the memory
// they store to must agree.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

struct state {
  uint32_t r[13];
  uint32_t flags;
};
using state_case = void (*)(const state*, state*);

}  // namespace

#define BOTH(name)                 \
  void name(const state*, state*); \
  void v4_##name(const state*, state*);
extern "C" {
BOTH(clz_r0_r0)
BOTH(clz_r5_r7)
BOTH(clz_r1_r2)
BOTH(clz_r2_r2)
BOTH(clzne_r4_r3)
BOTH(strd_offset_0)
BOTH(strd_offset_4)
BOTH(strd_offset_minus_4)
BOTH(strd_offset_minus_8)
BOTH(ldrd_offset_0)
BOTH(ldrd_base_first)
BOTH(strd_offset_8)
BOTH(strd_offset_minus_20)
BOTH(strdeq_offset_12)
BOTH(ldrd_offset_8)
BOTH(ldrd_base_first_far)
BOTH(ldrd_base_second_far)
int bx_return(int);
int v4_bx_return(int);
int bx_conditional(int);
int v4_bx_conditional(int);
int bx_register(int);
int v4_bx_register(int);
int call_outside(int);
int v4_call_outside(int);
const uint32_t* data_word();
const uint32_t* v4_data_word();

// What call_outside calls, under both names (the rewritten object's
// undefined symbol is prefixed too).
int outside_call(int x) { return 3 * x; }
int v4_outside_call(int x) { return 3 * x; }
}

namespace {

constexpr uint32_t flag_bits = 0xf8000000;  // N, Z, C, V, Q
constexpr uint32_t flag_z = 0x40000000;

struct rewritten_case {
  const char* name;
  state_case original;
  state_case rewritten;
  int base;  // register that points into the buffer, or -1
};

#define CASE(name, base) \
  { #name, name, v4_##name, base }
const rewritten_case cases[] = {
    CASE(clz_r0_r0, -1),           CASE(clz_r5_r7, -1),       CASE(clz_r1_r2, -1),      CASE(clz_r2_r2, -1),
    CASE(clzne_r4_r3, -1),         CASE(strd_offset_0, 5),    CASE(strd_offset_4, 5),   CASE(strd_offset_minus_4, 5),
    CASE(strd_offset_minus_8, 5),  CASE(ldrd_offset_0, 5),    CASE(ldrd_base_first, 4), CASE(strd_offset_8, 5),
    CASE(strd_offset_minus_20, 5), CASE(strdeq_offset_12, 5), CASE(ldrd_offset_8, 5),   CASE(ldrd_base_first_far, 4),
    CASE(ldrd_base_second_far, 7),
};

// Values whose leading zeros span every count class: none set, top bit,
// one bit each side of a 16/8-bit boundary, all set.
const uint32_t values[] = {0,          1,          0x80000000, 0xffffffff, 0x00010000,
                           0x0000ffff, 0x00800000, 0x12345678, 0x00000300, 0x40000000};

constexpr size_t buffer_words = 32;
constexpr size_t buffer_middle = 16;

struct run {
  state out;
  uint32_t memory[buffer_words];
};

run run_case(state_case routine, const state& seed, int base) {
  run result{};
  for (size_t i = 0; i < buffer_words; ++i) result.memory[i] = 0xa5000000 | static_cast<uint32_t>(i);
  state in = seed;
  if (base >= 0) in.r[base] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&result.memory[buffer_middle]));
  routine(&in, &result.out);
  if (base >= 0 && result.out.r[base] == in.r[base]) result.out.r[base] = 0;  // the address, not a value
  return result;
}

std::string describe(const state& s) {
  std::string text;
  char item[24];
  for (uint32_t v : s.r) {
    snprintf(item, sizeof item, "%08x ", v);
    text += item;
  }
  snprintf(item, sizeof item, "flags %08x", s.flags & flag_bits);
  return text + item;
}

TEST(Armv4Rewrite, StateCasesAgreeOnRegistersFlagsAndMemory) {
  for (const rewritten_case& c : cases) {
    for (uint32_t value : values) {
      for (uint32_t flags = 0; flags < 32; ++flags) {
        state seed{};
        for (int i = 0; i < 13; ++i) seed.r[i] = value ^ (0x01010101u * static_cast<uint32_t>(i + 1));
        seed.r[3] = value;  // clzne's operand and strd's second word
        seed.r[7] = value;  // clz r5, r7
        seed.r[2] = value;
        seed.r[0] = value;
        seed.flags = flags << 27;
        const run before = run_case(c.original, seed, c.base);
        const run after = run_case(c.rewritten, seed, c.base);
        SCOPED_TRACE(std::string(c.name) + " from " + describe(seed));
        EXPECT_EQ(describe(after.out), describe(before.out));
        EXPECT_EQ(0, memcmp(after.memory, before.memory, sizeof before.memory));
      }
    }
  }
}

TEST(Armv4Rewrite, ClzCountsAsTheInstruction) {
  // The comparison above is only as good as the original: pin a few counts.
  const struct {
    uint32_t value;
    uint32_t count;
  } counts[] = {{0, 32}, {1, 31}, {0x80000000, 0}, {0x00010000, 15}, {0x0000ffff, 16}};
  for (const auto& c : counts) {
    state in{}, out{};
    in.r[0] = c.value;
    v4_clz_r0_r0(&in, &out);
    EXPECT_EQ(out.r[0], c.count) << std::hex << c.value;
  }
  state in{}, out{};
  in.r[3] = 1;
  in.r[4] = 0x77;
  in.flags = flag_z;  // ne fails: r4 unchanged
  v4_clzne_r4_r3(&in, &out);
  EXPECT_EQ(out.r[4], 0x77u);
}

TEST(Armv4Rewrite, BranchReturnsAgree) {
  for (int x : {0, 1, -1, 41}) {
    EXPECT_EQ(v4_bx_return(x), bx_return(x));
    EXPECT_EQ(v4_bx_conditional(x), bx_conditional(x));
    EXPECT_EQ(v4_bx_register(x), bx_register(x));
    EXPECT_EQ(v4_call_outside(x), call_outside(x));
  }
  EXPECT_EQ(v4_bx_conditional(0), 7);
  EXPECT_EQ(v4_bx_conditional(5), 9);
  EXPECT_EQ(v4_call_outside(2), 7);
}

TEST(Armv4Rewrite, DataWordsInCodeStayAsTheyWere) {
  EXPECT_EQ(*v4_data_word(), 0xe12fff1eu);  // bx lr as a literal, in a $d span
}

}  // namespace
