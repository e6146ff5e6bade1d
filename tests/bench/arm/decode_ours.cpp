// Our decoder under the benchmark driver, called the way the boot core's
// unpacking calls it (table fill, init, one run, end), with the same bump
// heap and the image's own objects (decoder and string routines).
#include "tests/bench/arm/driver.h"
#include "xz/xz.h"

namespace {

constexpr size_t kCrc32Entries = 256;
constexpr uintptr_t kAlignMask = 3;

uint32_t crc32_table[kCrc32Entries];
uintptr_t heap_next = kBenchHeapStart;
int32_t heap_live;

}  // namespace

extern "C" void* xz_alloc(int32_t size) {
  if (size < 0) return nullptr;
  const uintptr_t p = (heap_next + kAlignMask) & ~kAlignMask;
  if (p + uintptr_t(size) >= kBenchHeapEnd) return nullptr;
  heap_next = p + uintptr_t(size);
  ++heap_live;
  return reinterpret_cast<void*>(p);
}

extern "C" void xz_free(void* block) {
  if (block != nullptr && --heap_live == 0) heap_next = kBenchHeapStart;
}

extern "C" uint32_t* xz_crc32_table(void) { return crc32_table; }

const char bench_decoder_name[] = "ours";

size_t bench_decode(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size) {
  xz_crc32_init();
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  if (s == nullptr) return 0;
  xz_buf b = {in, 0, in_size, out, 0, out_size};
  const xz_ret ret = xz_dec_run(s, &b);
  xz_dec_end(s);
  return ret == XZ_STREAM_END ? b.out_pos : 0;
}
