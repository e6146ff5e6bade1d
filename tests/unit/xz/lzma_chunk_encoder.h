// A tiny LZMA encoder for hand-made LZMA2 chunks: the test names every
// symbol, so a chunk holds exactly the fault a case is about and nothing else.
#pragma once

#include <stdint.h>

#include <vector>

#include "xz_test_support.h"

namespace xz_test {

struct lzma_symbol {
  enum kind_t { literal, match, short_rep } kind;
  uint8_t byte;       // literal: the byte; not after a match (no matched-literal coder here)
  uint32_t distance;  // match: 1 to 4
  uint32_t length;    // match: 2 to 9
};

// One LZMA2 chunk that resets the dictionary and sets the properties
// lc = lp = pb = 0, holding `symbols`.  The range coder is flushed at the
// bottom of its final interval plus `final_code`: 0 gives a valid chunk, a
// small non-zero value one whose symbols all decode the same but whose range
// decoder does not end at zero.  Empty when a symbol is outside the limits.
bytes lzma2_chunk(const std::vector<lzma_symbol> &symbols, uint32_t final_code = 0);

}  // namespace xz_test
