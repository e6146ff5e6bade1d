// The HYP stub under qemu-arm: its test build reads the mode and the
// identification registers through trapping encodings, and every system
// register access, HVC and ERET traps into a small model of one processor
// with the virtualization extensions, which records the accesses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "trap_harness.h"

extern "C" {
void hyp_mode_setup();
uint32_t hvc_install_vectors(uint32_t address);
uint32_t hvc_restart_at(uint32_t address);
extern const uint8_t hyp_vector_table[];
// Runs target with r0-r12 from regs[0..12] and stores r0-r12 back.
void call_with_registers(uint32_t* regs, void (*target)());
}

__asm__(R"(
  .text
  .arm
  .global call_with_registers
  .type call_with_registers, %function
call_with_registers:
  push {r4-r11, lr}
  push {r0}
  mov lr, r1
  ldm r0, {r0-r12}
  blx lr
  str r0, [sp, #-4]!
  ldr r0, [sp, #4]
  stmib r0, {r1-r12}
  ldr r1, [sp], #8
  str r1, [r0]
  pop {r4-r11, pc}
)");

namespace {

constexpr uint32_t mode_mask = 0x1f;
constexpr uint32_t mode_svc = 0x13;
constexpr uint32_t mode_hyp = 0x1a;
constexpr uint32_t unknown_result = 0x0badca11;
constexpr uint32_t hyp_trap_offset = 0x14;  // a hypercall from a lower mode arrives as a HYP trap

struct Processor {
  uint32_t cpsr = mode_hyp;  // what the stub reads as its mode
  uint32_t midr = 0x414fc0f0, mpidr = 0x80000000, id_pfr1 = 0x00001131;
  uint32_t hvbar = 0, hcr = 0x11, hcptr = 0x22, hstr = 0x33, hsctlr = 0x30c50838;
  uint32_t hdcr = 0xfff0ff, sctlr = 0x00c50078 | 0x180 | 0x180000, vpidr = 0, vmpidr = 0;
  uint32_t icc_hsre = 0, ich_hcr = 0x77;
  bool sre_sticks = true;  // whether ICC_HSRE bit 0 reads back as written
  uint32_t elr_hyp = 0, spsr_hyp = 0;
  std::vector<std::string> writes;  // system register writes, in order
  std::vector<std::string> reads;
};

Processor cpu;
std::string model_error;
uint32_t landed_at = 0;

// The register a coprocessor access names, or nullptr.
uint32_t* system_register(uint32_t opc1, uint32_t crn, uint32_t crm, uint32_t opc2, std::string* name) {
  struct Entry {
    uint32_t opc1, crn, crm, opc2;
    const char* name;
    uint32_t Processor::*field;
  };
  static const Entry table[] = {
      {0, 0, 1, 1, "ID_PFR1", &Processor::id_pfr1},
      {4, 12, 0, 0, "HVBAR", &Processor::hvbar},  {4, 1, 1, 0, "HCR", &Processor::hcr},
      {4, 1, 1, 2, "HCPTR", &Processor::hcptr},   {4, 1, 1, 3, "HSTR", &Processor::hstr},
      {4, 1, 0, 0, "HSCTLR", &Processor::hsctlr}, {4, 1, 1, 1, "HDCR", &Processor::hdcr},
      {0, 1, 0, 0, "SCTLR", &Processor::sctlr},   {4, 0, 0, 0, "VPIDR", &Processor::vpidr},
      {4, 0, 0, 5, "VMPIDR", &Processor::vmpidr}, {4, 12, 9, 5, "ICC_HSRE", &Processor::icc_hsre},
      {4, 12, 11, 0, "ICH_HCR", &Processor::ich_hcr},
  };
  for (const Entry& e : table) {
    if (e.opc1 == opc1 && e.crn == crn && e.crm == crm && e.opc2 == opc2) {
      *name = e.name;
      return &(cpu.*e.field);
    }
  }
  return nullptr;
}

bool on_cp15(const traps::Trap& trap, traps::Context& context) {
  std::string name;
  uint32_t* reg = system_register(trap.opc1, trap.crn, trap.crm, trap.opc2, &name);
  if (!reg || trap.reg == 15) return false;
  uint32_t* regs = context.regs;
  if (trap.read) {
    regs[trap.reg] = *reg;
    cpu.reads.push_back(name);
  } else {
    uint32_t value = regs[trap.reg];
    if (reg == &cpu.icc_hsre && !cpu.sre_sticks) value &= ~1u;
    *reg = value;
    char text[64];
    snprintf(text, sizeof text, "%s=%x", name.c_str(), static_cast<unsigned>(regs[trap.reg]));
    cpu.writes.push_back(text);
  }
  return true;
}

// The stub's test build reads the mode and the identification registers
// through trapping forms.
bool on_test_form(const traps::Trap& trap, traps::Context& context) {
  struct Read {
    traps::TestForm form;
    const char* name;
    uint32_t Processor::*field;
  };
  static const Read reads[] = {
      {traps::TestForm::hyp_read_cpsr, "CPSR", &Processor::cpsr},
      {traps::TestForm::hyp_read_midr, "MIDR", &Processor::midr},
      {traps::TestForm::hyp_read_mpidr, "MPIDR", &Processor::mpidr},
  };
  if (trap.reg == 15) return false;
  for (const Read& r : reads) {
    if (r.form != trap.form) continue;
    context.regs[trap.reg] = cpu.*r.field;
    cpu.reads.push_back(r.name);
    return true;
  }
  return false;
}

bool on_hvc(const traps::Trap&, traps::Context& context) {
  cpu.elr_hyp = context.regs[15] + 4;
  cpu.spsr_hyp = cpu.cpsr;
  cpu.cpsr = (cpu.cpsr & ~mode_mask) | mode_hyp;
  context.next_pc = cpu.hvbar + hyp_trap_offset;
  return true;
}

bool on_eret(const traps::Trap&, traps::Context& context) {
  cpu.cpsr = cpu.spsr_hyp;
  context.next_pc = cpu.elr_hyp;
  return true;
}

void on_unknown(const traps::Trap& trap, traps::Context& context) {
  char text[64];
  snprintf(text, sizeof text, "unmodelled instruction %08x", static_cast<unsigned>(trap.insn));
  model_error = text;
  context.next_pc = context.regs[14];  // give up on the routine: back to its caller
}

const traps::Model hyp_processor = {
    .cp15 = on_cp15,
    .test_form = on_test_form,
    .status_register = nullptr,
    .hvc = on_hvc,
    .eret = on_eret,
    .unknown = on_unknown,
    .memory_fault = nullptr,
};

class HypStub : public ::testing::Test {
 protected:
  void SetUp() override {
    traps::use_model(hyp_processor);
    cpu = Processor{};
    model_error.clear();
    landed_at = 0;
  }
  void TearDown() override { EXPECT_EQ(model_error, ""); }

  // Runs hyp_mode_setup with marker values in r0-r12; returns r0-r12 after.
  std::vector<uint32_t> run_setup(std::vector<uint32_t>* before) {
    uint32_t regs[13];
    for (uint32_t i = 0; i < 13; i++) regs[i] = 0x5a5a0000 + i * 0x111;
    before->assign(regs, regs + 13);
    call_with_registers(regs, hyp_mode_setup);
    return std::vector<uint32_t>(regs, regs + 13);
  }
};

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& s : list) out += (out.empty() ? "" : " ") + s;
  return out;
}

TEST_F(HypStub, OutsideHypModeTouchesNothingButItsWorkingRegister) {
  for (uint32_t mode : {0x10u, 0x11u, 0x12u, mode_svc, 0x17u, 0x1bu, 0x1fu}) {
    cpu = Processor{};
    cpu.cpsr = mode;
    std::vector<uint32_t> before;
    const std::vector<uint32_t> after = run_setup(&before);
    EXPECT_EQ(joined(cpu.writes), "") << "mode " << mode;
    EXPECT_EQ(joined(cpu.reads), "CPSR") << "mode " << mode;
    for (int r = 0; r < 13; r++) {
      if (r != 4) { EXPECT_EQ(after[r], before[r]) << "r" << r << " in mode " << mode; }
    }
  }
}

struct GicCase {
  const char* name;
  uint32_t id_pfr1;
  bool sre_sticks;
  const char* gic_writes;  // expected tail of the write sequence
};

TEST_F(HypStub, InHypModeLeavesNeutralSettings) {
  const GicCase cases[] = {
      {"no system-register interface", 0x00001131, true, ""},
      {"interface, enable sticks", 0x10001131, true, " ICC_HSRE=9 ICH_HCR=0"},
      {"interface, enable reads back 0", 0xf0001131, false, " ICC_HSRE=9"},
  };
  for (const GicCase& c : cases) {
    cpu = Processor{};
    cpu.id_pfr1 = c.id_pfr1;
    cpu.sre_sticks = c.sre_sticks;
    std::vector<uint32_t> before;
    const std::vector<uint32_t> after = run_setup(&before);
    char prefix[256];
    snprintf(prefix, sizeof prefix,
             "HVBAR=%x HCR=0 HCPTR=0 HSTR=0 HSCTLR=0 HDCR=1f SCTLR=c50078 VPIDR=414fc0f0 VMPIDR=80000000",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(hyp_vector_table)));
    EXPECT_EQ(joined(cpu.writes), std::string(prefix) + c.gic_writes) << c.name;
    EXPECT_EQ(cpu.ich_hcr, std::string(c.gic_writes).find("ICH_HCR") != std::string::npos ? 0u : 0x77u)
        << c.name;
    for (int r = 0; r < 13; r++) {
      if (r != 4 && r != 5) { EXPECT_EQ(after[r], before[r]) << "r" << r << ": " << c.name; }
    }
  }
}

