// Fatal halts of the boot core: a message on the boot console, then the
// processor spins where it is, with its interrupt masks untouched.

#include "boot/halt.h"

#if defined(KEVRA_TEST)
#include <stdlib.h>

extern "C" {
void (*boot_halt_hook)(void) = nullptr;
}
#endif

namespace {

[[noreturn]] void spin_forever() {
#if defined(KEVRA_TEST)
  if (boot_halt_hook != nullptr) boot_halt_hook();
  abort();
#else
  // An explicit branch to itself: an empty C++ loop may be assumed to end.
  for (;;) asm volatile("1: b 1b");
#endif
}

}  // namespace

extern "C" [[noreturn]] void halt_with_message(const char* text) {
  boot_console_write("\n\n");
  boot_console_write(text);
  boot_console_write("\n\n -- System halted");
  spin_forever();
}

extern "C" [[noreturn]] void divide_by_zero_halt(void) { halt_with_message("Attempting division by 0!"); }

extern "C" [[noreturn]] void overflow_halt(const char* function_name) {
  (void)function_name;
  halt_with_message("detected buffer overflow");
}

extern "C" [[noreturn]] void stack_guard_halt(void) {
  halt_with_message("stack-protector: Kernel stack is corrupted\n");
}
