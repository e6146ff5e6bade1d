// The boot console.  This image has no console device, so the character
// output is empty and the texts are walked without reaching a screen.

#include "boot/halt.h"

#if defined(KEVRA_TEST)
extern "C" {
void (*boot_console_char_hook)(char c) = nullptr;
}
#endif

namespace {

void console_put_char(char c) {
#if defined(KEVRA_TEST)
  if (boot_console_char_hook != nullptr) boot_console_char_hook(c);
#else
  (void)c;
#endif
}

}  // namespace

extern "C" void boot_console_write(const char* text) {
  for (; *text != '\0'; ++text) console_put_char(*text);
}