TEST_F(HypStub, VectorTableIsAlignedAndSpinsOutsideTheTrapSlot) {
  const auto base = reinterpret_cast<uintptr_t>(hyp_vector_table);
  EXPECT_EQ(base % 32, 0u);
  const auto* words = reinterpret_cast<const uint32_t*>(hyp_vector_table);
  for (int slot = 0; slot < 8; slot++) {
    if (slot == 5) {
      EXPECT_NE(words[slot], 0xeafffffeu) << "the HYP trap slot must reach the handler";
    } else {
      EXPECT_EQ(words[slot], 0xeafffffeu) << "slot " << slot << " must branch to itself";
    }
  }
}

struct CallCase {
  const char* name;
  uint32_t operation;
  uint32_t result;
  bool moves_vectors;
};

extern "C" uint32_t issue_hypercall(uint32_t operation, uint32_t argument);
__asm__(R"(
  .text
  .arm
  .global issue_hypercall
issue_hypercall:
  .arch armv7-a
  .arch_extension virt
  hvc #0
  bx lr
)");

TEST_F(HypStub, HypercallsFromSvcMode) {
  const uint32_t table = reinterpret_cast<uintptr_t>(hyp_vector_table);
  const CallCase cases[] = {
      {"set vectors", 0, 0, true},
      {"unknown operation 2", 2, unknown_result, false},
      {"unknown operation 0xffffffff", 0xffffffff, unknown_result, false},
  };
  for (const CallCase& c : cases) {
    cpu = Processor{};
    cpu.cpsr = 0x600001d3;
    cpu.hvbar = table;
    const uint32_t result = issue_hypercall(c.operation, 0x12345600);
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(cpu.hvbar, c.moves_vectors ? 0x12345600u : table) << c.name;
    EXPECT_EQ(cpu.cpsr, 0x600001d3u) << c.name << ": the return restores SVC mode";
  }
}

