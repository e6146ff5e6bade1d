// LZMA2 chunk parser and LZMA decoder for single-call mode.
//
// The output buffer is the dictionary, so a match is a plain copy from
// earlier output; distances are checked against the bytes written since the
// last dictionary reset and lengths against the chunk's uncompressed size,
// which itself was checked against the output limit before decoding.
#include "xz/decoder_internal.h"

namespace xz {

namespace {

constexpr uint32_t kRangeTop = 1u << 24;
constexpr uint32_t kProbBits = 11;
constexpr uint32_t kProbOne = 1u << kProbBits;
constexpr uint32_t kProbInit = kProbOne / 2;
constexpr uint32_t kMoveBits = 5;
constexpr uint32_t kRangeInitBytes = 5;

constexpr uint32_t kLiteralStates = 7;  // states below this follow a literal
constexpr uint32_t kMatchLenMin = 2;
constexpr uint32_t kLenLowBits = 3;
constexpr uint32_t kLenMidBits = 3;
constexpr uint32_t kLenHighBits = 8;
constexpr uint32_t kDistSlotBits = 6;
constexpr uint32_t kDistModelStart = 4;

// LZMA2 control bytes.
constexpr uint8_t kControlEnd = 0x00;
constexpr uint8_t kControlCopyDictReset = 0x01;
constexpr uint8_t kControlCopy = 0x02;
constexpr uint8_t kControlLzma = 0x80;
constexpr uint8_t kControlStateReset = 0xa0;
constexpr uint8_t kControlNewProps = 0xc0;
constexpr uint8_t kControlDictReset = 0xe0;
constexpr uint8_t kControlSizeHighMask = 0x1f;

constexpr uint32_t kPropsMax = (4 * 5 + 4) * 9 + 8;
constexpr uint32_t kLcLpMax = 4;

// Range decoder over one chunk's compressed bytes.  The symbol loop reads
// without a bounds test: while it runs on the chunk itself at least
// kSymbolInputMax bytes are left, and the chunk's last bytes are decoded from
// a zero-padded copy (decode_lzma_chunk), so reading past the chunk feeds
// zeros and shows as a position beyond its end.
struct range_decoder {
  uint32_t range;
  uint32_t code;
  const uint8_t* in;
};

inline __attribute__((always_inline)) void rc_normalize(range_decoder& rc) {
  if (rc.range < kRangeTop) {
    rc.range <<= 8;
    rc.code = (rc.code << 8) | *rc.in++;
  }
}

inline __attribute__((always_inline)) uint32_t rc_bit(range_decoder& rc, prob* p) {
  rc_normalize(rc);
  uint32_t pv = *p;
  uint32_t bound = (rc.range >> kProbBits) * pv;
  if (rc.code < bound) {
    rc.range = bound;
    *p = prob(pv + ((kProbOne - pv) >> kMoveBits));
    return 0;
  }
  rc.range -= bound;
  rc.code -= bound;
  *p = prob(pv - (pv >> kMoveBits));
  return 1;
}

// The bit loops below are unrolled and the decoders forced inline: at -Os
// GCC keeps each as a counted loop (or, for the reverse and direct decoders,
// an out-of-line call per distance), which costs more per bit than the bit.
template <uint32_t Bits>
inline __attribute__((always_inline)) uint32_t rc_tree(range_decoder& rc, prob* probs) {
  uint32_t m = 1;
#pragma GCC unroll 8
  for (uint32_t i = 0; i < Bits; ++i) m = (m << 1) | rc_bit(rc, probs + m);
  return m - (1u << Bits);
}

// `bits` >= 1.
inline __attribute__((always_inline)) uint32_t rc_reverse(range_decoder& rc, prob* probs, uint32_t bits) {
  uint32_t m = 1;
  uint32_t symbol = 0;
  uint32_t weight = 1;
  do {
    uint32_t bit = rc_bit(rc, probs + m);
    m = (m << 1) | bit;
    symbol |= bit ? weight : 0;
    weight <<= 1;
  } while (--bits != 0);
  return symbol;
}

// `bits` >= 1; counting down saves the loop a register and a compare.
inline __attribute__((always_inline)) uint32_t rc_direct(range_decoder& rc, uint32_t bits) {
  uint32_t result = 0;
  do {
    rc_normalize(rc);
    rc.range >>= 1;
    rc.code -= rc.range;
    uint32_t mask = 0u - (rc.code >> 31);  // all ones when the bit is 0
    rc.code += rc.range & mask;
    result = (result << 1) + (mask + 1);
  } while (--bits != 0);
  return result;
}

inline __attribute__((always_inline)) uint32_t decode_len(range_decoder& rc, len_probs& l, uint32_t pos_state) {
  if (rc_bit(rc, &l.choice) == 0) return rc_tree<kLenLowBits>(rc, l.low[pos_state]);
  if (rc_bit(rc, &l.choice2) == 0) return kLenLowSymbols + rc_tree<kLenMidBits>(rc, l.mid[pos_state]);
  return kLenLowSymbols + kLenMidSymbols + rc_tree<kLenHighBits>(rc, l.high);
}

void reset_state(lzma2_state* s) {
  s->state = 0;
  s->rep0 = s->rep1 = s->rep2 = s->rep3 = 0;
  prob* p = reinterpret_cast<prob*>(&s->probs);
  const size_t count = sizeof(s->probs) / sizeof(prob);
  for (size_t i = 0; i < count; ++i) p[i] = prob(kProbInit);
}

bool set_props(lzma2_state* s, uint32_t props) {
  // props = (pb * 5 + lp) * 9 + lc, split without a division routine.
  if (props > kPropsMax) return false;
  uint32_t pb = 0;
  while (props >= 45) {
    props -= 45;
    ++pb;
  }
  uint32_t lp = 0;
  while (props >= 9) {
    props -= 9;
    ++lp;
  }
  uint32_t lc = props;
  if (lc + lp > kLcLpMax) return false;
  s->lc = lc;
  s->lp_mask = (1u << lp) - 1;
  s->pb_mask = (1u << pb) - 1;
  return true;
}

// Registers of the symbol loop, kept together across its two runs per chunk.
struct lzma_regs {
  range_decoder rc;
  uint8_t* dst;
  uint32_t state;
  uint32_t rep0, rep1, rep2, rep3;
};

// Most input bytes one symbol can take: a match with the longest length
// and distance codes normalizes at most once per bit, 48 bits in all.
constexpr ptrdiff_t kSymbolInputMax = 64;

// Decodes symbols until dst_end, or until a symbol would start beyond
// in_limit.  XZ_OK or XZ_DATA_ERROR.  Kept out of line: its two calls per
// chunk would otherwise each get a copy of the whole loop.
__attribute__((noinline)) xz_ret decode_symbols(lzma2_state* s, lzma_regs& r, uint8_t* const dict,
                                                uint8_t* const dst_end, const uint8_t* const in_limit) {
  lzma_probs& p = s->probs;
  // Copies, not references: every output byte written could alias r.
  range_decoder rc = r.rc;
  uint8_t* dst = r.dst;
  uint32_t state = r.state;
  uint32_t rep0 = r.rep0, rep1 = r.rep1, rep2 = r.rep2, rep3 = r.rep3;
  const uint32_t lc = s->lc, lp_mask = s->lp_mask, pb_mask = s->pb_mask;
  xz_ret ret = XZ_OK;

  while (dst < dst_end) {
    if (rc.in > in_limit) break;
    const size_t pos = size_t(dst - dict);
    const uint32_t pos_state = uint32_t(pos) & pb_mask;

    if (rc_bit(rc, &p.is_match[state][pos_state]) == 0) {
      uint32_t prev = pos != 0 ? dst[-1] : 0;
      prob* lit = p.literal[(((uint32_t(pos) & lp_mask) << lc) + (prev >> (8 - lc)))];
      uint32_t symbol = 1;
      if (state < kLiteralStates) {
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) symbol = (symbol << 1) | rc_bit(rc, lit + symbol);
        state = state < 4 ? 0 : state - 3;
      } else {
        if (rep0 >= pos) {
          ret = XZ_DATA_ERROR;
          break;
        }
        uint32_t match_byte = dst[-ptrdiff_t(rep0) - 1];
        uint32_t offs = 0x100;
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
          match_byte <<= 1;
          uint32_t match_bit = match_byte & offs;
          uint32_t bit = rc_bit(rc, lit + offs + match_bit + symbol);
          symbol = (symbol << 1) | bit;
          offs &= bit ? match_bit : ~match_bit;
        }
        state = state < 10 ? state - 3 : state - 6;
      }
      *dst++ = uint8_t(symbol);
      continue;
    }

