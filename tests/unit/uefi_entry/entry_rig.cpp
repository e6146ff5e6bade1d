// The SIGILL model of the UEFI entry's privileged instructions.

#include "entry_rig.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <ucontext.h>

entry_model model;

extern "C" void entry_call(uint32_t kernel_dest, uint32_t tree, uint32_t size);

namespace {

constexpr uint32_t mode_mask = 0x1f;
constexpr uint32_t mode_svc = 0x13;
constexpr uint32_t mode_hyp = 0x1a;

// Instruction words of the entry (condition "always"); the low four bits
// or bits 12-15 name the register.
constexpr uint32_t read_cpsr_trap = 0xe7fce0f0;  // udf, rd in bits 0-3
constexpr uint32_t msr_spsr = 0xe16ff000;       // msr spsr_cxsf, rn
constexpr uint32_t msr_elr_hyp = 0xe12ef300;    // msr elr_hyp, rn
constexpr uint32_t eret = 0xe160006e;
constexpr uint32_t mrc_hsctlr = 0xee910f10;
constexpr uint32_t mcr_hsctlr = 0xee810f10;
constexpr uint32_t mrc_sctlr = 0xee110f10;
constexpr uint32_t mcr_hvbar = 0xee8c0f10;

uint32_t* spsr_of_current_mode() {
  switch (model.cpsr & mode_mask) {
    case mode_svc: return &model.spsr_svc;
    case mode_hyp: return &model.spsr_hyp;
    default: return &model.spsr_other;
  }
}

void on_sigill(int, siginfo_t*, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  uint32_t* regs = reinterpret_cast<uint32_t*>(&uc->uc_mcontext.arm_r0);  // r0-r15 in order
  const uint32_t insn = *reinterpret_cast<const uint32_t*>(uc->uc_mcontext.arm_pc);
  const uint32_t low = insn & 0xf;
  const uint32_t rt = (insn >> 12) & 0xf;
  uint32_t next = uc->uc_mcontext.arm_pc + 4;

  if ((insn & ~0xfu) == read_cpsr_trap) {
    regs[low] = model.cpsr;
  } else if ((insn & ~0xfu) == msr_spsr) {
    *spsr_of_current_mode() = regs[low];
  } else if ((insn & ~0xfu) == msr_elr_hyp) {
    model.elr_hyp = regs[low];
  } else if (insn == eret && (model.cpsr & mode_mask) == mode_hyp) {
    model.erets++;
    model.cpsr = model.spsr_hyp;
    next = model.elr_hyp;
  } else if ((insn & 0xffff0fff) == mrc_hsctlr) {
    regs[rt] = model.hsctlr;
  } else if ((insn & 0xffff0fff) == mcr_hsctlr) {
    model.hsctlr = regs[rt];
  } else if ((insn & 0xffff0fff) == mrc_sctlr) {
    regs[rt] = model.sctlr;
  } else if ((insn & 0xffff0fff) == mcr_hvbar) {
    model.hvbar = regs[rt];
  } else {
    // Unknown: remember it and skip, so the test reports instead of dying.
    if (model.fault.empty()) {
      char text[64];
      snprintf(text, sizeof text, "unknown instruction %08x", insn);
      model.fault = text;
    }
  }
  uc->uc_mcontext.arm_pc = next;
}

void install_handler() {
  static bool installed = false;
  if (installed) return;
  static uint8_t alternate[64 * 1024];
  stack_t stack = {};
  stack.ss_sp = alternate;
  stack.ss_size = sizeof alternate;
  sigaltstack(&stack, nullptr);
  struct sigaction action = {};
  action.sa_sigaction = on_sigill;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigaction(SIGILL, &action, nullptr);
  installed = true;
}

}  // namespace

void run_entry(uint32_t kernel_dest, uint32_t tree, uint32_t size) {
  install_handler();
  memset(entry_clean_log, 0, sizeof entry_clean_log);
  entry_clean_count = 0;
  entry_hyp_setup_count = 0;
  entry_tail = {};
  entry_call(kernel_dest, tree, size);
}
