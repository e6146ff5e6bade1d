// Stack-protector support.  The guard ends in a NUL byte (its first byte in
// memory) so that a runaway string copy stops at it instead of writing it.

#include "runtime/stack_guard.h"

#include "boot/halt.h"

namespace {
constexpr uint32_t stack_guard_value = 0x5be1c300;
}

extern "C" const uint32_t RUNTIME_SYMBOL(__stack_chk_guard) = stack_guard_value;

extern "C" [[noreturn]] void RUNTIME_SYMBOL(__stack_chk_fail)(void) { stack_guard_halt(); }
