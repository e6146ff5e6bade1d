// Building the report line in a fixed buffer.
#include "probe.h"

namespace {
// Appends text, numbers and quoted bytes to the caller's report_line. All the helpers write
// through put_char, the one place that checks the capacity, so an overlong line is cut, stays
// NUL-terminated and has truncated set.
constexpr char hex_digits[] = "0123456789abcdef";
}  // namespace

void put_char(report_line& line, char c) {
  // One byte is kept for the NUL: with capacity 8 the seventh character lands at index 6, and the
  // eighth is dropped.
  if (line.used + 1 >= line.capacity) {
    line.truncated = true;
    return;
  }
  line.text[line.used++] = c;
  line.text[line.used] = 0;
}

void put_text(report_line& line, const char* text) {
  while (*text) put_char(line, *text++);
}

void put_hex(report_line& line, uint64_t value) {
  put_text(line, "0x");
  // Leading zeros are skipped, but the last digit stays: 0 prints as "0x0", 0x8000 as "0x8000".
  int shift = 60;
  while (shift > 0 && ((value >> shift) & 0xf) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) put_char(line, hex_digits[(value >> shift) & 0xf]);
}

void put_hex_byte(report_line& line, uint8_t value) {
  put_char(line, hex_digits[value >> 4]);
  put_char(line, hex_digits[value & 0xf]);
}

void put_decimal(report_line& line, uint32_t value) {
  // No division in a freestanding image: subtract powers of ten.
  static constexpr uint32_t powers[] = {1000000000u, 100000000u, 10000000u, 1000000u, 100000u,
                                        10000u,      1000u,      100u,      10u,      1u};
  bool started = false;
  for (uint32_t power : powers) {
    char digit = '0';
    // For 305 the hundreds count to '3', the tens stay '0' but print because started is set, then
    // '5' follows. Power 1 prints regardless, so 0 gives "0".
    while (value >= power) {
      value -= power;
      ++digit;
    }
    if (digit != '0' || started || power == 1) {
      put_char(line, digit);
      started = true;
    }
  }
}

void put_key(report_line& line, const char* key) {
  if (line.used != 0) put_char(line, ' ');
  put_text(line, key);
  put_char(line, '=');
}

void put_key_hex(report_line& line, const char* key, uint64_t value) {
  put_key(line, key);
  put_hex(line, value);
}

// A quoted string: '"' and '\' escaped, bytes outside printable ASCII as \xNN.
void put_quoted(report_line& line, const uint8_t* bytes, uint32_t length) {
  put_char(line, '"');
  for (uint32_t i = 0; i < length; ++i) {
    uint8_t c = bytes[i];
    if (c == '"' || c == '\\') {
      put_char(line, '\\');
      put_char(line, static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7f) {
      put_char(line, static_cast<char>(c));
    } else {
      put_text(line, "\\x");
      put_hex_byte(line, c);
    }
  }
  put_char(line, '"');
}
