// Event records of the TCG 1.2 and crypto-agile formats, built byte by
// byte for the measured-boot tests.
#pragma once

#include <stdint.h>

#include <vector>

// Builds event records as byte vectors, so that tests control each field and can later patch
// single bytes at known offsets. The put helpers append integers low byte first and patterned
// filler; pcr_event, spec_id_event and agile_event assemble whole events from them, and append
// joins events into a log. A digest_algorithm pairs the id written into an event with its digest
// length, and the same list feeds both the Spec ID event and the agile events that must match it.
struct digest_algorithm {
  uint16_t id;
  uint16_t digest_bytes;
};

inline constexpr digest_algorithm sha1 = {0x0004, 20};
inline constexpr digest_algorithm sha256 = {0x000b, 32};
inline constexpr digest_algorithm sha384 = {0x000c, 48};

inline void put16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

inline void put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Writes seed, seed + 1 and so on, wrapping after 0xff; the bytes are filler, not real digests.
inline void put_data(std::vector<uint8_t>& out, uint32_t bytes, uint8_t seed) {
  for (uint32_t i = 0; i < bytes; i++) out.push_back(static_cast<uint8_t>(seed + i));
}

// TCG_PCR_EVENT with a 20-byte digest.
inline std::vector<uint8_t> pcr_event(uint32_t pcr, uint32_t type, uint32_t data_bytes, uint8_t seed = 0x40) {
  // The size is 32 + data_bytes: 4 + 4 + 20 + 4 before the data. With 10 data bytes that makes 42.
  std::vector<uint8_t> out;
  put32(out, pcr);
  put32(out, type);
  put_data(out, 20, seed);
  put32(out, data_bytes);
  put_data(out, data_bytes, seed);
  return out;
}

// The Spec ID event that opens a crypto-agile log.
inline std::vector<uint8_t> spec_id_event(const std::vector<digest_algorithm>& algorithms) {
  std::vector<uint8_t> data;
  // Fifteen characters and the closing zero fill the array exactly, and all 16 bytes are written.
  const char signature[16] = "Spec ID Event03";
  data.insert(data.end(), signature, signature + 16);
  put32(data, 0);     // platformClass
  data.push_back(0);  // specVersionMinor
  data.push_back(2);  // specVersionMajor
  data.push_back(0);  // specErrata
  data.push_back(1);  // uintnSize
  // Lands at offset 56 of the finished event: 32 bytes of header, then 16 + 4 + 4 of data.
  put32(data, static_cast<uint32_t>(algorithms.size()));
  for (const digest_algorithm& a : algorithms) {
    put16(data, a.id);
    put16(data, a.digest_bytes);
  }
  data.push_back(0);  // vendorInfoSize

  std::vector<uint8_t> out;
  put32(out, 0);
  put32(out, 3);  // EV_NO_ACTION
  out.insert(out.end(), 20, 0);
  // The data is built first because its size precedes it. Two algorithms give 28 + 8 + 1 = 37
  // bytes, so the event has 69.
  put32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// TCG_PCR_EVENT2 with one digest per algorithm, in the order given.
inline std::vector<uint8_t> agile_event(uint32_t pcr, uint32_t type, const std::vector<digest_algorithm>& digests,
                                        uint32_t data_bytes, uint8_t seed = 0x60) {
  // The size is 12, plus 2 and the digest length per algorithm, plus 4 and the data. SHA-1 and
  // SHA-256 with 10 data bytes give 12 + 22 + 34 + 4 + 10 = 82.
  std::vector<uint8_t> out;
  put32(out, pcr);
  put32(out, type);
  put32(out, static_cast<uint32_t>(digests.size()));
  for (const digest_algorithm& a : digests) {
    put16(out, a.id);
    put_data(out, a.digest_bytes, seed);
  }
  put32(out, data_bytes);
  put_data(out, data_bytes, seed);
  return out;
}

inline void append(std::vector<uint8_t>& log, const std::vector<uint8_t>& event) {
  log.insert(log.end(), event.begin(), event.end());
}
