// CRC-32 (reflected, polynomial 0xedb88320) over the environment's lookup table.
//
// Only the 256-entry table exists, so a long buffer is split into four lanes
// whose table chains run interleaved; the lane CRCs are then joined with
// polynomial arithmetic (CRC(A||B) = CRC(A) * x^(8|B|) + CRC(B), mod P).
// The lanes read a word at a time and fold it into the CRC whole: four table
// steps then need no byte load and no exclusive-or of their own.
#include "xz/decoder_internal.h"

namespace {

constexpr uint32_t kCrc32Polynomial = 0xedb88320u;
constexpr uint32_t kPolyOne = 0x80000000u;  // x^0 in the reflected representation
constexpr uint32_t kPolyXPow8 = kPolyOne >> 8;
constexpr size_t kLanes = 4;
constexpr size_t kLaneMin = 1024;  // below this the join costs more than it saves

// a * b mod P, both reflected.
uint32_t poly_mul(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = kPolyOne; m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = (b & 1) ? (b >> 1) ^ kCrc32Polynomial : b >> 1;
  }
  return product;
}

// x^(8 * bytes) mod P.
uint32_t poly_shift_bytes(size_t bytes) {
  uint32_t result = kPolyOne;
  uint32_t square = kPolyXPow8;
  while (bytes != 0) {
    if (bytes & 1) result = poly_mul(square, result);
    square = poly_mul(square, square);
    bytes >>= 1;
  }
  return result;
}

inline uint32_t crc_step(const uint32_t* table, uint32_t c, uint8_t byte) {
  return table[(c ^ byte) & 0xff] ^ (c >> 8);
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a word's first byte is its low byte");
constexpr size_t kWordSize = 4;

// Four bytes at p, a word-aligned address.  Forced inline: -Os would call it.
inline __attribute__((always_inline)) uint32_t crc_word(const uint32_t* table, uint32_t c, const uint8_t* p) {
  uint32_t word;
  __builtin_memcpy(&word, __builtin_assume_aligned(p, kWordSize), kWordSize);
  c ^= word;
  c = table[c & 0xff] ^ (c >> 8);
  c = table[c & 0xff] ^ (c >> 8);
  c = table[c & 0xff] ^ (c >> 8);
  return table[c & 0xff] ^ (c >> 8);
}

}  // namespace

extern "C" void xz_crc32_init(void) {
  uint32_t* table = xz_crc32_table();
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ ((c & 1) ? kCrc32Polynomial : 0);
    table[i] = c;
  }
}

namespace xz {

uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t size) {
  const uint32_t* table = xz_crc32_table();
  uint32_t c = ~crc;
  // Up to three bytes bring a long buffer to a word boundary for the lanes.
  if (size / kLanes >= kLaneMin) {
    for (; (uintptr_t(data) & (kWordSize - 1)) != 0; ++data, --size) c = crc_step(table, c, *data);
  }
  const size_t lane = (size / kLanes) & ~(kWordSize - 1);  // whole words
  if (lane >= kLaneMin) {
    const uint8_t *p0 = data, *p1 = data + lane, *p2 = data + 2 * lane, *p3 = data + 3 * lane;
    uint32_t c1 = 0, c2 = 0, c3 = 0;
    for (size_t i = 0; i < lane; i += kWordSize) {
      c = crc_word(table, c, p0 + i);
      c1 = crc_word(table, c1, p1 + i);
      c2 = crc_word(table, c2, p2 + i);
      c3 = crc_word(table, c3, p3 + i);
    }
    const uint32_t shift = poly_shift_bytes(lane);
    c = poly_mul(c, shift) ^ c1;
    c = poly_mul(c, shift) ^ c2;
    c = poly_mul(c, shift) ^ c3;
    data += kLanes * lane;
    size -= kLanes * lane;
  }
  for (size_t i = 0; i < size; ++i) c = crc_step(table, c, data[i]);
  return ~c;
}

}  // namespace xz
