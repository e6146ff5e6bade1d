// What the EFI stub's unit tests put in place of the processor and the boot
// core: a register model read by the processor mode record, a load delta,
// and a boot-core entry that records its arguments and returns to the test.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "uefi/uefi.h"

struct fake_cpu_registers {
  uint32_t cpsr;
  uint32_t sctlr;
  uint32_t hsctlr;
  uint32_t id_mmfr0;
};

inline constexpr fake_cpu_registers svc_mmu_on_lpae = {0x600001d3, 0x00c50879, 0, 0x10201105};
extern fake_cpu_registers fake_cpu;

// The size unpacked_kernel_size() reports; a small kernel by default.
inline constexpr uint32_t default_fake_kernel_size = 0x400000;
extern uint32_t fake_unpacked_kernel_size;

// The load delta image_load_delta() reports, and the sum of every shift the
// stub applied (0 when it took back what it added).
extern intptr_t fake_load_delta;
extern intptr_t fake_pointer_shift;

struct boot_core_call {
  bool entered;
  uint32_t kernel_dest;
  uint32_t tree;
  uint32_t tree_size;
  intptr_t pointer_shift;  // fake_pointer_shift at the call
  bool boot_services_exited;
};
extern boot_core_call boot_core;

// Fake firmware reset, stub settings back to their defaults, an LPAE
// processor in SVC mode with the MMU on, a small kernel, no boot-core call
// yet.
void reset_stub(uint32_t ram_bytes = 256u << 20);

// Runs uefi_image_entry on the fake firmware.  Returns its status, or
// EFI_SUCCESS with boot_core.entered set when it reached the boot core.
EFI_STATUS run_image_entry();
EFI_STATUS run_image_entry(EFI_SYSTEM_TABLE* table);

// An ExitBootServices hook: the map key goes stale before the first call
// only, so the stub's retry succeeds.
void stale_key_once(uint32_t call);

// The ways leaving boot services fails once ExitBootServices was called,
// each arranged on the fake firmware before the run.  From that call on
// the stub may call nothing but GetMemoryMap and ExitBootServices.
struct exit_failure {
  const char* name;
  void (*arrange)();
  uint32_t exit_calls;  // ExitBootServices calls on the way to the failure
};
void exit_fails_with_another_status();
void exit_finds_the_key_stale_twice();
void retry_map_read_fails();
void retry_callback_fails();
void retry_exit_fails();
inline constexpr exit_failure exit_failures[] = {
    {"OtherStatus", exit_fails_with_another_status, 1},
    {"StaleKeyTwice", exit_finds_the_key_stale_twice, 2},
    {"RetryMapRead", retry_map_read_fails, 1},
    {"RetryCallback", retry_callback_fails, 1},
    {"RetryExit", retry_exit_fails, 2},
};

// The final map's callback fails on its first run, before any
// ExitBootServices: the hand-off tree loses /chosen once it is built.
void first_callback_fails();

// Console text split at the stub's messages, without "EFI stub: " and
// "\r": one entry per line written.
std::vector<std::string> console_lines();
