// A processor model for the boot core's UEFI entry under qemu-arm: the
// privileged instructions it uses trap (SIGILL) and the trap harness hands
// them to this model.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct entry_model {
  uint32_t cpsr;
  uint32_t spsr_svc;
  uint32_t spsr_hyp;
  uint32_t spsr_other;  // the SPSR of any other mode
  uint32_t sctlr;
  uint32_t hsctlr;
  uint32_t hvbar;
  uint32_t elr_hyp;
  uint32_t erets;
  std::string fault;  // the first instruction the model did not know
};
extern entry_model model;

// What the stand-ins saw.
struct clean_call {
  uint32_t start, end, kernel_dest;
};
struct tail_state {
  uint32_t r4, r5, r6, r7, r8, sp;
};

extern "C" {
extern clean_call entry_clean_log[4];
extern uint32_t entry_clean_count;
extern uint32_t entry_hyp_setup_count;
extern tail_state entry_tail;
extern const uint8_t dispatch_cache_op[];
extern const uint8_t hyp_kernel_entry_vectors[];
extern const uint8_t uefi_enter_boot_core_end[];
extern const uint32_t uefi_stack_offset;
extern const uint8_t stack_top[];
}

// Calls uefi_enter_boot_core(kernel_dest, tree, size) with the model in
// place; returns when the entry reaches the common tail.
void run_entry(uint32_t kernel_dest, uint32_t tree, uint32_t size);
