// Internal interfaces shared by the decoder's source files.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "xz/xz.h"

namespace xz {

// CRC-32 of `size` bytes continuing from `crc` (0 for a fresh check).
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t size);

// Undoes the ARM branch conversion on a block's output in place; `size` is
// the block's uncompressed length and positions count from the block start.
void bcj_arm_decode(uint8_t* data, size_t size);

// LZMA probability counters: 11-bit fixed point, adapted by a shift of 5.
using prob = uint16_t;

constexpr uint32_t kStates = 12;
constexpr uint32_t kPosStatesMax = 16;
constexpr uint32_t kLenLowSymbols = 8;
constexpr uint32_t kLenMidSymbols = 8;
constexpr uint32_t kLenHighSymbols = 256;
constexpr uint32_t kDistStates = 4;
constexpr uint32_t kDistSlots = 64;
constexpr uint32_t kDistModelEnd = 14;
constexpr uint32_t kFullDistances = 1u << (kDistModelEnd >> 1);
constexpr uint32_t kAlignBits = 4;
constexpr uint32_t kLiteralCoderSize = 0x300;
constexpr uint32_t kLiteralCodersMax = 1u << 4;  // lc + lp <= 4

struct len_probs {
  prob choice;
  prob choice2;
  prob low[kPosStatesMax][kLenLowSymbols];
  prob mid[kPosStatesMax][kLenMidSymbols];
  prob high[kLenHighSymbols];
};

// All adaptive probabilities of one LZMA state; reset as a whole.
struct lzma_probs {
  prob is_match[kStates][kPosStatesMax];
  prob is_rep[kStates];
  prob is_rep0[kStates];
  prob is_rep1[kStates];
  prob is_rep2[kStates];
  prob is_rep0_long[kStates][kPosStatesMax];
  prob dist_slot[kDistStates][kDistSlots];
  prob dist_special[kFullDistances - kDistModelEnd + 1];
  prob dist_align[1u << kAlignBits];
  len_probs match_len;
  len_probs rep_len;
  prob literal[kLiteralCodersMax][kLiteralCoderSize];
};

struct lzma2_state {
  // Properties of the current LZMA chunk sequence.
  uint32_t lc;
  uint32_t lp_mask;
  uint32_t pb_mask;
  // LZMA state machine carried from chunk to chunk.
  uint32_t state;
  uint32_t rep0, rep1, rep2, rep3;
  bool need_dict_reset;
  bool need_props;
  lzma_probs probs;
};

// Output window of one block in single-call mode: the buffer is the dictionary.
struct lzma2_output {
  uint8_t* buf;       // start of the caller's output buffer
  size_t pos;         // next byte to write
  size_t dict_start;  // position of the last dictionary reset
  size_t limit;       // first position the block may not write
  xz_ret over_limit;  // XZ_BUF_ERROR when limit is the buffer end, else XZ_DATA_ERROR
};

void lzma2_begin(lzma2_state* s);
// Decodes LZMA2 chunks from in[*in_pos, in_size) up to the end marker.
// XZ_STREAM_END at the end marker; otherwise an error and nothing written
// outside [out->buf + out->pos at entry, out->buf + out->limit).
xz_ret lzma2_decode(lzma2_state* s, const uint8_t* in, size_t* in_pos, size_t in_size, lzma2_output* out);

}  // namespace xz
