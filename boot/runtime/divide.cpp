// 32-bit unsigned division for cores without a divide instruction.
// Shift-and-subtract from the divisor aligned under the numerator's top bit.

#include "runtime/divide.h"

#include "boot/halt.h"

namespace {

// Leading zero bits of a non-zero value.  The image is ARMv4 code, which has
// no clz instruction, and links without libgcc's __clzsi2.
int leading_zeros(uint32_t value) {
  int count = 0;
  for (int half = 16; half != 0; half >>= 1) {
    if ((value >> (32 - half)) == 0) {
      count += half;
      value <<= half;
    }
  }
  return count;
}

struct quotient_remainder {
  uint32_t quotient;
  uint32_t remainder;
};

quotient_remainder divide(uint32_t numerator, uint32_t divisor) {
  if (divisor == 0) divide_by_zero_halt();
  if (numerator < divisor) return {0, numerator};
  // The shift keeps divisor << shift <= numerator.
  int shift = leading_zeros(divisor) - leading_zeros(numerator);
  uint32_t step = divisor << shift;
  uint32_t quotient = 0;
  for (; shift >= 0; --shift) {
    quotient <<= 1;
    if (numerator >= step) {
      numerator -= step;
      quotient |= 1;
    }
    step >>= 1;
  }
  return {quotient, numerator};
}

}  // namespace

extern "C" uint32_t RUNTIME_SYMBOL(__aeabi_uidiv)(uint32_t numerator, uint32_t divisor) {
  return divide(numerator, divisor).quotient;
}

extern "C" uint64_t RUNTIME_SYMBOL(__aeabi_uidivmod)(uint32_t numerator, uint32_t divisor) {
  const quotient_remainder result = divide(numerator, divisor);
  return static_cast<uint64_t>(result.remainder) << 32 | result.quotient;
}