    uint32_t len;
    if (rc_bit(rc, &p.is_rep[state]) == 0) {
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      len = decode_len(rc, p.match_len, pos_state);
      state = state < kLiteralStates ? 7 : 10;
      uint32_t dist_state = len < kDistStates - 1 ? len : kDistStates - 1;
      uint32_t slot = rc_tree<kDistSlotBits>(rc, p.dist_slot[dist_state]);
      if (slot < kDistModelStart) {
        rep0 = slot;
      } else {
        uint32_t direct = (slot >> 1) - 1;
        rep0 = (2 | (slot & 1)) << direct;
        if (slot < kDistModelEnd) {
          rep0 += rc_reverse(rc, p.dist_special + rep0 - slot, direct);
        } else {
          rep0 += rc_direct(rc, direct - kAlignBits) << kAlignBits;
          rep0 += rc_reverse(rc, p.dist_align, kAlignBits);
        }
      }
    } else {
      if (rc_bit(rc, &p.is_rep0[state]) == 0) {
        if (rc_bit(rc, &p.is_rep0_long[state][pos_state]) == 0) {
          state = state < kLiteralStates ? 9 : 11;
          if (rep0 >= pos) {
            ret = XZ_DATA_ERROR;
            break;
          }
          *dst = dst[-ptrdiff_t(rep0) - 1];
          ++dst;
          continue;
        }
      } else {
        uint32_t dist;
        if (rc_bit(rc, &p.is_rep1[state]) == 0) {
          dist = rep1;
        } else {
          if (rc_bit(rc, &p.is_rep2[state]) == 0) {
            dist = rep2;
          } else {
            dist = rep3;
            rep3 = rep2;
          }
          rep2 = rep1;
        }
        rep1 = rep0;
        rep0 = dist;
      }
      len = decode_len(rc, p.rep_len, pos_state);
      state = state < kLiteralStates ? 8 : 11;
    }

