// A tiny LZMA encoder for hand-made LZMA2 chunks: the test names every
// symbol, so a chunk holds exactly the fault a case is about and nothing else.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "xz_test_support.h"

namespace xz_test {

struct lzma_symbol {
  enum kind_t { literal, match, short_rep } kind;
  uint8_t byte;       // literal: the byte; after a match it is coded against the byte at rep0
  uint32_t distance;  // match: 1 and up; beyond the output so far gives a chunk that must fail
  uint32_t length;    // match: 2 to 273
};

// Control byte, unpacked and packed sizes, properties.
constexpr size_t kLzmaChunkHeaderSize = 6;

// One LZMA2 chunk that resets the dictionary and sets the properties
// lc = lp = pb = 0, holding `symbols`.  The range coder is flushed at the
// bottom of its final interval plus `final_code`: 0 gives a valid chunk, a
// small non-zero value one whose symbols all decode the same but whose range
// decoder does not end at zero.  With `symbol_input`, the offset in the
// compressed bytes where the decoder stands as it starts each symbol, then
// the offset after the last.  Empty when a symbol is outside the limits.
bytes lzma2_chunk(const std::vector<lzma_symbol>& symbols, uint32_t final_code = 0,
                  std::vector<size_t>* symbol_input = nullptr);

}  // namespace xz_test
