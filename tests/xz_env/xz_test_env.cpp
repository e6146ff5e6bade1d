// Environment for test and host builds: allocations go to malloc with a
// size header so live and peak bytes can be reported; the CRC table is static.
#include <stdlib.h>

#include "xz/xz.h"
#include "xz_test_env.h"

namespace {

struct alignas(8) block_prefix {
  size_t size;
};

size_t live_bytes;
size_t peak_bytes;
bool fail_allocations;
uint32_t crc32_table[256];

}  // namespace

extern "C" void* xz_alloc(int32_t size) {
  if (size < 0 || fail_allocations) return nullptr;
  auto* block = static_cast<block_prefix*>(malloc(sizeof(block_prefix) + size_t(size)));
  if (block == nullptr) return nullptr;
  block->size = size_t(size);
  live_bytes += block->size;
  if (live_bytes > peak_bytes) peak_bytes = live_bytes;
  return block + 1;
}

extern "C" void xz_free(void* p) {
  if (p == nullptr) return;
  auto* block = static_cast<block_prefix*>(p) - 1;
  live_bytes -= block->size;
  free(block);
}

extern "C" uint32_t* xz_crc32_table(void) { return crc32_table; }

extern "C" size_t xz_test_heap_live_bytes(void) { return live_bytes; }
extern "C" size_t xz_test_heap_peak_bytes(void) { return peak_bytes; }
extern "C" void xz_test_heap_reset_peak(void) { peak_bytes = live_bytes; }
extern "C" void xz_test_heap_fail(int fail) { fail_allocations = fail != 0; }
