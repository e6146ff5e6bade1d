// CRC-32 of the probe's own image, bitwise per byte through a table built
// on first use (in BSS, so the image holds no precomputed data to check).
#include "probe.h"

namespace {
constexpr uint32_t crc32_polynomial = 0xedb88320u;
uint32_t crc_table[256];
bool crc_table_ready;

void build_table() {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ crc32_polynomial : c >> 1;
    crc_table[n] = c;
  }
  crc_table_ready = true;
}
}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, uint32_t length) {
  if (!crc_table_ready) build_table();
  crc = ~crc;
  for (uint32_t i = 0; i < length; ++i) crc = crc_table[(crc ^ bytes[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}
