// Observes the boot console and the final spin of a halt in a test build:
// console characters are collected, and a halt jumps back to the test.
#pragma once

#include <setjmp.h>

#include <string>

#include "boot/halt.h"

namespace halt_capture {

inline std::string console;
inline jmp_buf halt_return;

inline void record_char(char c) { console.push_back(c); }
[[noreturn]] inline void leave_halt() { longjmp(halt_return, 1); }

// Runs body with the console recorded; true when it ended in a halt.  The
// body's frames are left by longjmp, so they must hold no objects with
// destructors.
template <typename Body>
bool ends_in_halt(Body&& body) {
  console.clear();
  boot_console_char_hook = record_char;
  boot_halt_hook = leave_halt;
  // volatile: written after setjmp and read after a longjmp may have come.
  volatile bool halted = true;
  if (setjmp(halt_return) == 0) {
    body();
    halted = false;
  }
  boot_console_char_hook = nullptr;
  boot_halt_hook = nullptr;
  return halted;
}

// What the console shows for a halt with this message.
inline std::string halt_text(const std::string& message) { return "\n\n" + message + "\n\n -- System halted"; }

}  // namespace halt_capture