    // A distance of 2^32 is the end-of-payload marker, never valid in LZMA2;
    // it fails here like any distance reaching before the dictionary.
    len += kMatchLenMin;
    if (rep0 >= pos || len > size_t(dst_end - dst)) {
      ret = XZ_DATA_ERROR;
      break;
    }
    // A plain byte loop: the image's memcpy copies bytes too, and wider
    // copies through it cost a call for every few bytes of a short match.
    const uint8_t* src = dst - ptrdiff_t(rep0) - 1;
    uint8_t* const stop = dst + len;
    do *dst++ = *src++;
    while (dst < stop);
  }

  r.rc = rc;
  r.dst = dst;
  r.state = state;
  r.rep0 = rep0;
  r.rep1 = rep1;
  r.rep2 = rep2;
  r.rep3 = rep3;
  return ret;
}

// Decodes one LZMA chunk: exactly `dst_end - out->buf - out->pos` bytes from
// exactly `in_end - in` bytes.
xz_ret decode_lzma_chunk(lzma2_state* s, const uint8_t* in, const uint8_t* in_end, lzma2_output* out,
                         uint8_t* const dst_end) {
  if (in_end - in < ptrdiff_t(kRangeInitBytes) || in[0] != 0) return XZ_DATA_ERROR;
  lzma_regs r;
  r.rc.range = 0xffffffffu;
  r.rc.code = (uint32_t(in[1]) << 24) | (uint32_t(in[2]) << 16) | (uint32_t(in[3]) << 8) | in[4];
  r.rc.in = in + kRangeInitBytes;
  r.dst = out->buf + out->pos;
  r.state = s->state;
  r.rep0 = s->rep0;
  r.rep1 = s->rep1;
  r.rep2 = s->rep2;
  r.rep3 = s->rep3;
  uint8_t* const dict = out->buf + out->dict_start;

  xz_ret ret = XZ_OK;
  if (in_end - in > kSymbolInputMax) ret = decode_symbols(s, r, dict, dst_end, in_end - kSymbolInputMax);
  // The last bytes of the chunk, from a copy with room for the longest
  // symbol behind it: a symbol reaching past the chunk reads zeros there
  // and leaves the position beyond the copy's end.
  uint8_t tail[2 * kSymbolInputMax] = {};
  const uint8_t* end = in_end;
  if (ret == XZ_OK && in_end - r.rc.in <= kSymbolInputMax) {
    const size_t left = size_t(in_end - r.rc.in);
    for (size_t i = 0; i < left; ++i) tail[i] = r.rc.in[i];
    r.rc.in = tail;
    end = tail + left;
    ret = decode_symbols(s, r, dict, dst_end, end);
  }
  if (ret == XZ_OK) {
    rc_normalize(r.rc);
    if (r.rc.in != end || r.rc.code != 0) ret = XZ_DATA_ERROR;
  }
  if (ret != XZ_OK) return ret;
  s->state = r.state;
  s->rep0 = r.rep0;
  s->rep1 = r.rep1;
  s->rep2 = r.rep2;
  s->rep3 = r.rep3;
  out->pos = size_t(r.dst - out->buf);
  return XZ_OK;
}

}  // namespace

