// Counts the instructions one decode of an .xz file takes, on the target.
//
// Run under qemu-system-arm -M virt -icount shift=0,sleep=off: every
// instruction then advances the virtual clock by 1 ns, which the generic
// timer's virtual count (62.5 MHz) shows in ticks of 16 instructions.  The
// file named by the command line (the text after -append) is read over
// semihosting; the result is one line on the semihosting console:
//   xz-arm-count decoder=NAME bytes=N insns=I fnv=H
#include "tests/bench/arm/driver.h"

namespace {

constexpr uint32_t kSysOpen = 0x01;
constexpr uint32_t kSysWrite0 = 0x04;
constexpr uint32_t kSysRead = 0x06;
constexpr uint32_t kSysFlen = 0x0c;
constexpr uint32_t kSysGetCmdline = 0x15;
constexpr uint32_t kOpenReadBinary = 1;

constexpr uint64_t kInstructionsPerTick = 16;  // 1 ns per instruction, 62.5 MHz count
constexpr uint32_t kFnvBasis = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;

// Input and output regions in virt's RAM; the driver itself lies below.
uint8_t* const kInput = reinterpret_cast<uint8_t*>(0x41000000);
constexpr size_t kInputMax = 0x2000000;
uint8_t* const kOutput = reinterpret_cast<uint8_t*>(0x43000000);
constexpr size_t kOutputMax = 0x5000000;

char cmdline[512];

int32_t semihost(uint32_t op, const void* arg) {
  register uint32_t r0 asm("r0") = op;
  register const void* r1 asm("r1") = arg;
  asm volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory", "lr");
  return int32_t(r0);
}

uint64_t virtual_count() {
  uint32_t low, high;
  asm volatile("isb\n\tmrrc p15, 1, %0, %1, c14" : "=r"(low), "=r"(high)::"memory");
  return (uint64_t(high) << 32) | low;
}

size_t text_length(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

void print(const char* s) { semihost(kSysWrite0, s); }

// Decimal by subtracting powers of ten: a division would pull the image's
// division routine into the driver beside our decoder.
constexpr uint64_t kPowersOfTen[] = {10000000000000000000ull,
                                     1000000000000000000ull,
                                     100000000000000000ull,
                                     10000000000000000ull,
                                     1000000000000000ull,
                                     100000000000000ull,
                                     10000000000000ull,
                                     1000000000000ull,
                                     100000000000ull,
                                     10000000000ull,
                                     1000000000ull,
                                     100000000ull,
                                     10000000ull,
                                     1000000ull,
                                     100000ull,
                                     10000ull,
                                     1000ull,
                                     100ull,
                                     10ull,
                                     1ull};

void print_number(uint64_t value) {
  char digits[24];
  char* p = digits;
  for (uint64_t power : kPowersOfTen) {
    char digit = '0';
    while (value >= power) {
      value -= power;
      ++digit;
    }
    if (digit != '0' || p != digits || power == 1) *p++ = digit;
  }
  *p = '\0';
  print(digits);
}

// The last word of the command line: QEMU puts the kernel's own name first.
const char* payload_path() {
  uint32_t block[2] = {reinterpret_cast<uint32_t>(cmdline), sizeof(cmdline) - 1};
  if (semihost(kSysGetCmdline, block) != 0) return nullptr;
  char* path = cmdline;
  for (char* p = cmdline; *p != '\0'; ++p)
    if (*p == ' ' && p[1] != '\0' && p[1] != ' ') path = p + 1;
  return path;
}

size_t read_payload(const char* path) {
  uint32_t open_args[3] = {reinterpret_cast<uint32_t>(path), kOpenReadBinary, text_length(path)};
  const int32_t fd = semihost(kSysOpen, open_args);
  if (fd < 0) return 0;
  uint32_t flen_args[1] = {uint32_t(fd)};
  const int32_t size = semihost(kSysFlen, flen_args);
  if (size <= 0 || size_t(size) > kInputMax) return 0;
  uint32_t read_args[3] = {uint32_t(fd), reinterpret_cast<uint32_t>(kInput), uint32_t(size)};
  if (semihost(kSysRead, read_args) != 0) return 0;  // bytes not read
  return size_t(size);
}

}  // namespace

extern "C" int bench_main() {
  const char* path = payload_path();
  const size_t in_size = path != nullptr ? read_payload(path) : 0;
  if (in_size == 0) {
    print("xz-arm-count: cannot read the payload\n");
    return 2;
  }
  const uint64_t start = virtual_count();
  const size_t out_size = bench_decode(kInput, in_size, kOutput, kOutputMax);
  const uint64_t ticks = virtual_count() - start;
  uint32_t fnv = kFnvBasis;
  for (size_t i = 0; i < out_size; ++i) fnv = (fnv ^ kOutput[i]) * kFnvPrime;

  print("xz-arm-count decoder=");
  print(bench_decoder_name);
  print(" bytes=");
  print_number(out_size);
  print(" insns=");
  print_number(ticks * kInstructionsPerTick);
  print(" fnv=");
  print_number(fnv);
  print("\n");
  return out_size != 0 ? 0 : 1;
}
