// One SIGILL handler for the processor-model tests.  It runs on its own
// signal stack (the code under test may have none), decodes the trapping
// instruction, skips it when its condition fails, and hands it to the hook
// the active model has for its kind.  Each test supplies one fixed table of
// hooks; the handlers are installed once, on the first use_model.
#pragma once

#include <cstdint>

#include "trap_decoding.h"

namespace traps {

// The interrupted code as the hooks see and change it.
struct Context {
  uint32_t* regs;    // r0-r15; regs[15] is the address of the trapping instruction
  uint32_t* cpsr;    // its status word
  uint32_t next_pc;  // where it resumes: the next instruction unless a hook moves it
  const char* why;   // set by a hook that refuses an instruction, for the report
};

// Carries out one trapped instruction; false: the model does not know it.
using Hook = bool (*)(const Trap&, Context&);

struct Model {
  Hook cp15;
  Hook test_form;
  Hook status_register;
  Hook hvc;
  Hook eret;
  // Anything no hook carried out (no hook for its kind, or it refused).
  // Reports it and sets where the code goes on, or does not return.
  void (*unknown)(const Trap&, Context&);
  // SIGSEGV or SIGBUS at address; nullptr leaves them their default action.
  // Does not return.
  void (*memory_fault)(int signal, uint32_t address, const uint32_t* regs);
};

// Makes model the one the handler serves (it must outlive its use).
void use_model(const Model& model);

}  // namespace traps
