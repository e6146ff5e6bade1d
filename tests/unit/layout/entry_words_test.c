/* Runs the image's first 0x24 bytes (raw entry words and the branch at 0x20)
 * from many register states and checks that the branch arrives at offset
 * 0x1000 with every register and the condition flags as they were.  A trap
 * instruction at 0x1000 hands the arrival state to a signal handler.
 *
 *   layout_entry_words_test IMAGE
 */
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>

enum { HEADER_PAGE = 0x1000, RANDOM_STATES = 64, REG_SP = 13, REG_LR = 14, REG_PC = 15 };
static const uint32_t udf_insn = 0xe7f000f0;
static const uint32_t flags_mask = 0xf0000000; /* N, Z, C, V */

struct regs {
  uint32_t r[16];
  uint32_t cpsr;
};

static struct regs arrival;
static sigjmp_buf back;

static void on_trap(int sig, siginfo_t *info, void *context) {
  (void)sig;
  (void)info;
  const mcontext_t *m = &((const ucontext_t *)context)->uc_mcontext;
  const unsigned long values[17] = {m->arm_r0, m->arm_r1, m->arm_r2,  m->arm_r3, m->arm_r4, m->arm_r5,
                                    m->arm_r6, m->arm_r7, m->arm_r8,  m->arm_r9, m->arm_r10, m->arm_fp,
                                    m->arm_ip, m->arm_sp, m->arm_lr,  m->arm_pc, m->arm_cpsr};
  for (int i = 0; i < 16; i++) arrival.r[i] = (uint32_t)values[i];
  arrival.cpsr = (uint32_t)values[16];
  siglongjmp(back, 1);
}

/* Entering the image: a signal handler replaces the interrupted context with
 * the state to test, so that the return from the handler loads every
 * register, the flags and pc at once. */
static struct regs entry_state;

static void on_enter(int sig, siginfo_t *info, void *context) {
  (void)sig;
  (void)info;
  mcontext_t *m = &((ucontext_t *)context)->uc_mcontext;
  unsigned long *slots[16] = {&m->arm_r0, &m->arm_r1, &m->arm_r2,  &m->arm_r3,
                              &m->arm_r4, &m->arm_r5, &m->arm_r6,  &m->arm_r7,
                              &m->arm_r8, &m->arm_r9, &m->arm_r10, &m->arm_fp,
                              &m->arm_ip, &m->arm_sp, &m->arm_lr,  &m->arm_pc};
  for (int i = 0; i < 16; i++) *slots[i] = entry_state.r[i];
  m->arm_cpsr = (m->arm_cpsr & ~flags_mask) | (entry_state.cpsr & flags_mask);
}

static uint32_t next_random(uint32_t *s) {
  *s ^= *s << 13;
  *s ^= *s >> 17;
  *s ^= *s << 5;
  return *s;
}

static int run_case(uint8_t *base, const struct regs *start, int index) {
  struct regs state = *start;
  state.r[REG_PC] = (uint32_t)(uintptr_t)base;
  entry_state = state;
  if (sigsetjmp(back, 1) == 0) raise(SIGUSR1);
  int faults = 0;
  if (arrival.r[REG_PC] != (uint32_t)(uintptr_t)(base + HEADER_PAGE)) {
    printf("state %d: arrived at offset %#x, not 0x1000\n", index,
           (unsigned)(arrival.r[REG_PC] - (uint32_t)(uintptr_t)base));
    faults++;
  }
  for (int i = 0; i < REG_PC; i++) {
    if (arrival.r[i] != state.r[i]) {
      printf("state %d: r%d = %#x, entered with %#x\n", index, i, arrival.r[i], state.r[i]);
      faults++;
    }
  }
  if ((arrival.cpsr ^ state.cpsr) & flags_mask) {
    printf("state %d: flags %#x, entered with %#x\n", index, arrival.cpsr & flags_mask,
           state.cpsr & flags_mask);
    faults++;
  }
  return faults;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s IMAGE\n", argv[0]);
    return 2;
  }
  FILE *f = fopen(argv[1], "rb");
  if (!f) {
    perror(argv[1]);
    return 2;
  }
  uint8_t *base = mmap(NULL, 2 * HEADER_PAGE, PROT_READ | PROT_WRITE | PROT_EXEC,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED || fread(base, 1, HEADER_PAGE, f) != HEADER_PAGE) {
    fprintf(stderr, "%s: cannot map the header page\n", argv[1]);
    return 2;
  }
  fclose(f);
  memcpy(base + HEADER_PAGE, &udf_insn, sizeof udf_insn);
  __builtin___clear_cache((char *)base, (char *)base + 2 * HEADER_PAGE);

  static uint8_t alt_stack[64 * 1024];
  stack_t ss = {.ss_sp = alt_stack, .ss_size = sizeof alt_stack};
  sigaltstack(&ss, NULL);
  struct sigaction sa = {0};
  sa.sa_sigaction = on_trap;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigaction(SIGILL, &sa, NULL);
  sa.sa_sigaction = on_enter;
  sigaction(SIGUSR1, &sa, NULL);

  /* Fixed states first: all clear, all set, the exclusive-or's own operand
   * in r5, then seeded random ones. */
  struct regs states[3 + RANDOM_STATES];
  memset(&states[0], 0, sizeof states[0]);
  memset(&states[1], 0xff, sizeof states[1]);
  memset(&states[2], 0, sizeof states[2]);
  states[2].r[5] = 0x4d000;
  states[2].cpsr = 0x60000000;
  uint32_t seed = 0x9e3779b9;
  for (int i = 3; i < 3 + RANDOM_STATES; i++) {
    for (int r = 0; r < 16; r++) states[i].r[r] = next_random(&seed);
    states[i].cpsr = next_random(&seed);
  }

  int faults = 0;
  for (int i = 0; i < 3 + RANDOM_STATES; i++) faults += run_case(base, &states[i], i);
  printf("%d register states, %d faults\n", 3 + RANDOM_STATES, faults);
  return faults ? 1 : 0;
}
