/* 32-bit unsigned division helpers that GCC calls on cores without a divide
 * instruction.  A zero divisor ends in divide_by_zero_halt. */
#pragma once

#include <stdint.h>

#include "runtime/symbol.h"

#ifdef __cplusplus
extern "C" {
#endif

uint32_t RUNTIME_SYMBOL(__aeabi_uidiv)(uint32_t numerator, uint32_t divisor);
/* Quotient in the low word (r0), remainder in the high word (r1). */
uint64_t RUNTIME_SYMBOL(__aeabi_uidivmod)(uint32_t numerator, uint32_t divisor);

#ifdef __cplusplus
}
#endif
