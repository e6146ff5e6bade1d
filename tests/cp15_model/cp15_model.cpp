/*
 * Simulates CP15 by answering trapped coprocessor instructions from one global register set and
 * logging what the code under test did. on_cp15 splits a transfer into read_register or
 * write_register, while on_test_form handles the barrier and eviction-load forms; both append to
 * the shared trace. A test calls reset first, runs the code, then checks the trace through render
 * or operands. Hooks return false with a reason in context.why when they do not recognise an
 * instruction, so an unexpected access ends in a report instead of a made-up value.
 */
#include "cp15_model.h"

#include <cstdio>

namespace cp15 {

Model model;
std::vector<Access> trace;
std::vector<uint32_t> loads;

namespace {

// A runaway loop in the code under test ends here instead of in the timeout.
constexpr size_t kTraceLimit = 1u << 20;

// Identifies a CP15 register without opcode 1, since on_cp15 has already refused a nonzero one.
struct Op {
  unsigned crn, crm, opc2;
};

constexpr bool same(Op a, unsigned crn, unsigned crm, unsigned opc2) {
  return a.crn == crn && a.crm == crm && a.opc2 == opc2;
}

void record(const char* name, uint32_t value, bool shown) { trace.push_back(Access{name, value, shown}); }

// MRC: returns false for a register the model does not have.
bool read_register(Op op, uint32_t* value) {
  if (same(op, 0, 0, 0)) {
    record("midr", *value = model.midr, false);
    return true;
  }
  if (same(op, 0, 0, 1)) {
    record("ctr", *value = model.ctr, false);
    return true;
  }
  if (same(op, 0, 1, 4)) {
    record("mmfr0", *value = model.id_mmfr0, false);
    return true;
  }
  if (same(op, 0, 1, 5)) {
    record("mmfr1", *value = model.id_mmfr1, false);
    return true;
  }
  if (same(op, 1, 0, 0)) {
    record("sctlr", *value = model.sctlr, false);
    return true;
  }
  if (same(op, 2, 0, 2)) {
    record("ttbcr", *value = model.ttbcr, false);
    return true;
  }
  if (same(op, 7, 14, 3)) {
    // Bit 30 is where the Z flag sits in the CPSR. The cleaning loop reads with r15 as
    // destination, so on_cp15 copies this bit into the flags and the loop can branch on it.
    constexpr uint32_t kZeroFlag = 1u << 30;
    // The countdown lives in the model, so it is consumed across reads. With dirty_reports = 2,
    // the first two reads return 0 and the third returns 0x40000000, which gives three "tci"
    // entries in the trace.
    if (model.dirty_reports > 0) {
      --model.dirty_reports;
      *value = 0;
    } else {
      *value = kZeroFlag;
    }
    record("tci", *value, false);
    return true;
  }
  return false;
}

bool write_register(Op op, uint32_t value) {
  struct Target {
    Op op;
    const char* name;
    const char* pu_name;  // name on protection-unit processors, if different
    // Pointers to members let one table row choose the field of the global model that the write
    // lands in.
    uint32_t Model::*reg;
    uint32_t Model::*pu_reg;
  };
  static const Target targets[] = {
      {{1, 0, 0}, "sctlr", nullptr, &Model::sctlr, nullptr},
      {{2, 0, 0}, "ttbr0", "dcb", &Model::ttbr0, &Model::data_cacheable},
      {{2, 0, 1}, "icb", nullptr, &Model::insn_cacheable, nullptr},
      {{2, 0, 2}, "ttbcr", nullptr, &Model::ttbcr, nullptr},
      {{3, 0, 0}, "dacr", "wb", &Model::dacr, &Model::bufferable},
      {{5, 0, 0}, "dap", nullptr, &Model::data_access, nullptr},
      {{5, 0, 1}, "iap", nullptr, &Model::insn_access, nullptr},
      {{6, 7, 0}, "pr7d", nullptr, &Model::region7_data, nullptr},
      {{6, 7, 1}, "pr7i", nullptr, &Model::region7_insn, nullptr},
  };
  for (const Target& t : targets) {
    if (!same(t.op, op.crn, op.crm, op.opc2)) continue;
    // The same encoding reaches different fields by processor kind. A write to c2,c0,0 goes to
    // ttbr0 normally, but with protection_unit set it goes to data_cacheable and is traced as
    // "dcb". Rows with a null pu_name behave alike on both kinds, so a null pu_reg is never
    // dereferenced.
    const bool pu = model.protection_unit && t.pu_name;
    model.*(pu ? t.pu_reg : t.reg) = value;
    record(pu ? t.pu_name : t.name, value, true);
    return true;
  }
  // Maintenance operations change no model state; they are just logged. The operand is kept but
  // not shown, so render can fold a loop over many lines into one token while operands still
  // returns each address or set/way value.
  struct Maintenance {
    Op op;
    const char* name;
  };
  static const Maintenance operations[] = {
      {{7, 0, 0}, "uinv"},  {{7, 5, 0}, "iinv"},    {{7, 5, 6}, "bpiall"},    {{7, 6, 0}, "dinv"},
      {{7, 7, 0}, "idinv"}, {{7, 14, 0}, "dcci"},   {{7, 14, 1}, "dccimvac"}, {{7, 14, 2}, "dcciseg"},
      {{7, 15, 0}, "ucci"}, {{8, 7, 0}, "tlbiall"},
  };
  for (const Maintenance& m : operations) {
    if (!same(m.op, op.crn, op.crm, op.opc2)) continue;
    record(m.name, value, false);
    return true;
  }
  return false;
}

bool refuse(traps::Context& context, const char* why) {
  context.why = why;
  return false;
}

}  // namespace

// Replaces the whole model, including the dirty_reports countdown that earlier reads may have used
// up.
void reset(const Model& initial) {
  model = initial;
  trace.clear();
  loads.clear();
}

bool on_cp15(const traps::Trap& trap, traps::Context& context) {
  if (trace.size() >= kTraceLimit) return refuse(context, "trace limit reached");
  if (trap.opc1 != 0) return refuse(context, "unknown opcode 1");
  const Op op{trap.crn, trap.crm, trap.opc2};
  if (trap.read) {
    uint32_t value = 0;
    if (!read_register(op, &value)) return refuse(context, "unknown CP15 register read");
    // An MRC with r15 as destination sets the condition flags instead of the program counter: the
    // top four bits (N, Z, C, V) come from the value and the other 28 CPSR bits stay as they were.
    if (trap.reg == 15)
      *context.cpsr = (*context.cpsr & 0x0fffffff) | (value & 0xf0000000);
    else
      context.regs[trap.reg] = value;
    return true;
  }
  if (trap.reg == 15) return refuse(context, "write from r15");
  if (!write_register(op, context.regs[trap.reg])) return refuse(context, "unknown CP15 register write");
  return true;
}

bool on_test_form(const traps::Trap& trap, traps::Context& context) {
  if (trace.size() >= kTraceLimit) return refuse(context, "trace limit reached");
  uint32_t* regs = context.regs;
  switch (trap.form) {
    case traps::TestForm::isb:
      record("ISB", 0, false);
      return true;
    // Performs the load for real, so an address outside mapped memory faults here. The base in r12
    // then advances by the stride in r11: with r12 = 0x8000 and r11 = 0x20, the load reads 0x8000
    // and leaves 0x8020.
    case traps::TestForm::evict_load: {
      const uint32_t address = regs[12];
      regs[3] = *reinterpret_cast<const volatile uint32_t*>(address);
      regs[12] = address + regs[11];
      loads.push_back(address);
      record("ld", address, false);
      return true;
    }
    case traps::TestForm::cp15_dsb:
      record("dsb", regs[trap.reg], false);
      return true;
    // Traced in lower case to keep the CP15 encoding distinct from the ISB instruction above,
    // which appears as "ISB".
    case traps::TestForm::cp15_isb:
      record("isb", regs[trap.reg], false);
      return true;
    default:
      return refuse(context, "not a form of the cache code");
  }
}

std::string render(const std::vector<Access>& accesses) {
  std::vector<std::string> tokens;
  for (const Access& a : accesses) {
    std::string token = a.name;
    if (a.shown) {
      char hex[12];
      std::snprintf(hex, sizeof hex, "=%x", a.value);
      token += hex;
    }
    tokens.push_back(token);
  }
  std::string out;
  // Runs are compared as finished tokens, so shown writes merge only when their values match too.
  // Three "dccimvac" entries with different operands become "dccimvac*3", but "pr7d=1 pr7d=2"
  // stays as two tokens.
  for (size_t i = 0; i < tokens.size();) {
    size_t run = 1;
    while (i + run < tokens.size() && tokens[i + run] == tokens[i]) ++run;
    if (!out.empty()) out += ' ';
    out += tokens[i];
    if (run > 1) out += "*" + std::to_string(run);
    i += run;
  }
  return out;
}

std::string render() { return render(trace); }

std::vector<uint32_t> operands(const std::string& name) {
  std::vector<uint32_t> values;
  for (const Access& a : trace)
    if (a.name == name) values.push_back(a.value);
  return values;
}

}  // namespace cp15
