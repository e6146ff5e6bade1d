// The unpack heap: a bump allocator for the XZ decoder's state.  Blocks are
// never reused one by one; the whole heap comes back when the last live
// block is given back.

#include "boot/data_pointer_access.h"
#include "boot/unpack.h"

// The heap globals live in BSS.  The code below never names them: it goes
// through data_pointer_table, whose slots the start-up fixes up after a move.
extern "C" {
uintptr_t heap_start;
uintptr_t heap_limit;
uintptr_t heap_next;
int32_t heap_live_count;
}

namespace {

constexpr uintptr_t block_alignment = 4;

}  // namespace

extern "C" void* heap_alloc(int32_t size) {
  if (size < 0) return nullptr;
  uintptr_t& next = *data_pointer<uintptr_t>(DPT_HEAP_NEXT);
  const uintptr_t start = *data_pointer<uintptr_t>(DPT_HEAP_START);
  const uintptr_t limit = *data_pointer<uintptr_t>(DPT_HEAP_LIMIT);

  const uintptr_t from = next != 0 ? next : start;
  const uintptr_t block = (from + block_alignment - 1) & ~(block_alignment - 1);
  const uintptr_t end = block + static_cast<uintptr_t>(size);
  // An end past the top of the address space would wrap below the limit;
  // pin the heap at its limit instead so that it stays refused until reset.
  const bool wrapped = block < from || end < block;
  next = wrapped ? limit : end;
  if (wrapped || end >= limit) return nullptr;

  *data_pointer<int32_t>(DPT_HEAP_LIVE_COUNT) += 1;
  return reinterpret_cast<void*>(block);
}

extern "C" void heap_free(void* block) {
  (void)block;
  int32_t& live = *data_pointer<int32_t>(DPT_HEAP_LIVE_COUNT);
  live -= 1;
  if (live == 0) *data_pointer<uintptr_t>(DPT_HEAP_NEXT) = *data_pointer<uintptr_t>(DPT_HEAP_START);
}
