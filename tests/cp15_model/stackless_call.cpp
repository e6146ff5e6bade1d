/*
 * Calls a routine with chosen registers and an unusable stack pointer, and reports either the
 * registers it left or the reason it stopped. call_with_registers selects the trap model, fills a
 * CallFrame and enters through cp15_call_entry. A refused instruction or a memory fault goes to
 * abandon_call, which stores the text and jumps back to the sigsetjmp point. The jump buffer,
 * frame and fault text are shared statics, so calls must not nest or run in parallel.
 */
#include "stackless_call.h"

#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include "cp15_model.h"
#include "trap_harness.h"

namespace cp15 {
namespace {

struct CallFrame {
  uint32_t in[13];
  uint32_t entry;
  uint32_t poisoned_sp;
  uint32_t out[13];
  uint32_t sp_after;
};
// Guards the layout shared with cp15_call_entry: 29 words of 4 bytes, with in at offset 0, entry
// at 52, poisoned_sp at 56, out at 60 and sp_after at 112. Changing a field means changing that
// routine as well.
static_assert(sizeof(CallFrame) == 116);

extern "C" void cp15_call_entry(CallFrame* frame);

constexpr size_t kPage = 4096;
sigjmp_buf call_env;
volatile sig_atomic_t call_active = 0;
std::string fault_text;
uint32_t poisoned_sp = 0;

[[noreturn]] void abandon_call(const std::string& why) {
  // Without an active call, call_env holds no live frame to jump to, so the process stops here.
  if (!call_active) {
    std::fprintf(stderr, "trap outside a harness call: %s\n", why.c_str());
    std::abort();
  }
  fault_text = why;
  call_active = 0;
  siglongjmp(call_env, 1);
}

[[noreturn]] void on_unknown(const traps::Trap& trap, traps::Context& context) {
  char text[128];
  std::snprintf(text, sizeof text, "%s: instruction %08x at pc %08x", context.why ? context.why : "not modelled",
                trap.insn, context.regs[15]);
  abandon_call(text);
}

[[noreturn]] void on_memory_fault(int sig, uint32_t address, const uint32_t* regs) {
  char text[128];
  std::snprintf(text, sizeof text, "%s at address %08x, pc %08x, sp %08x%s", sig == SIGSEGV ? "SIGSEGV" : "SIGBUS",
                address, regs[15], regs[13], address - (poisoned_sp - kPage) < 2 * kPage ? " (stack use)" : "");
  abandon_call(text);
}

const traps::Model kCacheCodeModel = {
    .cp15 = on_cp15,
    .test_form = on_test_form,
    .status_register = nullptr,
    .hvc = nullptr,
    .eret = nullptr,
    .unknown = on_unknown,
    .memory_fault = on_memory_fault,
};

// Two inaccessible pages: a push below the poisoned sp and a pop above it
// both fault.
uint32_t make_poisoned_sp() {
  void* guard = mmap(nullptr, 2 * kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (guard == MAP_FAILED) std::abort();
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(guard)) + kPage;
}

}  // namespace

Registers marker_registers() {
  Registers r{};
  // Puts the register number in bits 8 to 11, so a misplaced value shows its origin: r3 gets
  // 0xa5a5035a.
  for (unsigned i = 0; i < r.size(); ++i) r[i] = 0xa5a50000u | (i << 8) | 0x5a;
  return r;
}

CallResult call_with_registers(uint32_t entry, const Registers& regs) {
  traps::use_model(kCacheCodeModel);
  if (!poisoned_sp) poisoned_sp = make_poisoned_sp();
  static CallFrame frame;  // static: sigsetjmp/siglongjmp keeps it intact
  std::memset(&frame, 0, sizeof frame);
  std::memcpy(frame.in, regs.data(), sizeof frame.in);
  frame.entry = entry;
  frame.poisoned_sp = poisoned_sp;
  CallResult result;
  result.before = regs;
  result.sp_before = poisoned_sp;
  fault_text.clear();
  // The nonzero second argument saves the signal mask, so siglongjmp also undoes any blocking in
  // force when the call was abandoned. After a fault, result still has before and sp_before, while
  // after and sp_after stay zero.
  if (sigsetjmp(call_env, 1) == 0) {
    call_active = 1;
    cp15_call_entry(&frame);
    call_active = 0;
    result.completed = true;
    std::memcpy(result.after.data(), frame.out, sizeof frame.out);
    result.sp_after = frame.sp_after;
  } else {
    result.fault = fault_text;
  }
  return result;
}

FixedMapping::FixedMapping(uint32_t at, uint32_t length, bool executable) : address(at), size(length) {
  const int prot = PROT_READ | PROT_WRITE | (executable ? PROT_EXEC : 0);
  void* want = reinterpret_cast<void*>(static_cast<uintptr_t>(at));
  void* got = mmap(want, length, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  // Covers MAP_FAILED as well as a kernel that does not know MAP_FIXED_NOREPLACE and treats the
  // address as a mere hint.
  if (got != want) {
    std::fprintf(stderr, "cannot map %08x+%x (got %p)\n", at, length, got);
    std::abort();
  }
}

FixedMapping::~FixedMapping() { munmap(data(), size); }

}  // namespace cp15
