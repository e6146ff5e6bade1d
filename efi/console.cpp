// The stub's console: levelled messages, UTF-8 to UTF-16 pieces, ConOut.
// See include/efi/console.h.

#include "efi/console.h"

#include <stdarg.h>

#include "efi/format.h"
#include "efi/settings.h"
#include "uefi/uefi.h"

namespace {

constexpr char level_marker = 0x01;
constexpr char continuation_mark = 'c';
constexpr char lowest_level_digit = '0';
constexpr char highest_level_digit = '7';
constexpr int32_t no_level = -1;

constexpr char message_prefix[] = "EFI stub: ";
constexpr char truncation_notice[] = "[Message truncated]\n";
constexpr uint32_t message_buffer_size = 256;

// A piece holds at most 127 units and its terminating 0.  It is sent once it
// holds 126 or more, so one character (at most 2 units: "\r\n" or a
// surrogate pair) always fits after a piece that is still open.
constexpr uint32_t piece_buffer_units = 128;
constexpr uint32_t piece_send_units = 126;

constexpr CHAR16 carriage_return = 0x000d;
constexpr uint8_t line_feed = 0x0a;

constexpr uint32_t largest_code_point = 0x10ffff;
constexpr uint32_t surrogate_first = 0xd800;
constexpr uint32_t surrogate_last = 0xdfff;
constexpr uint32_t high_surrogate_base = 0xd800;
constexpr uint32_t low_surrogate_base = 0xdc00;
constexpr uint32_t supplementary_base = 0x10000;

uint32_t leading_ones(uint8_t byte) {
  uint32_t count = 0;
  while (count < 8 && (byte & (0x80u >> count)) != 0) count++;
  return count;
}

bool is_continuation_byte(uint8_t byte) { return byte >= 0x80 && byte <= 0xbf; }

// Decodes the UTF-8 sequence at text.  Returns its length in bytes (2 to
// 4) with the code point, or 0 when the bytes there are not a valid
// shortest-form sequence of a scalar value.  Stops at the first byte that
// is not a continuation byte, so it never reads past the text's NUL.
uint32_t decode_sequence(const uint8_t* text, uint32_t* code_point) {
  uint32_t length = leading_ones(text[0]);
  if (length < 2 || length > 4) return 0;
  uint32_t value = text[0] & (0x7fu >> length);
  for (uint32_t i = 1; i < length; i++) {
    if (!is_continuation_byte(text[i])) return 0;
    value = (value << 6) | (text[i] & 0x3f);
  }
  if (value > largest_code_point) return 0;
  if (value >= surrogate_first && value <= surrogate_last) return 0;
  uint32_t shortest_extra = (value >= 0x80 ? 1u : 0u) + (value >= 0x800 ? 1u : 0u) + (value >= 0x10000 ? 1u : 0u);
  if (length - 1 != shortest_extra) return 0;
  *code_point = value;
  return length;
}

}  // namespace

void console_write_utf16(const CHAR16* text) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = firmware_system_table->ConOut;
  out->OutputString(out, text);  // nothing to do about a console that fails
}

void console_write(const char* text) {
  const uint8_t* cursor = reinterpret_cast<const uint8_t*>(text);
  CHAR16 piece[piece_buffer_units];
  uint32_t units = 0;
  while (*cursor != 0) {
    uint8_t byte = *cursor;
    if (byte == line_feed) piece[units++] = carriage_return;
    uint32_t code_point;
    uint32_t length = decode_sequence(cursor, &code_point);
    if (length == 0) {
      // Not valid UTF-8: the byte shows as the character of the same value.
      piece[units++] = byte;
      cursor++;
    } else if (code_point < supplementary_base) {
      piece[units++] = static_cast<CHAR16>(code_point);
      cursor += length;
    } else {
      uint32_t offset = code_point - supplementary_base;
      piece[units++] = static_cast<CHAR16>(high_surrogate_base + (offset >> 10));
      piece[units++] = static_cast<CHAR16>(low_surrogate_base + (offset & 0x3ff));
      cursor += length;
    }
    if (units >= piece_send_units || *cursor == 0) {
      piece[units] = 0;
      console_write_utf16(piece);
      units = 0;
    }
  }
}

int32_t stub_print(const char* fmt, ...) {
  int32_t level = no_level;
  bool marked = false;
  if (fmt[0] == level_marker) {
    if (fmt[1] >= lowest_level_digit && fmt[1] <= highest_level_digit) {
      level = fmt[1] - lowest_level_digit;
      marked = true;
    } else if (fmt[1] == continuation_mark) {
      marked = true;
    }
  }
  if (level >= print_level_limit) return 0;
  if (level != no_level) console_write(message_prefix);
  const char* body = marked ? fmt + 2 : fmt;

  char message[message_buffer_size];
  va_list args;
  va_start(args, fmt);
  int32_t length = print_to_buffer_va(message, message_buffer_size, body, args);
  va_end(args);

  console_write(message);
  if (static_cast<uint32_t>(length) >= message_buffer_size) {
    console_write(truncation_notice);
    return -1;
  }
  return length;
}
