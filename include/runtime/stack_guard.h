/* Stack-protector support for code built with stack protection (the
 * packaged libfdt reads the guard through its global offset table). */
#pragma once

#include <stdint.h>

#include "runtime/symbol.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const uint32_t RUNTIME_SYMBOL(__stack_chk_guard);
[[noreturn]] void RUNTIME_SYMBOL(__stack_chk_fail)(void);

#ifdef __cplusplus
}
#endif
