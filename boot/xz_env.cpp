// The XZ decoder's environment in the boot core: its memory comes from the
// unpack heap and its CRC-32 table lives in BSS, reached through
// data_pointer_table like every other unpacking global.

#include "boot/data_pointer_access.h"
#include "boot/unpack.h"
#include "xz/xz.h"

extern "C" {
uint32_t crc32_lookup[CRC32_LOOKUP_ENTRIES];
}

extern "C" void* xz_alloc(int32_t size) { return heap_alloc(size); }

// Like free(NULL), giving back no block must not count as a block.
extern "C" void xz_free(void* block) {
  if (block != nullptr) heap_free(block);
}

extern "C" uint32_t* xz_crc32_table(void) { return data_pointer<uint32_t>(DPT_CRC32_LOOKUP); }
