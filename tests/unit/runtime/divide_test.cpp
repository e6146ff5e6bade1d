// The 32-bit unsigned division helpers against the compiler's reference and
// the zero divisor's halt.

#include <gtest/gtest.h>

#include <stdint.h>

#include "halt_capture.h"
#include "runtime/divide.h"

namespace {

struct division {
  uint32_t numerator;
  uint32_t divisor;
  uint32_t quotient;
  uint32_t remainder;
};

// Rows sit at the edges: numerator just below, equal to or far above the divisor, and operands
// with the top bit set, which a signed comparison would misorder. For 0xdeadbeef by 0x10001,
// 0xdeac times the divisor is 0xdeacdeac, which leaves 0xe043.
const division divisions[] = {
    {0, 1, 0, 0},
    {1, 1, 1, 0},
    {7, 7, 1, 0},
    {6, 7, 0, 6},
    {100, 7, 14, 2},
    {0xffffffff, 1, 0xffffffff, 0},
    {0xffffffff, 2, 0x7fffffff, 1},
    {0xffffffff, 0xffffffff, 1, 0},
    {0xfffffffe, 0xffffffff, 0, 0xfffffffe},
    {0xffffffff, 0x80000000, 1, 0x7fffffff},
    {0x80000000, 0x80000001, 0, 0x80000000},
    {0x80000000, 3, 0x2aaaaaaa, 2},
    {0x12345678, 0x1000, 0x12345, 0x678},
    {0xdeadbeef, 0x10001, 0xdeac, 0xe043},
    {0x2ef800, 0x1000, 0x2ef, 0x800},
    {0xc9425c, 48, 0x43161, 44},
};

TEST(BootRuntimeDivide, QuotientAndRemainderTable) {
  for (const division& d : divisions) {
    SCOPED_TRACE(::testing::Message() << std::hex << d.numerator << " / " << d.divisor);
    // The compiler's own operators check the row first, so a typing error in the table is not
    // blamed on the helpers.
    ASSERT_EQ(d.numerator / d.divisor, d.quotient) << "table row itself";
    ASSERT_EQ(d.numerator % d.divisor, d.remainder) << "table row itself";
    EXPECT_EQ(runtime___aeabi_uidiv(d.numerator, d.divisor), d.quotient);
    // Both results come in one 64-bit value, quotient in the low word and remainder in the high
    // word: 100 / 7 gives 0x20000000e.
    const uint64_t both = runtime___aeabi_uidivmod(d.numerator, d.divisor);
    EXPECT_EQ(static_cast<uint32_t>(both), d.quotient);
    EXPECT_EQ(static_cast<uint32_t>(both >> 32), d.remainder);
  }
}

// Many operand shapes: every divisor width against numerators near powers of two.
TEST(BootRuntimeDivide, SweepMatchesTheCompiler) {
  uint32_t seed = 0x2545f491;
  for (int shift = 0; shift < 32; ++shift) {
    for (int i = 0; i < 64; ++i) {
      seed = seed * 1664525 + 1013904223;
      // Forces bit 31 - shift on, so the divisor is exactly 32 - shift bits wide and cannot be
      // zero; shift 31 always gives 1.
      const uint32_t divisor = (seed >> shift) | 1u << (31 - shift);
      seed = seed * 1664525 + 1013904223;
      // Even rounds set the top bit, which makes half of the numerators at least 2^31.
      const uint32_t numerator = (i & 1) ? seed : seed | 0x80000000;
      const uint64_t both = runtime___aeabi_uidivmod(numerator, divisor);
      ASSERT_EQ(static_cast<uint32_t>(both), numerator / divisor) << numerator << " / " << divisor;
      ASSERT_EQ(static_cast<uint32_t>(both >> 32), numerator % divisor) << numerator << " / " << divisor;
    }
  }
}

TEST(BootRuntimeDivide, ZeroDivisorHalts) {
  // Zero over zero has to halt like any other numerator, through either helper.
  for (uint32_t numerator : {0u, 1u, 0xffffffffu}) {
    EXPECT_TRUE(halt_capture::ends_in_halt([&] { runtime___aeabi_uidiv(numerator, 0); }));
    EXPECT_EQ(halt_capture::console, halt_capture::halt_text("Attempting division by 0!"));
    EXPECT_TRUE(halt_capture::ends_in_halt([&] { runtime___aeabi_uidivmod(numerator, 0); }));
    EXPECT_EQ(halt_capture::console, halt_capture::halt_text("Attempting division by 0!"));
  }
}

}  // namespace
