/*
 * Runs a routine under signal handlers that emulate its trapping instructions and catch its memory
 * faults. call_with_registers installs the handlers on first use, then enters the routine through
 * cp15_call_entry. For an illegal instruction, on_illegal lets emulate work on the interrupted
 * registers and resumes after it; if that fails, or memory faults, abandon_call leaves the handler
 * by siglongjmp and the call returns a fault text. One static frame and jump buffer serve each
 * call, so calls must not overlap.
 */
#include "trap_harness.h"

#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <ucontext.h>

#include "cp15_model.h"

namespace cp15 {
namespace {

struct CallFrame {
  uint32_t in[13];
  uint32_t entry;
  uint32_t poisoned_sp;
  uint32_t out[13];
  uint32_t sp_after;
};
// The field offsets are a contract with cp15_call_entry, so reordering fields breaks it even when
// the size still matches.
static_assert(sizeof(CallFrame) == 116);

extern "C" void cp15_call_entry(CallFrame* frame);

constexpr size_t kPage = 4096;
constexpr size_t kAltStackSize = 256 * 1024;

sigjmp_buf call_env;
// Written both in normal flow and inside signal handlers, hence volatile sig_atomic_t.
volatile sig_atomic_t call_active = 0;
std::string fault_text;
uint32_t poisoned_sp = 0;

uint32_t* context_registers(void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  // The saved r0 to r15 lie consecutively in the signal context, so index 13 is sp and 15 is pc.
  // Writes through this pointer take effect in the interrupted code when the handler returns.
  return reinterpret_cast<uint32_t*>(&uc->uc_mcontext.arm_r0);
}

[[noreturn]] void abandon_call(const std::string& why) {
  if (!call_active) {
    std::fprintf(stderr, "trap outside a harness call: %s\n", why.c_str());
    std::abort();
  }
  fault_text = why;
  // Cleared before the jump, so a trap arriving after the call has ended aborts instead of jumping
  // to a stale call_env.
  call_active = 0;
  siglongjmp(call_env, 1);
}

void on_illegal(int, siginfo_t*, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  uint32_t* regs = context_registers(context);
  auto* cpsr = reinterpret_cast<uint32_t*>(&uc->uc_mcontext.arm_cpsr);
  // Reads a whole 32-bit word at pc, which presumes the code under test is in ARM state, not
  // Thumb.
  const uint32_t insn = *reinterpret_cast<const uint32_t*>(regs[15]);
  if (emulate(insn, regs, cpsr)) {
    // Returning resumes at the saved pc; without this step the same instruction would trap again
    // forever.
    regs[15] += 4;
    return;
  }
  char where[32];
  std::snprintf(where, sizeof where, " at pc %08x", regs[15]);
  abandon_call(last_error() + where);
}

void on_memory_fault(int sig, siginfo_t* info, void* context) {
  const uint32_t* regs = context_registers(context);
  const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->si_addr));
  char text[128];
  std::snprintf(text, sizeof text, "%s at address %08x, pc %08x, sp %08x%s",
                sig == SIGSEGV ? "SIGSEGV" : "SIGBUS", address, regs[15], regs[13],
                address - (poisoned_sp - kPage) < 2 * kPage ? " (stack use)" : "");
  abandon_call(text);
}

void install_once() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // The handlers need a stack of their own because sp points at inaccessible memory during a call,
  // where the kernel could not store a signal frame. sigaltstack applies to the calling thread, so
  // later calls belong on the thread that made the first one.
  static void* alt = std::malloc(kAltStackSize);
  stack_t ss{};
  ss.ss_sp = alt;
  ss.ss_size = kAltStackSize;
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  // SA_SIGINFO supplies the register context, SA_ONSTACK selects the alternate stack, and
  // SA_NODEFER leaves the signal unblocked while its handler runs.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  sa.sa_sigaction = on_illegal;
  sigaction(SIGILL, &sa, nullptr);
  sa.sa_sigaction = on_memory_fault;
  sigaction(SIGSEGV, &sa, nullptr);
  sigaction(SIGBUS, &sa, nullptr);
  // Two inaccessible pages: a push below the poisoned sp and a pop above it
  // both fault.
  void* guard = mmap(nullptr, 2 * kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (guard == MAP_FAILED) std::abort();
  // Points at the boundary between the two pages: for a guard at 0x40000000, sp is 0x40001000, a
  // push touches 0x40000ffc and a pop reads 0x40001000.
  poisoned_sp = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(guard)) + kPage;
}

}  // namespace

Registers marker_registers() {
  Registers r{};
  for (unsigned i = 0; i < r.size(); ++i) r[i] = 0xa5a50000u | (i << 8) | 0x5a;
  return r;
}

CallResult call_with_registers(uint32_t entry, const Registers& regs) {
  // Must come before poisoned_sp is copied into the frame, since the first call is what gives it a
  // value.
  install_once();
  static CallFrame frame;  // static: sigsetjmp/siglongjmp keeps it intact
  std::memset(&frame, 0, sizeof frame);
  std::memcpy(frame.in, regs.data(), sizeof frame.in);
  frame.entry = entry;
  frame.poisoned_sp = poisoned_sp;
  CallResult result;
  result.before = regs;
  result.sp_before = poisoned_sp;
  fault_text.clear();
  // Returns 0 when set up and 1 when abandon_call jumps back. Nothing writes to result between
  // this point and a possible jump, so its contents remain well defined in the else branch.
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
  // Needs a page-aligned address; mmap rejects any other with this flag, and the process then
  // aborts below.
  void* got = mmap(want, length, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (got != want) {
    std::fprintf(stderr, "cannot map %08x+%x (got %p)\n", at, length, got);
    std::abort();
  }
}

FixedMapping::~FixedMapping() { munmap(data(), size); }

}  // namespace cp15
