// Big-endian words of a device tree, read byte by byte: a tree from outside
// is not trusted to lie on 4 bytes, and unaligned word loads fault with the
// MMU off or rotate before ARMv6.  One copy in the image serves the RAM
// base, the tree check and the EFI stub's hand-off: kept out of line, since
// -Os would otherwise inline it into some callers and the image would grow.
#pragma once

#include <stdint.h>

__attribute__((noinline)) inline uint32_t load_be32(const void* at) {
  const auto* b = static_cast<const uint8_t*>(at);
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}
