#include "lzma_chunk_encoder.h"

namespace xz_test {

namespace {

constexpr uint32_t kRangeTop = 1u << 24;
constexpr uint32_t kProbBits = 11;
constexpr uint16_t kProbInit = 1u << (kProbBits - 1);
constexpr uint32_t kMoveBits = 5;
constexpr uint32_t kFlushBytes = 5;
constexpr uint32_t kStates = 12;
constexpr uint32_t kLiteralStates = 7;
constexpr uint32_t kMatchLenMin = 2;
constexpr uint32_t kLenLowSymbols = 8;
constexpr uint32_t kDistStates = 4;
constexpr uint32_t kDistSlotBits = 6;
constexpr uint32_t kDirectDistances = 4;  // distance slots that are the distance itself
constexpr uint8_t kControlLzmaDictReset = 0xe0;
constexpr uint8_t kPropsNoContext = 0x00;  // lc = lp = pb = 0

// The probabilities the decoder uses for these symbols; with pb = 0 there
// is one position state, with lc = lp = 0 one literal coder.
struct model {
  uint16_t is_match[kStates];
  uint16_t is_rep[kStates];
  uint16_t is_rep0[kStates];
  uint16_t is_rep0_long[kStates];
  uint16_t literal[0x300];
  uint16_t len_choice;
  uint16_t len_low[kLenLowSymbols];
  uint16_t dist_slot[kDistStates][1u << kDistSlotBits];
};

// low carries one bit above 32 for a carry; `held` is the last byte shifted
// out, kept back with `held_ff` 0xff bytes behind it until no carry can
// reach them any more.  The first held byte is the chunk's leading zero.
struct range_encoder {
  uint64_t low = 0;
  uint32_t range = 0xffffffffu;
  uint8_t held = 0;
  size_t held_ff = 0;
  bytes out;
};

void shift_low(range_encoder &e) {
  const uint32_t carry = uint32_t(e.low >> 32);
  if (carry != 0 || e.low < 0xff000000u) {
    e.out.push_back(uint8_t(e.held + carry));
    for (; e.held_ff != 0; --e.held_ff) e.out.push_back(uint8_t(0xff + carry));
    e.held = uint8_t(e.low >> 24);
  } else {
    ++e.held_ff;
  }
  e.low = (e.low & 0x00ffffffu) << 8;
}

void encode_bit(range_encoder &e, uint16_t *p, uint32_t bit) {
  const uint32_t bound = (e.range >> kProbBits) * *p;
  if (bit == 0) {
    e.range = bound;
    *p = uint16_t(*p + (((1u << kProbBits) - *p) >> kMoveBits));
  } else {
    e.low += bound;
    e.range -= bound;
    *p = uint16_t(*p - (*p >> kMoveBits));
  }
  while (e.range < kRangeTop) {
    e.range <<= 8;
    shift_low(e);
  }
}

void encode_tree(range_encoder &e, uint16_t *probs, uint32_t bits, uint32_t value) {
  uint32_t m = 1;
  for (uint32_t i = bits; i-- > 0;) {
    const uint32_t bit = (value >> i) & 1;
    encode_bit(e, probs + m, bit);
    m = (m << 1) | bit;
  }
}

}  // namespace

bytes lzma2_chunk(const std::vector<lzma_symbol> &symbols, uint32_t final_code) {
  model m;
  uint16_t *probs = reinterpret_cast<uint16_t *>(&m);
  for (size_t i = 0; i < sizeof(m) / sizeof(uint16_t); ++i) probs[i] = kProbInit;
  range_encoder e;
  uint32_t state = 0;
  size_t unpacked = 0;
  for (const auto &sym : symbols) {
    switch (sym.kind) {
      case lzma_symbol::literal:
        if (state >= kLiteralStates) return {};
        encode_bit(e, &m.is_match[state], 0);
        encode_tree(e, m.literal, 8, sym.byte);
        state = state < 4 ? 0 : state - 3;
        unpacked += 1;
        break;
      case lzma_symbol::match: {
        const uint32_t len = sym.length - kMatchLenMin;
        if (sym.distance < 1 || sym.distance > kDirectDistances || len >= kLenLowSymbols)
          return {};
        encode_bit(e, &m.is_match[state], 1);
        encode_bit(e, &m.is_rep[state], 0);
        encode_bit(e, &m.len_choice, 0);
        encode_tree(e, m.len_low, 3, len);
        encode_tree(e, m.dist_slot[len < kDistStates ? len : kDistStates - 1], kDistSlotBits,
                    sym.distance - 1);
        state = state < kLiteralStates ? 7 : 10;
        unpacked += sym.length;
        break;
      }
      case lzma_symbol::short_rep:
        encode_bit(e, &m.is_match[state], 1);
        encode_bit(e, &m.is_rep[state], 1);
        encode_bit(e, &m.is_rep0[state], 0);
        encode_bit(e, &m.is_rep0_long[state], 0);
        state = state < kLiteralStates ? 9 : 11;
        unpacked += 1;
        break;
    }
  }
  e.low += final_code;
  for (uint32_t i = 0; i < kFlushBytes; ++i) shift_low(e);

  const size_t packed = e.out.size();
  bytes chunk = {uint8_t(kControlLzmaDictReset | ((unpacked - 1) >> 16)),
                 uint8_t((unpacked - 1) >> 8), uint8_t(unpacked - 1), uint8_t((packed - 1) >> 8),
                 uint8_t(packed - 1), kPropsNoContext};
  chunk.insert(chunk.end(), e.out.begin(), e.out.end());
  return chunk;
}

}  // namespace xz_test
