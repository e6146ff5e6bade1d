#include "cp15_model.h"

#include <cstdio>

namespace cp15 {

Model model;
std::vector<Access> trace;
std::vector<uint32_t> loads;

namespace {

// Encodings that the test build of the cache code uses for operations that
// would not trap in user mode (kept in step with boot/cache.S).
constexpr uint32_t kTrapIsbInsn = 0xe7fcb0f1;     // ISB instruction
constexpr uint32_t kTrapEvictLoad = 0xe7fcb0f2;   // ldr r3, [r12], r11
constexpr unsigned kRewrittenOpc1 = 1;            // CP15 barrier forms

// A runaway loop in the code under test ends here instead of in the timeout.
constexpr size_t kTraceLimit = 1u << 20;

std::string error;

bool condition_passed(uint32_t cond, uint32_t cpsr) {
  const bool n = cpsr >> 31 & 1, z = cpsr >> 30 & 1, c = cpsr >> 29 & 1, v = cpsr >> 28 & 1;
  bool result = false;
  switch (cond >> 1) {
    case 0: result = z; break;
    case 1: result = c; break;
    case 2: result = n; break;
    case 3: result = v; break;
    case 4: result = c && !z; break;
    case 5: result = n == v; break;
    case 6: result = !z && n == v; break;
    case 7: return true;  // AL (0xf is not used by the code under test)
  }
  return (cond & 1) ? !result : result;
}

struct Op {
  unsigned crn, crm, opc2;
};

constexpr bool same(Op a, unsigned crn, unsigned crm, unsigned opc2) {
  return a.crn == crn && a.crm == crm && a.opc2 == opc2;
}

void record(const char* name, uint32_t value, bool shown) {
  trace.push_back(Access{name, value, shown});
}

// MRC: returns false for a register the model does not have.
bool read_register(Op op, uint32_t* value) {
  if (same(op, 0, 0, 0)) { record("midr", *value = model.midr, false); return true; }
  if (same(op, 0, 0, 1)) { record("ctr", *value = model.ctr, false); return true; }
  if (same(op, 0, 1, 4)) { record("mmfr0", *value = model.id_mmfr0, false); return true; }
  if (same(op, 0, 1, 5)) { record("mmfr1", *value = model.id_mmfr1, false); return true; }
  if (same(op, 1, 0, 0)) { record("sctlr", *value = model.sctlr, false); return true; }
  if (same(op, 2, 0, 2)) { record("ttbcr", *value = model.ttbcr, false); return true; }
  if (same(op, 7, 14, 3)) {
    constexpr uint32_t kZeroFlag = 1u << 30;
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
    const bool pu = model.protection_unit && t.pu_name;
    model.*(pu ? t.pu_reg : t.reg) = value;
    record(pu ? t.pu_name : t.name, value, true);
    return true;
  }
  struct Maintenance {
    Op op;
    const char* name;
  };
  static const Maintenance operations[] = {
      {{7, 0, 0}, "uinv"},     {{7, 5, 0}, "iinv"},      {{7, 5, 6}, "bpiall"},
      {{7, 6, 0}, "dinv"},     {{7, 7, 0}, "idinv"},     {{7, 14, 0}, "dcci"},
      {{7, 14, 1}, "dccimvac"}, {{7, 14, 2}, "dcciseg"}, {{7, 15, 0}, "ucci"},
      {{8, 7, 0}, "tlbiall"},
  };
  for (const Maintenance& m : operations) {
    if (!same(m.op, op.crn, op.crm, op.opc2)) continue;
    record(m.name, value, false);
    return true;
  }
  return false;
}

bool fail(const char* what, uint32_t insn) {
  char text[96];
  std::snprintf(text, sizeof text, "%s: instruction %08x", what, insn);
  error = text;
  return false;
}

}  // namespace

void reset(const Model& initial) {
  model = initial;
  trace.clear();
  loads.clear();
  error.clear();
}

const std::string& last_error() { return error; }

bool emulate(uint32_t insn, uint32_t* regs, uint32_t* cpsr) {
  if (trace.size() >= kTraceLimit) return fail("trace limit reached", insn);
  if (insn == kTrapIsbInsn) {
    record("ISB", 0, false);
    return true;
  }
  if (insn == kTrapEvictLoad) {
    const uint32_t address = regs[12];
    regs[3] = *reinterpret_cast<const volatile uint32_t*>(address);
    regs[12] = address + regs[11];
    loads.push_back(address);
    record("ld", address, false);
    return true;
  }
  const bool coprocessor_transfer = (insn & 0x0f000010) == 0x0e000010;
  if (!coprocessor_transfer || (insn >> 8 & 0xf) != 15) return fail("not a CP15 transfer", insn);
  if (!condition_passed(insn >> 28, *cpsr)) return true;
  const bool read = insn >> 20 & 1;
  const unsigned opc1 = insn >> 21 & 7;
  const unsigned rt = insn >> 12 & 0xf;
  const Op op{insn >> 16 & 0xf, insn & 0xf, insn >> 5 & 7};
  if (opc1 == kRewrittenOpc1 && !read) {
    if (same(op, 7, 10, 4)) { record("dsb", regs[rt], false); return true; }
    if (same(op, 7, 5, 4)) { record("isb", regs[rt], false); return true; }
    return fail("unknown rewritten operation", insn);
  }
  if (opc1 != 0) return fail("unknown opcode 1", insn);
  if (read) {
    uint32_t value = 0;
    if (!read_register(op, &value)) return fail("unknown CP15 register read", insn);
    if (rt == 15)
      *cpsr = (*cpsr & 0x0fffffff) | (value & 0xf0000000);
    else
      regs[rt] = value;
    return true;
  }
  if (rt == 15) return fail("write from r15", insn);
  if (!write_register(op, regs[rt])) return fail("unknown CP15 register write", insn);
  return true;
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
