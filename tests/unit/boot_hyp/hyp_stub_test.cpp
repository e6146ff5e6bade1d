// The HYP stub and the hand-off's HYP vectors under qemu-arm: the stub's
// test build reads the mode and the identification registers through
// trapping encodings, and every system register access, HVC and ERET traps
// into a small model of one processor with the virtualization extensions,
// which records the accesses.  Like the hardware, the model's HVBAR ignores
// its low five bits; copies of the code placed at each 4-byte misalignment
// stand for images that a boot loader put there.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <ucontext.h>

#include <algorithm>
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
extern const uint8_t hyp_call_handler[];
extern const uint8_t hyp_kernel_entry_vectors[];
extern const uint8_t jump_to_kernel[];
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
constexpr uint32_t spin_insn = 0xeafffffe;  // b .
constexpr uint32_t hvbar_ignored_bits = 0x1f;
constexpr uint32_t vector_hvc_in_hyp = 0x08, vector_trap = 0x14, vector_count = 8;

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

// Where an exception at a vector offset is taken: HVBAR's low bits do not
// count.
uint32_t vector_address(uint32_t offset) { return (cpu.hvbar & ~hvbar_ignored_bits) + offset; }

// The register a coprocessor access names, or nullptr.
uint32_t* system_register(uint32_t opc1, uint32_t crn, uint32_t crm, uint32_t opc2, std::string* name) {
  struct Entry {
    uint32_t opc1, crn, crm, opc2;
    const char* name;
    uint32_t Processor::*field;
  };
  static const Entry table[] = {
      {0, 0, 1, 1, "ID_PFR1", &Processor::id_pfr1},
      {4, 12, 0, 0, "HVBAR", &Processor::hvbar},
      {4, 1, 1, 0, "HCR", &Processor::hcr},
      {4, 1, 1, 2, "HCPTR", &Processor::hcptr},
      {4, 1, 1, 3, "HSTR", &Processor::hstr},
      {4, 1, 0, 0, "HSCTLR", &Processor::hsctlr},
      {4, 1, 1, 1, "HDCR", &Processor::hdcr},
      {0, 1, 0, 0, "SCTLR", &Processor::sctlr},
      {4, 0, 0, 0, "VPIDR", &Processor::vpidr},
      {4, 0, 0, 5, "VMPIDR", &Processor::vmpidr},
      {4, 12, 9, 5, "ICC_HSRE", &Processor::icc_hsre},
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

// From a lower mode a hypercall arrives as a HYP trap; from HYP mode itself
// at the hypercall vector.
bool on_hvc(const traps::Trap&, traps::Context& context) {
  const bool in_hyp = (cpu.cpsr & mode_mask) == mode_hyp;
  cpu.elr_hyp = context.regs[15] + 4;
  cpu.spsr_hyp = cpu.cpsr;
  cpu.cpsr = (cpu.cpsr & ~mode_mask) | mode_hyp;
  context.next_pc = vector_address(in_hyp ? vector_hvc_in_hyp : vector_trap);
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

// The processor stops in a branch to itself, which under qemu-arm would
// hang the test: a watchdog finds it there and goes back to the caller (the
// code under test leaves lr alone), reporting where it stopped.
constexpr long watchdog_us = 100000;

void on_watchdog(int, siginfo_t*, void* context) {
  mcontext_t& m = static_cast<ucontext_t*>(context)->uc_mcontext;
  if (*reinterpret_cast<const uint32_t*>(m.arm_pc) != spin_insn) return;
  if (model_error.empty()) {
    char text[80];
    snprintf(text, sizeof text, "stopped in a spin at %08x, HVBAR %08x", static_cast<unsigned>(m.arm_pc),
             static_cast<unsigned>(cpu.hvbar));
    model_error = text;
  }
  m.arm_pc = m.arm_lr;
}

void set_watchdog(long interval_us) {
  const itimerval timer{{0, interval_us}, {0, interval_us}};
  setitimer(ITIMER_REAL, &timer, nullptr);
}

class HypStub : public ::testing::Test {
 protected:
  void SetUp() override {
    traps::use_model(hyp_processor);
    struct sigaction sa {};
    sa.sa_sigaction = on_watchdog;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigaction(SIGALRM, &sa, nullptr);
    set_watchdog(watchdog_us);
    cpu = Processor{};
    model_error.clear();
    landed_at = 0;
  }
  void TearDown() override {
    set_watchdog(0);
    EXPECT_EQ(model_error, "");
  }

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
    EXPECT_EQ(cpu.ich_hcr, std::string(c.gic_writes).find("ICH_HCR") != std::string::npos ? 0u : 0x77u) << c.name;
    for (int r = 0; r < 13; r++) {
      if (r != 4 && r != 5) { EXPECT_EQ(after[r], before[r]) << "r" << r << ": " << c.name; }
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

// A boot loader may put the image at any multiple of 4.  The code of a
// vector set and what it branches to is copied so that the set starts
// `misalignment` bytes past a 32-byte boundary, into memory that traps
// everywhere else; returns the distance from the original to the copy.
constexpr uint32_t trap_fill = 0xe7f000f0;  // udf #0
constexpr size_t arena_bytes = 0x1000, copy_room = 0x800;

uintptr_t place_copy(const uint8_t* start, const uint8_t* end, const uint8_t* set, uint32_t misalignment) {
  static uint32_t* arena = static_cast<uint32_t*>(
      mmap(nullptr, arena_bytes, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (arena == MAP_FAILED || start > set || set > end || set - start > static_cast<ptrdiff_t>(copy_room) ||
      end - set > static_cast<ptrdiff_t>(arena_bytes - copy_room - 32)) {
    ADD_FAILURE() << "the code does not fit the copy arena";
    return 0;
  }
  for (size_t i = 0; i < arena_bytes / 4; i++) arena[i] = trap_fill;
  // The arena is page-aligned: copy_room + misalignment is the set's misalignment.
  uint8_t* copy = reinterpret_cast<uint8_t*>(arena) + copy_room + misalignment - (set - start);
  memcpy(copy, start, end - start);
  __builtin___clear_cache(reinterpret_cast<char*>(copy), reinterpret_cast<char*>(copy + (end - start)));
  return reinterpret_cast<uintptr_t>(copy) - reinterpret_cast<uintptr_t>(start);
}

template <typename T>
T* moved(T* p, uintptr_t delta) {
  return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) + delta);
}

// Every vector offset but the served ones must run a branch to itself, so
// that any other HYP exception stops the processor where it is.
void expect_spins_except(std::initializer_list<uint32_t> served) {
  for (uint32_t v = 0; v < vector_count * 4; v += 4) {
    if (std::find(served.begin(), served.end(), v) != served.end()) continue;
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(vector_address(v)), spin_insn)
        << "vector " << v << " with HVBAR " << std::hex << cpu.hvbar;
  }
}

class HypStubAt : public HypStub, public ::testing::WithParamInterface<uint32_t> {};

INSTANTIATE_TEST_SUITE_P(Misalignments, HypStubAt, ::testing::Range(0u, 32u, 4u),
                         [](const ::testing::TestParamInfo<uint32_t>& test) {
                           return "Plus" + std::to_string(test.param);
                         });

// The stub's code, from hyp_mode_setup through hyp_call_handler and its
// literal pool, refers to nothing outside itself.
TEST_P(HypStubAt, SetupInstallsVectorsThatServeHypercalls) {
  const auto* setup = reinterpret_cast<const uint8_t*>(&hyp_mode_setup);
  const auto* end = reinterpret_cast<const uint8_t*>(&hvc_install_vectors);
  ASSERT_LT(setup, hyp_vector_table);
  ASSERT_LT(hyp_vector_table, hyp_call_handler);
  ASSERT_LT(hyp_call_handler, end);
  const uintptr_t delta = place_copy(setup, end, hyp_vector_table, GetParam());
  ASSERT_NE(delta, 0u);

  cpu.cpsr = mode_hyp;
  uint32_t regs[13] = {};
  call_with_registers(regs, moved(&hyp_mode_setup, delta));
  ASSERT_EQ(model_error, "");
  expect_spins_except({vector_trap});

  cpu.cpsr = mode_svc;
  EXPECT_EQ(issue_hypercall(2, 0), unknown_result) << "HVBAR " << std::hex << cpu.hvbar;
  EXPECT_EQ(cpu.cpsr, mode_svc);
  EXPECT_EQ(issue_hypercall(0, 0x12345600), 0u);
  EXPECT_EQ(cpu.hvbar, 0x12345600u);
}

struct kernel_entry {
  uint32_t r0, r1, r2;
  int count;
};
kernel_entry kernel_seen;

extern "C" void kernel_landing(uint32_t r0, uint32_t r1, uint32_t r2) {
  kernel_seen = {r0, r1, r2, kernel_seen.count + 1};
}

// The hand-off's hypercall with kernel_dest, machine_type and boot_data in
// their registers; returns once the "kernel" returns.
extern "C" void hand_off_by_hypercall(uint32_t kernel_dest, uint32_t machine_type, uint32_t boot_data);
__asm__(R"(
  .text
  .arm
  .arch armv7-a
  .arch_extension virt
  .global hand_off_by_hypercall
hand_off_by_hypercall:
  push {r4-r11, lr}
  mov r4, r0
  mov r7, r1
  mov r8, r2
  adr lr, 1f
  hvc #0
1:
  pop {r4-r11, pc}
)");

struct HandOffRoad {
  const char* name;
  uint32_t cpsr;  // the mode the hypercall is issued in
  uint32_t hsctlr, hsctlr_after;
};

// hvc_install_vectors picks the copy of the kernel-entry set that lies on 32
// bytes; its two hypercall slots enter the kernel in HYP mode, from SVC mode
// and (the UEFI road that stayed in HYP mode) with the HYP MMU switched off.
TEST_P(HypStubAt, KernelEntryVectorsEnterTheKernel) {
  // jump_to_kernel is five instructions; a longer one runs into the trap fill.
  constexpr uint32_t jump_to_kernel_bytes = 20;
  ASSERT_LT(hyp_kernel_entry_vectors, jump_to_kernel);
  const uintptr_t delta =
      place_copy(hyp_kernel_entry_vectors, jump_to_kernel + jump_to_kernel_bytes, hyp_kernel_entry_vectors, GetParam());
  ASSERT_NE(delta, 0u);
  const HandOffRoad roads[] = {
      {"from SVC", 0x600001d3, 0x30c51005, 0x30c51005},
      {"in HYP", 0x600001da, 0x30c51005, 0x30c51000},
  };
  for (const HandOffRoad& r : roads) {
    cpu = Processor{};
    cpu.cpsr = mode_svc;
    cpu.hvbar = reinterpret_cast<uintptr_t>(hyp_vector_table);
    cpu.hsctlr = r.hsctlr;
    EXPECT_EQ(hvc_install_vectors(reinterpret_cast<uintptr_t>(moved(hyp_kernel_entry_vectors, delta))), 0u);
    expect_spins_except({vector_hvc_in_hyp, vector_trap});

    kernel_seen = {};
    cpu.cpsr = r.cpsr;
    hand_off_by_hypercall(reinterpret_cast<uintptr_t>(&kernel_landing), 0x8e0, 0x48000000);
    ASSERT_EQ(model_error, "") << r.name;
    EXPECT_EQ(kernel_seen.count, 1) << r.name;
    EXPECT_EQ(kernel_seen.r0, 0u) << r.name;
    EXPECT_EQ(kernel_seen.r1, 0x8e0u) << r.name;
    EXPECT_EQ(kernel_seen.r2, 0x48000000u) << r.name;
    EXPECT_EQ(cpu.cpsr & mode_mask, mode_hyp) << r.name;
    EXPECT_EQ(cpu.hsctlr, r.hsctlr_after) << r.name;
  }
}

}  // namespace
