// The test boot loader: copies a boot image (and optionally a device tree)
// to chosen addresses and enters the image at offset 0 with chosen r0-r2 in
// a chosen mode.  Its parameters come from a block of words that QEMU
// places at RAM base + 0x1000 (see run-loader.py).
#pragma once

#include <stddef.h>
#include <stdint.h>

#pragma GCC visibility push(hidden)

constexpr uint32_t loader_magic = 0x52444c4b;      // "KLDR"
constexpr uint32_t loader_params_offset = 0x1000;  // from the RAM base
constexpr uint32_t loader_load_offset = 0x10000;   // where QEMU's -kernel puts the loader

// Flags word.
constexpr uint32_t flag_r1_from_qemu = 1u << 0;  // r1 = the r1 QEMU gave the loader
constexpr uint32_t flag_r2_from_qemu = 1u << 1;  // r2 = the tree QEMU gave the loader
constexpr uint32_t flag_copy_tree = 1u << 2;     // copy the tree, r2 = its destination
constexpr uint32_t flag_quiet = 1u << 3;         // no "LOADER" line

// The parameter block, little-endian words.
struct loader_params {
  uint32_t magic;
  uint32_t flags;
  uint32_t image_source;
  uint32_t image_size;
  uint32_t image_dest;
  uint32_t r0;
  uint32_t r1;
  uint32_t r2;
  uint32_t mode;  // 0x10 usr, 0x11 fiq, 0x12 irq, 0x13 svc, 0x17 abt, 0x1a hyp, 0x1b und, 0x1f sys
  uint32_t tree_source;
  uint32_t tree_size;  // 0: the tree header's total size
  uint32_t tree_dest;
  uint32_t home;  // where the loader moves itself first; 0 = stay
};

// Laid out by loader_start.
struct loader_entry {
  uint32_t base;  // where the loader runs now (after moving home)
  uint32_t qemu_r1;
  uint32_t qemu_r2;
  uint32_t cpsr;
  uint32_t params;  // address of the parameter block
  uint32_t end;     // end of the loader's BSS and stacks
};

// Read by loader_enter: r0-r2 and the entry come out of one ldm.
struct launch_plan {
  uint32_t r0;
  uint32_t r1;
  uint32_t r2;
  uint32_t entry;
  uint32_t mode;
};

// Exit statuses of the loader's own failures.
constexpr uint32_t exit_bad_params = 0x70;
constexpr uint32_t exit_bad_mode = 0x71;
constexpr uint32_t exit_no_hyp = 0x72;
constexpr uint32_t exit_overlap = 0x73;
constexpr uint32_t exit_bad_tree = 0x74;
constexpr uint32_t exit_no_vectors = 0x75;
// 0x78 + vector offset / 4: an exception the loader does not answer.

// Where loader_install_vectors put the loader's exception vectors.
constexpr uint32_t vectors_missing = 0;        // neither VBAR nor address 0 took them
constexpr uint32_t vectors_at_vbar = 1;        // VBAR points at them; address 0 untouched
constexpr uint32_t vectors_low = 2;            // written over [0, low_vectors_size)
constexpr uint32_t vectors_not_installed = 3;  // HYP entry: the image takes its own exceptions
constexpr uint32_t low_vectors_size = 0x40;    // eight branches and their target words

constexpr uint32_t mode_mask = 0x1f;
constexpr uint32_t mode_usr = 0x10;
constexpr uint32_t mode_fiq = 0x11;
constexpr uint32_t mode_irq = 0x12;
constexpr uint32_t mode_svc = 0x13;
constexpr uint32_t mode_abt = 0x17;
constexpr uint32_t mode_hyp = 0x1a;
constexpr uint32_t mode_und = 0x1b;
constexpr uint32_t mode_sys = 0x1f;

extern "C" {
const launch_plan* loader_main(const loader_entry* entry);
[[noreturn]] void loader_enter(const launch_plan* plan);
uint32_t loader_semihost(uint32_t operation, uintptr_t argument);
uint32_t loader_install_vectors();  // one of the vectors_* results above
void* memmove(void* dest, const void* src, size_t count);
void* memcpy(void* dest, const void* src, size_t count);
void* memset(void* dest, int value, size_t count);
}

#pragma GCC visibility pop
