// The trap model of the UEFI entry's privileged instructions.

#include "entry_rig.h"

#include <stdio.h>
#include <string.h>

#include "trap_harness.h"

entry_model model;

extern "C" void entry_call(uint32_t kernel_dest, uint32_t tree, uint32_t size);

namespace {

constexpr uint32_t mode_mask = 0x1f;
constexpr uint32_t mode_svc = 0x13;
constexpr uint32_t mode_hyp = 0x1a;

// The low five bits of the CPSR choose the bank: 0x600001da & 0x1f is 0x1a, the HYP slot, while
// 0x6000001f gives 0x1f and falls to spsr_other.
uint32_t* spsr_of_current_mode() {
  switch (model.cpsr & mode_mask) {
    case mode_svc:
      return &model.spsr_svc;
    case mode_hyp:
      return &model.spsr_hyp;
    default:
      return &model.spsr_other;
  }
}

// The CP15 registers the entry uses: opcode 1, CRn, CRm, opcode 2.
struct cp15_register {
  unsigned opc1, crn, crm, opc2;
  bool read;
  uint32_t entry_model::*field;
};
// One row per permitted direction. SCTLR has only a read row and HVBAR only a write row, so the
// opposite access matches nothing and on_cp15 returns false.
const cp15_register cp15_registers[] = {
    {4, 1, 0, 0, true, &entry_model::hsctlr},
    {4, 1, 0, 0, false, &entry_model::hsctlr},
    {0, 1, 0, 0, true, &entry_model::sctlr},
    {4, 12, 0, 0, false, &entry_model::hvbar},
};

bool on_cp15(const traps::Trap& trap, traps::Context& context) {
  for (const cp15_register& r : cp15_registers) {
    if (r.opc1 != trap.opc1 || r.crn != trap.crn || r.crm != trap.crm || r.opc2 != trap.opc2 || r.read != trap.read)
      continue;
    if (r.read)
      context.regs[trap.reg] = model.*r.field;
    else
      model.*r.field = context.regs[trap.reg];
    return true;
  }
  return false;
}

bool on_test_form(const traps::Trap& trap, traps::Context& context) {
  if (trap.form != traps::TestForm::read_cpsr) return false;
  context.regs[trap.reg] = model.cpsr;
  return true;
}

// msr spsr_cxsf, rn and msr elr_hyp, rn.
bool on_status_register(const traps::Trap& trap, traps::Context& context) {
  if (trap.read) return false;
  if (trap.spsr && !trap.banked && trap.sysm_or_mask == traps::kAllPsrFields) {
    *spsr_of_current_mode() = context.regs[trap.reg];
    return true;
  }
  if (!trap.spsr && trap.banked && trap.sysm_or_mask == traps::kSysmElrHyp) {
    model.elr_hyp = context.regs[trap.reg];
    return true;
  }
  return false;
}

bool on_eret(const traps::Trap&, traps::Context& context) {
  // Outside HYP mode the return is refused and neither the count nor the CPSR changes.
  if ((model.cpsr & mode_mask) != mode_hyp) return false;
  model.erets++;
  // The whole CPSR is replaced, masks included, so later SPSR writes go to the new mode's slot.
  // With spsr_hyp at 0x600001d3 the mode becomes 0x13 and spsr_svc is next.
  model.cpsr = model.spsr_hyp;
  context.next_pc = model.elr_hyp;
  return true;
}

// Unknown: remember it and skip, so the test reports instead of dying.
void on_unknown(const traps::Trap& trap, traps::Context&) {
  // Only the first fault is kept, since later ones may just follow from the skipped instruction.
  if (!model.fault.empty()) return;
  char text[64];
  snprintf(text, sizeof text, "unknown instruction %08x", trap.insn);
  model.fault = text;
}

const traps::Model entry_processor = {
    .cp15 = on_cp15,
    .test_form = on_test_form,
    .status_register = on_status_register,
    .hvc = nullptr,
    .eret = on_eret,
    .unknown = on_unknown,
    .memory_fault = nullptr,
};

}  // namespace

void run_entry(uint32_t kernel_dest, uint32_t tree, uint32_t size) {
  traps::use_model(entry_processor);
  memset(entry_clean_log, 0, sizeof entry_clean_log);
  entry_clean_count = 0;
  entry_hyp_setup_count = 0;
  entry_tail = {};
  entry_call(kernel_dest, tree, size);
}
