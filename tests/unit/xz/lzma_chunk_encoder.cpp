#include "lzma_chunk_encoder.h"

namespace xz_test {

namespace {

constexpr uint32_t kRangeTop = 1u << 24;
constexpr uint32_t kProbBits = 11;
constexpr uint16_t kProbInit = 1u << (kProbBits - 1);
constexpr uint32_t kMoveBits = 5;
constexpr uint32_t kFlushBytes = 5;
constexpr uint32_t kRangeInitBytes = 5;  // what the decoder reads before the first symbol
constexpr uint32_t kStates = 12;
constexpr uint32_t kLiteralStates = 7;
constexpr uint32_t kLiteralBits = 8;
constexpr uint32_t kLiteralCoderSize = 0x300;
constexpr uint32_t kMatchLenMin = 2;
constexpr uint32_t kMatchLenMax = 273;
constexpr uint32_t kLenLowBits = 3;
constexpr uint32_t kLenMidBits = 3;
constexpr uint32_t kLenHighBits = 8;
constexpr uint32_t kLenLowSymbols = 1u << kLenLowBits;
constexpr uint32_t kLenMidSymbols = 1u << kLenMidBits;
constexpr uint32_t kDistStates = 4;
constexpr uint32_t kDistSlotBits = 6;
constexpr uint32_t kDistModelStart = 4;  // distance slots below this are the distance itself
constexpr uint32_t kDistModelEnd = 14;   // from here on direct bits and the align bits
constexpr uint32_t kFullDistances = 1u << (kDistModelEnd >> 1);
constexpr uint32_t kAlignBits = 4;
constexpr uint8_t kControlLzmaDictReset = 0xe0;
constexpr uint8_t kPropsNoContext = 0x00;  // lc = lp = pb = 0

struct len_model {
  uint16_t choice;
  uint16_t choice2;
  uint16_t low[kLenLowSymbols];
  uint16_t mid[kLenMidSymbols];
  uint16_t high[1u << kLenHighBits];
};

// The probabilities the decoder uses for these symbols; with pb = 0 there
// is one position state, with lc = lp = 0 one literal coder.
struct model {
  uint16_t is_match[kStates];
  uint16_t is_rep[kStates];
  uint16_t is_rep0[kStates];
  uint16_t is_rep0_long[kStates];
  uint16_t literal[kLiteralCoderSize];
  len_model match_len;
  uint16_t dist_slot[kDistStates][1u << kDistSlotBits];
  uint16_t dist_special[kFullDistances - kDistModelEnd + 1];
  uint16_t dist_align[1u << kAlignBits];
};

// low carries one bit above 32 for a carry; `held` is the last byte shifted
// out, kept back with `held_ff` 0xff bytes behind it until no carry can
// reach them any more.  The first held byte is the chunk's leading zero.
// The decoder normalizes before a bit where the encoder does after one, so
// a byte shifted after a symbol's last bit is read by the next symbol.
struct range_encoder {
  uint64_t low = 0;
  uint32_t range = 0xffffffffu;
  uint8_t held = 0;
  size_t held_ff = 0;
  size_t shifts = 0;
  bool shifted_after_last_bit = false;
  bytes out;
};

void shift_low(range_encoder& e) {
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

void normalize(range_encoder& e) {
  e.shifted_after_last_bit = false;
  while (e.range < kRangeTop) {
    e.range <<= 8;
    shift_low(e);
    ++e.shifts;
    e.shifted_after_last_bit = true;
  }
}

// Offset of the decoder in the compressed bytes before its next bit.
size_t decoder_input(const range_encoder& e) { return kRangeInitBytes + e.shifts - (e.shifted_after_last_bit ? 1 : 0); }

void encode_bit(range_encoder& e, uint16_t* p, uint32_t bit) {
  const uint32_t bound = (e.range >> kProbBits) * *p;
  if (bit == 0) {
    e.range = bound;
    *p = uint16_t(*p + (((1u << kProbBits) - *p) >> kMoveBits));
  } else {
    e.low += bound;
    e.range -= bound;
    *p = uint16_t(*p - (*p >> kMoveBits));
  }
  normalize(e);
}

void encode_tree(range_encoder& e, uint16_t* probs, uint32_t bits, uint32_t value) {
  uint32_t m = 1;
  for (uint32_t i = bits; i-- > 0;) {
    const uint32_t bit = (value >> i) & 1;
    encode_bit(e, probs + m, bit);
    m = (m << 1) | bit;
  }
}

// Lowest bit first, as the distance's low bits are coded.
void encode_reverse(range_encoder& e, uint16_t* probs, uint32_t bits, uint32_t value) {
  uint32_t m = 1;
  for (uint32_t i = 0; i < bits; ++i) {
    const uint32_t bit = (value >> i) & 1;
    encode_bit(e, probs + m, bit);
    m = (m << 1) | bit;
  }
}

// Bits at probability one half, without a model.
void encode_direct(range_encoder& e, uint32_t bits, uint32_t value) {
  for (uint32_t i = bits; i-- > 0;) {
    e.range >>= 1;
    if ((value >> i) & 1) e.low += e.range;
    normalize(e);
  }
}

// After a match the literal is coded against the byte at rep0 until the
// first bit where they differ.
void encode_matched_literal(range_encoder& e, uint16_t* probs, uint8_t byte, uint32_t match_byte) {
  uint32_t symbol = 1;
  uint32_t offs = 0x100;
  for (uint32_t i = kLiteralBits; i-- > 0;) {
    match_byte <<= 1;
    const uint32_t match_bit = match_byte & offs;
    const uint32_t bit = (byte >> i) & 1;
    encode_bit(e, probs + offs + match_bit + symbol, bit);
    symbol = (symbol << 1) | bit;
    offs &= bit ? match_bit : ~match_bit;
  }
}

void encode_length(range_encoder& e, len_model& l, uint32_t len) {
  if (len < kLenLowSymbols) {
    encode_bit(e, &l.choice, 0);
    encode_tree(e, l.low, kLenLowBits, len);
  } else if (len < kLenLowSymbols + kLenMidSymbols) {
    encode_bit(e, &l.choice, 1);
    encode_bit(e, &l.choice2, 0);
    encode_tree(e, l.mid, kLenMidBits, len - kLenLowSymbols);
  } else {
    encode_bit(e, &l.choice, 1);
    encode_bit(e, &l.choice2, 1);
    encode_tree(e, l.high, kLenHighBits, len - kLenLowSymbols - kLenMidSymbols);
  }
}

// rep0 is the distance less one: a slot of its two top bits, then the bits below.
void encode_distance(range_encoder& e, model& m, uint32_t len, uint32_t rep0) {
  uint32_t slot = rep0;
  if (rep0 >= kDistModelStart) {
    const uint32_t top = 31 - uint32_t(__builtin_clz(rep0));
    slot = 2 * top + ((rep0 >> (top - 1)) & 1);
  }
  encode_tree(e, m.dist_slot[len < kDistStates ? len : kDistStates - 1], kDistSlotBits, slot);
  if (slot < kDistModelStart) return;
  const uint32_t direct = (slot >> 1) - 1;
  const uint32_t base = (2 | (slot & 1)) << direct;
  const uint32_t low_bits = rep0 - base;
  if (slot < kDistModelEnd) {
    encode_reverse(e, m.dist_special + base - slot, direct, low_bits);
  } else {
    encode_direct(e, direct - kAlignBits, low_bits >> kAlignBits);
    encode_reverse(e, m.dist_align, kAlignBits, low_bits & ((1u << kAlignBits) - 1));
  }
}

// The output so far, for the byte a literal after a match is coded
// against; bytes named before the output start read as zero.
uint8_t byte_back(const bytes& out, uint64_t distance) {
  return distance <= out.size() ? out[out.size() - distance] : 0;
}

}  // namespace

bytes lzma2_chunk(const std::vector<lzma_symbol>& symbols, uint32_t final_code, std::vector<size_t>* symbol_input) {
  model m;
  uint16_t* probs = reinterpret_cast<uint16_t*>(&m);
  for (size_t i = 0; i < sizeof(m) / sizeof(uint16_t); ++i) probs[i] = kProbInit;
  range_encoder e;
  uint32_t state = 0;
  uint32_t rep0 = 0;
  bytes out;
  if (symbol_input != nullptr) symbol_input->clear();
  for (const auto& sym : symbols) {
    if (symbol_input != nullptr) symbol_input->push_back(decoder_input(e));
    switch (sym.kind) {
      case lzma_symbol::literal:
        encode_bit(e, &m.is_match[state], 0);
        if (state < kLiteralStates)
          encode_tree(e, m.literal, kLiteralBits, sym.byte);
        else
          encode_matched_literal(e, m.literal, sym.byte, byte_back(out, uint64_t(rep0) + 1));
        state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
        out.push_back(sym.byte);
        break;
      case lzma_symbol::match: {
        if (sym.distance < 1 || sym.length < kMatchLenMin || sym.length > kMatchLenMax) return {};
        const uint32_t len = sym.length - kMatchLenMin;
        encode_bit(e, &m.is_match[state], 1);
        encode_bit(e, &m.is_rep[state], 0);
        encode_length(e, m.match_len, len);
        rep0 = sym.distance - 1;
        encode_distance(e, m, len, rep0);
        state = state < kLiteralStates ? 7 : 10;
        for (uint32_t i = 0; i < sym.length; ++i) out.push_back(byte_back(out, sym.distance));
        break;
      }
      case lzma_symbol::short_rep:
        encode_bit(e, &m.is_match[state], 1);
        encode_bit(e, &m.is_rep[state], 1);
        encode_bit(e, &m.is_rep0[state], 0);
        encode_bit(e, &m.is_rep0_long[state], 0);
        state = state < kLiteralStates ? 9 : 11;
        out.push_back(byte_back(out, uint64_t(rep0) + 1));
        break;
    }
  }
  if (symbol_input != nullptr) symbol_input->push_back(decoder_input(e));
  e.low += final_code;
  for (uint32_t i = 0; i < kFlushBytes; ++i) shift_low(e);

  const size_t unpacked = out.size();
  const size_t packed = e.out.size();
  bytes chunk = {uint8_t(kControlLzmaDictReset | ((unpacked - 1) >> 16)),
                 uint8_t((unpacked - 1) >> 8),
                 uint8_t(unpacked - 1),
                 uint8_t((packed - 1) >> 8),
                 uint8_t(packed - 1),
                 kPropsNoContext};
  chunk.insert(chunk.end(), e.out.begin(), e.out.end());
  return chunk;
}

}  // namespace xz_test
