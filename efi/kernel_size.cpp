// The unpacked kernel size, read from the image itself.  See
// include/efi/memory.h.

#include <stdint.h>

#include "efi/memory.h"

// The little-endian word behind the payload; it sits at any byte alignment.
extern "C" const uint8_t unpacked_size_word[4];

uint32_t unpacked_kernel_size() {
  return uint32_t{unpacked_size_word[0]} | uint32_t{unpacked_size_word[1]} << 8 |
         uint32_t{unpacked_size_word[2]} << 16 | uint32_t{unpacked_size_word[3]} << 24;
}
