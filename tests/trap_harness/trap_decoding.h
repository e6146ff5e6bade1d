// The instructions that trap (SIGILL) when boot code runs in user mode under
// qemu-arm, decoded into the fields the processor models need: CP15
// transfers, the test builds' trapping forms (include/boot/test_traps.h),
// special and banked status-register moves, HVC and ERET.
#pragma once

#include <cstdint>

namespace traps {

enum class Kind : uint8_t {
  cp15,             // MRC/MCR to coprocessor 15
  test_form,        // one of the test builds' trapping forms
  status_register,  // MRS/MSR of an SPSR or a banked register
  hvc,
  eret,
  unknown,
};

// What a test build's trapping form stands for.
enum class TestForm : uint8_t {
  none,
  isb,             // the ISB instruction
  evict_load,      // ldr r3, [r12], r11
  read_cpsr,       // mrs reg, cpsr
  cp15_dsb,        // mcr p15, 0, reg, c7, c10, 4
  cp15_isb,        // mcr p15, 0, reg, c7, c5, 4
  hyp_read_cpsr,   // the HYP stub's mrs reg, cpsr
  hyp_read_midr,   // mrc p15, 0, reg, c0, c0, 0
  hyp_read_mpidr,  // mrc p15, 0, reg, c0, c0, 5
};

// The banked-register number of ELR_hyp in MSR/MRS (banked).
constexpr unsigned kSysmElrHyp = 0x1e;
// The field mask of msr spsr_cxsf.
constexpr unsigned kAllPsrFields = 0xf;

struct Trap {
  uint32_t insn = 0;
  Kind kind = Kind::unknown;
  uint32_t cond = 0;
  unsigned reg = 0;   // Rt of a CP15 transfer or test form, Rd of MRS, Rn of MSR
  bool read = false;  // MRC or MRS
  // cp15: the register the transfer names.
  unsigned opc1 = 0, crn = 0, crm = 0, opc2 = 0;
  // test_form
  TestForm form = TestForm::none;
  // status_register: the SPSR (R bit) or CPSR side; for the banked forms
  // the register number, otherwise the MSR field mask.
  bool spsr = false;
  bool banked = false;
  unsigned sysm_or_mask = 0;
};

Trap decode(uint32_t insn);

// Whether an instruction with this condition field executes under cpsr's flags.
bool condition_passed(uint32_t cond, uint32_t cpsr);

}  // namespace traps
