/* The boot core's halts and its boot console.  The boot core never returns
 * an error: every failure ends here. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Writes "\n\n", the text and "\n\n -- System halted" to the boot console,
 * then spins forever with the interrupt masks as they are. */
[[noreturn]] void halt_with_message(const char* text);

/* Hands every character before the NUL to the console's character output,
 * which does nothing in the image: there is no console device. */
void boot_console_write(const char* text);

[[noreturn]] void divide_by_zero_halt(void);
/* Called by bounds checks with the failing function's name, not shown. */
[[noreturn]] void overflow_halt(const char* function_name);
[[noreturn]] void stack_guard_halt(void);

#if defined(KEVRA_TEST)
/* Test builds only: observe the console's characters, and leave the final
 * spin (the hook must not return, e.g. it longjmps; if it is unset or
 * returns, the process aborts). */
extern void (*boot_console_char_hook)(char c);
extern void (*boot_halt_hook)(void);
#endif

#ifdef __cplusplus
}
#endif