// Another HYP vector table whose trap slot answers every hypercall with 42.
extern "C" const uint8_t other_vectors[];
__asm__(R"(
  .text
  .arm
  .arch armv7-a
  .arch_extension virt
  .balign 32
  .global other_vectors
other_vectors:
  b .
  b .
  b .
  b .
  b .
  b 1f
  b .
  b .
1:
  mov r0, #42
  eret
)");

TEST_F(HypStub, InstallVectorsTakesEffectForTheNextHypercall) {
  const uint32_t other = reinterpret_cast<uintptr_t>(other_vectors);
  cpu.cpsr = mode_svc;
  cpu.hvbar = reinterpret_cast<uintptr_t>(hyp_vector_table);
  EXPECT_EQ(hvc_install_vectors(other), 0u);
  EXPECT_EQ(cpu.hvbar, other);
  EXPECT_EQ(issue_hypercall(0, 0x12345600), 42u);
  EXPECT_EQ(cpu.hvbar, other);
  EXPECT_EQ(cpu.cpsr & mode_mask, mode_svc);
}

extern "C" uint32_t restart_landing(uint32_t operation, uint32_t address) {
  landed_at = address;
  return operation;
}

TEST_F(HypStub, RestartContinuesAtTheAddressInHypMode) {
  cpu.cpsr = mode_svc;
  cpu.hvbar = reinterpret_cast<uintptr_t>(hyp_vector_table);
  const uint32_t r0 = hvc_restart_at(reinterpret_cast<uintptr_t>(restart_landing));
  EXPECT_EQ(landed_at, reinterpret_cast<uintptr_t>(restart_landing));
  EXPECT_EQ(r0, 1u);
  EXPECT_EQ(cpu.cpsr & mode_mask, mode_hyp);
}

}  // namespace
