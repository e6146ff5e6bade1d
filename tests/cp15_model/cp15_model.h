// A model of one simulated processor's system control coprocessor (CP15),
// driven through the trap harness by the coprocessor instructions that trap
// under qemu-arm and by the cache code's test forms.  Every
// access is appended to a trace that tests compare with expected sequences.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trap_harness.h"

namespace cp15 {

// Register values the simulated processor reports and holds.
struct Model {
  uint32_t midr = 0;
  uint32_t ctr = 0;  // a processor without a cache type register reports midr here
  uint32_t id_mmfr0 = 0;
  uint32_t id_mmfr1 = 0;
  uint32_t sctlr = 0;
  uint32_t ttbr0 = 0;
  uint32_t ttbcr = 0;
  uint32_t dacr = 0;
  // Protection-unit registers (ARM740T, ARM940T, ARM946E-S).
  uint32_t region7_data = 0;
  uint32_t region7_insn = 0;
  uint32_t data_cacheable = 0;
  uint32_t insn_cacheable = 0;
  uint32_t bufferable = 0;
  uint32_t data_access = 0;
  uint32_t insn_access = 0;
  // c2/c3 name TTBR0/DACR on MMU processors and the cacheable/bufferable
  // region bits on protection-unit processors; this picks the trace names.
  bool protection_unit = false;
  // How many test-clean-invalidate reads still report dirty lines.
  unsigned dirty_reports = 0;
};

// One coprocessor access.  `shown` marks register writes whose value belongs
// in the compact notation; maintenance operations keep their operand in
// `value` without showing it.
struct Access {
  std::string name;
  uint32_t value = 0;
  bool shown = false;
};

extern Model model;
extern std::vector<Access> trace;
extern std::vector<uint32_t> loads;  // addresses read by the eviction loads

// Starts a new simulated processor with an empty trace.
void reset(const Model& initial);

// The model's trap hooks: CP15 transfers, and the test forms of the cache
// code.  Each refuses (false, with the reason in context.why) anything the
// model does not know.
bool on_cp15(const traps::Trap& trap, traps::Context& context);
bool on_test_form(const traps::Trap& trap, traps::Context& context);

// The trace in compact notation: space-separated names, "name=hex" for
// register writes, runs of one token written "token*count".
std::string render(const std::vector<Access>& accesses);
std::string render();

// The operands of every access with this name, in order.
std::vector<uint32_t> operands(const std::string& name);

}  // namespace cp15
