#include "trap_decoding.h"

#include "boot/test_traps.h"

namespace traps {
namespace {

constexpr uint32_t kRegisterField = 0xf;
constexpr unsigned kNoRegister = 32;

struct FormWord {
  uint32_t word;       // with its register field zero
  unsigned reg_shift;  // where the register field is, or kNoRegister
  TestForm form;
};

constexpr FormWord kTestForms[] = {
    {TEST_TRAP_ISB, kNoRegister, TestForm::isb},
    {TEST_TRAP_EVICT_LOAD, kNoRegister, TestForm::evict_load},
    {TEST_TRAP_READ_CPSR, TEST_TRAP_READ_CPSR_RD_SHIFT, TestForm::read_cpsr},
    {TEST_TRAP_CP15_DSB, TEST_TRAP_CP15_RT_SHIFT, TestForm::cp15_dsb},
    {TEST_TRAP_CP15_ISB, TEST_TRAP_CP15_RT_SHIFT, TestForm::cp15_isb},
    {TEST_TRAP_HYP_READ_CPSR, TEST_TRAP_CP15_RT_SHIFT, TestForm::hyp_read_cpsr},
    {TEST_TRAP_HYP_READ_MIDR, TEST_TRAP_CP15_RT_SHIFT, TestForm::hyp_read_midr},
    {TEST_TRAP_HYP_READ_MPIDR, TEST_TRAP_CP15_RT_SHIFT, TestForm::hyp_read_mpidr},
};

// Encoding classes: (insn & mask) == bits.
constexpr uint32_t kCoprocessorTransferMask = 0x0f000010, kCoprocessorTransferBits = 0x0e000010;
constexpr unsigned kCp15 = 15;
constexpr uint32_t kMrsMask = 0x0fbf0fff, kMrsBits = 0x010f0000;
constexpr uint32_t kMrsBankedMask = 0x0fb00eff, kMrsBankedBits = 0x01000200;
constexpr uint32_t kMsrMask = 0x0fb0fff0, kMsrBits = 0x0120f000;
constexpr uint32_t kMsrBankedMask = 0x0fb0fef0, kMsrBankedBits = 0x0120f200;
constexpr uint32_t kHvcMask = 0x0ff000f0, kHvcBits = 0x01400070;
constexpr uint32_t kEretMask = 0x0fffffff, kEretBits = 0x0160006e;

constexpr unsigned field(uint32_t insn, unsigned shift, uint32_t mask) { return insn >> shift & mask; }

bool decode_test_form(uint32_t insn, Trap* trap) {
  for (const FormWord& f : kTestForms) {
    const bool has_reg = f.reg_shift != kNoRegister;
    const uint32_t reg_mask = has_reg ? kRegisterField << f.reg_shift : 0;
    if ((insn & ~reg_mask) != f.word) continue;
    trap->kind = Kind::test_form;
    trap->form = f.form;
    trap->reg = has_reg ? field(insn, f.reg_shift, kRegisterField) : 0;
    return true;
  }
  return false;
}

void decode_status_register(uint32_t insn, bool read, bool banked, Trap* trap) {
  trap->kind = Kind::status_register;
  trap->read = read;
  trap->banked = banked;
  trap->spsr = field(insn, 22, 1);
  trap->reg = read ? field(insn, 12, kRegisterField) : field(insn, 0, kRegisterField);
  // SYSm is M (bit 8) above M1 (bits 16-19); the field mask sits in bits 16-19.
  trap->sysm_or_mask = field(insn, 16, 0xf) | (banked ? field(insn, 8, 1) << 4 : 0);
}

}  // namespace

Trap decode(uint32_t insn) {
  Trap trap;
  trap.insn = insn;
  trap.cond = insn >> 28;
  if (decode_test_form(insn, &trap)) return trap;
  if ((insn & kCoprocessorTransferMask) == kCoprocessorTransferBits) {
    if (field(insn, 8, 0xf) != kCp15) return trap;
    trap.kind = Kind::cp15;
    trap.read = field(insn, 20, 1);
    trap.opc1 = field(insn, 21, 7);
    trap.crn = field(insn, 16, 0xf);
    trap.reg = field(insn, 12, kRegisterField);
    trap.opc2 = field(insn, 5, 7);
    trap.crm = field(insn, 0, 0xf);
  } else if ((insn & kMrsMask) == kMrsBits) {
    decode_status_register(insn, true, false, &trap);
  } else if ((insn & kMrsBankedMask) == kMrsBankedBits) {
    decode_status_register(insn, true, true, &trap);
  } else if ((insn & kMsrMask) == kMsrBits) {
    decode_status_register(insn, false, false, &trap);
  } else if ((insn & kMsrBankedMask) == kMsrBankedBits) {
    decode_status_register(insn, false, true, &trap);
  } else if ((insn & kHvcMask) == kHvcBits) {
    trap.kind = Kind::hvc;
  } else if ((insn & kEretMask) == kEretBits) {
    trap.kind = Kind::eret;
  }
  return trap;
}

bool condition_passed(uint32_t cond, uint32_t cpsr) {
  const bool n = cpsr >> 31 & 1, z = cpsr >> 30 & 1, c = cpsr >> 29 & 1, v = cpsr >> 28 & 1;
  bool result = false;
  switch (cond >> 1) {
    case 0:
      result = z;
      break;
    case 1:
      result = c;
      break;
    case 2:
      result = n;
      break;
    case 3:
      result = v;
      break;
    case 4:
      result = c && !z;
      break;
    case 5:
      result = n == v;
      break;
    case 6:
      result = !z && n == v;
      break;
    case 7:
      return true;  // AL; 0xf marks the unconditional forms
  }
  return (cond & 1) ? !result : result;
}

}  // namespace traps
