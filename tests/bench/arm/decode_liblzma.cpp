// Debian's armel liblzma under the benchmark driver: one buffer-to-buffer
// decode, as a C-library program would call it.  liblzma allocates its
// dictionary, so the driver gives it a bump heap; the string routines are
// the armel C library's own.
#include <lzma.h>
#include <string.h>

#include "tests/bench/arm/driver.h"

namespace {

constexpr uintptr_t kAlignMask = 7;
constexpr uint64_t kNoMemoryLimit = UINT64_MAX;

uintptr_t heap_next = kBenchHeapStart;

}  // namespace

extern "C" {

// The library is built with stack protection.
uint32_t __stack_chk_guard = 0x5c1b2f3e;
void __stack_chk_fail(void) {
  for (;;) {}
}

void* malloc(size_t size) {
  const uintptr_t p = (heap_next + kAlignMask) & ~kAlignMask;
  if (size >= kBenchHeapEnd - p) return nullptr;
  heap_next = p + size;
  return reinterpret_cast<void*>(p);
}

void free(void*) {}

void* calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* p = malloc(count * size);
  if (p != nullptr) memset(p, 0, count * size);
  return p;
}

}  // extern "C"

const char bench_decoder_name[] = "liblzma";

size_t bench_decode(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size) {
  uint64_t memlimit = kNoMemoryLimit;
  size_t in_pos = 0, out_pos = 0;
  const lzma_ret ret = lzma_stream_buffer_decode(&memlimit, 0, nullptr, in, &in_pos, in_size, out, &out_pos, out_size);
  return ret == LZMA_OK ? out_pos : 0;
}