void lzma2_begin(lzma2_state* s) {
  s->need_dict_reset = true;
  s->need_props = true;
}

xz_ret lzma2_decode(lzma2_state* s, const uint8_t* in, size_t* in_pos, size_t in_size, lzma2_output* out) {
  size_t ip = *in_pos;
  for (;;) {
    if (ip >= in_size) return XZ_DATA_ERROR;
    const uint8_t control = in[ip++];
    if (control == kControlEnd) break;

    if (control >= kControlDictReset || control == kControlCopyDictReset) {
      s->need_dict_reset = false;
      s->need_props = true;
      out->dict_start = out->pos;
    } else if (s->need_dict_reset) {
      return XZ_DATA_ERROR;
    }

    if (control < kControlLzma) {
      if (control > kControlCopy) return XZ_DATA_ERROR;
      if (in_size - ip < 2) return XZ_DATA_ERROR;
      size_t size = ((size_t(in[ip]) << 8) | in[ip + 1]) + 1;
      ip += 2;
      if (in_size - ip < size) return XZ_DATA_ERROR;
      if (out->limit - out->pos < size) return out->over_limit;
      __builtin_memcpy(out->buf + out->pos, in + ip, size);
      ip += size;
      out->pos += size;
      continue;
    }

    const size_t header = control >= kControlNewProps ? 5 : 4;
    if (in_size - ip < header) return XZ_DATA_ERROR;
    size_t unpacked = ((size_t(control & kControlSizeHighMask) << 16) | (size_t(in[ip]) << 8) | in[ip + 1]) + 1;
    size_t packed = ((size_t(in[ip + 2]) << 8) | in[ip + 3]) + 1;
    if (control >= kControlNewProps) {
      if (!set_props(s, in[ip + 4])) return XZ_DATA_ERROR;
      s->need_props = false;
    } else if (s->need_props) {
      return XZ_DATA_ERROR;
    }
    ip += header;
    if (control >= kControlStateReset) reset_state(s);
    if (in_size - ip < packed) return XZ_DATA_ERROR;
    if (out->limit - out->pos < unpacked) return out->over_limit;
    xz_ret ret = decode_lzma_chunk(s, in + ip, in + ip + packed, out, out->buf + out->pos + unpacked);
    if (ret != XZ_OK) return ret;
    ip += packed;
  }
  *in_pos = ip;
  return XZ_STREAM_END;
}

}  // namespace xz
