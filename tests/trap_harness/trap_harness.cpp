#include "trap_harness.h"

#include <csignal>
#include <cstdint>
#include <ucontext.h>

namespace traps {
namespace {

// Room for the models' work, formatting included, and for a memory fault
// taken inside a hook.
constexpr size_t kAltStackSize = 256 * 1024;

const Model* active = nullptr;

uint32_t* context_registers(ucontext_t* uc) {
  return reinterpret_cast<uint32_t*>(&uc->uc_mcontext.arm_r0);  // r0-r15 in order
}

Hook hook_for(const Model& model, Kind kind) {
  switch (kind) {
    case Kind::cp15:
      return model.cp15;
    case Kind::test_form:
      return model.test_form;
    case Kind::status_register:
      return model.status_register;
    case Kind::hvc:
      return model.hvc;
    case Kind::eret:
      return model.eret;
    case Kind::unknown:
      break;
  }
  return nullptr;
}

void on_illegal(int, siginfo_t*, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  uint32_t* regs = context_registers(uc);
  auto* cpsr = reinterpret_cast<uint32_t*>(&uc->uc_mcontext.arm_cpsr);
  const Trap trap = decode(*reinterpret_cast<const uint32_t*>(regs[15]));
  Context c{regs, cpsr, regs[15] + 4, nullptr};
  const Hook hook = hook_for(*active, trap.kind);
  // qemu-arm skips a failed condition without a trap; a model should too.
  if (trap.kind != Kind::unknown && !condition_passed(trap.cond, *cpsr)) {
    // nothing to carry out
  } else if (!hook || !hook(trap, c)) {
    active->unknown(trap, c);
  }
  regs[15] = c.next_pc;
}

void on_memory_fault(int sig, siginfo_t* info, void* context) {
  if (!active->memory_fault) {
    // Let the fault happen again without a handler, as the test would see it.
    signal(sig, SIG_DFL);
    return;
  }
  const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->si_addr));
  active->memory_fault(sig, address, context_registers(static_cast<ucontext_t*>(context)));
}

void install_once() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  static uint8_t alternate[kAltStackSize];
  stack_t ss{};
  ss.ss_sp = alternate;
  ss.ss_size = sizeof alternate;
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  // SA_NODEFER: a hook may fault on memory, and that handler may leave by
  // siglongjmp.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  sa.sa_sigaction = on_illegal;
  sigaction(SIGILL, &sa, nullptr);
  sa.sa_sigaction = on_memory_fault;
  sigaction(SIGSEGV, &sa, nullptr);
  sigaction(SIGBUS, &sa, nullptr);
}

}  // namespace

void use_model(const Model& model) {
  active = &model;
  install_once();
}

}  // namespace traps
