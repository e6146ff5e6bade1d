// The stub's printf-style formatter.  See include/efi/format.h.

#include "efi/format.h"

#include <stddef.h>

#include "runtime/string_routines.h"

namespace {

constexpr uint32_t flag_left = 1u << 0;
constexpr uint32_t flag_plus = 1u << 1;
constexpr uint32_t flag_space = 1u << 2;
constexpr uint32_t flag_alternate = 1u << 3;
constexpr uint32_t flag_zero = 1u << 4;

enum class length_modifier : uint8_t { none, h, hh, l, ll };

constexpr int32_t no_precision = -1;
constexpr uint32_t no_limit = 0xffffffffu;

// Room for the 22 octal digits of 2^64 - 1, the longest of the integer
// conversions (decimal needs 20, hexadecimal 16).
constexpr uint32_t digit_buffer_size = 22;
constexpr uint32_t decimal_digit_count = 20;

// y / 10 == (y * 0xccd) >> 15 for every y below 16389.
constexpr uint32_t tenth_multiplier = 0xccd;
constexpr uint32_t tenth_shift = 15;
// x / 10000 == (x * 0x346dc5d7) >> 43 for every x below 1128869999.
constexpr uint64_t ten_thousandth_multiplier = 0x346dc5d7u;
constexpr uint32_t ten_thousandth_shift = 43;
constexpr uint32_t ten_thousand = 10000;

// Pointers print with at least this many hexadecimal digits.
constexpr int32_t pointer_digits = 8;

constexpr char null_text[] = "(null)";
constexpr uint32_t null_text_length = sizeof(null_text) - 1;

constexpr uint16_t high_surrogate_first = 0xd800;
constexpr uint16_t low_surrogate_first = 0xdc00;
constexpr uint16_t surrogate_last = 0xdfff;
constexpr uint16_t replacement_character = 0xfffd;

struct output {
  char* buf;
  uint32_t size;
  uint32_t pos;  // bytes the complete text needs so far
};

struct conversion_spec {
  uint32_t flags;
  uint32_t width;
  int32_t precision;  // no_precision, or 0 and up
  length_modifier length;
};

void put_byte(output& out, char c) {
  if (out.pos < out.size) out.buf[out.pos] = c;
  out.pos++;
}

// Fields can be billions of columns wide; once the buffer is full only the
// count moves.
void put_repeated(output& out, char c, uint32_t count) {
  for (; count != 0 && out.pos < out.size; count--) out.buf[out.pos++] = c;
  out.pos += count;
}

void put_bytes(output& out, const char* text, uint32_t length) {
  for (uint32_t i = 0; i < length; i++) put_byte(out, text[i]);
}

// A multi-byte form is stored whole or not at all, so the buffer never ends
// in part of a converted character.
void put_form(output& out, const uint8_t* form, uint32_t length) {
  if (length == 1) {
    put_byte(out, static_cast<char>(form[0]));
    return;
  }
  if (out.pos < out.size) {
    if (out.size - out.pos > length) {
      for (uint32_t i = 0; i < length; i++) out.buf[out.pos + i] = static_cast<char>(form[i]);
    } else {
      out.buf[out.pos] = '\0';
    }
  }
  out.pos += length;
}

bool is_high_surrogate(uint16_t unit) { return unit >= high_surrogate_first && unit < low_surrogate_first; }
bool is_low_surrogate(uint16_t unit) { return unit >= low_surrogate_first && unit <= surrogate_last; }

uint32_t utf8_unit_length(uint16_t unit) {
  if (unit < 0x80) return 1;
  if (unit < 0x800) return 2;
  return 3;
}

struct utf16_extent {
  uint32_t units;
  uint32_t bytes;
};

// First pass: how many units, and UTF-8 bytes, fit within limit.  Reads a
// unit only while the count is below the limit, and the unit after a high
// surrogate only when 4 more bytes would fit.
utf16_extent measure_utf16(const char16_t* text, uint32_t limit) {
  utf16_extent extent{0, 0};
  while (extent.bytes < limit) {
    uint16_t unit = text[extent.units];
    if (unit == 0) break;
    uint32_t length = utf8_unit_length(unit);
    if (length > limit - extent.bytes) break;
    if (is_high_surrogate(unit)) {
      if (length == limit - extent.bytes) break;
      if (is_low_surrogate(text[extent.units + 1])) {
        extent.units += 2;
        extent.bytes += 4;
        continue;
      }
    }
    extent.units++;
    extent.bytes += length;
  }
  return extent;
}

// Second pass: writes exactly the units measured.
void write_utf16(output& out, const char16_t* text, uint32_t units) {
  for (uint32_t i = 0; i < units; i++) {
    uint32_t unit = text[i];
    uint8_t form[4];
    if (unit < 0x80) {
      form[0] = static_cast<uint8_t>(unit);
      put_form(out, form, 1);
      continue;
    }
    if (is_high_surrogate(static_cast<uint16_t>(unit)) && i + 1 < units && is_low_surrogate(text[i + 1])) {
      uint32_t code_point =
          0x10000 + ((unit - high_surrogate_first) << 10) + (static_cast<uint32_t>(text[i + 1]) - low_surrogate_first);
      i++;
      form[0] = static_cast<uint8_t>(0xf0 | (code_point >> 18));
      form[1] = static_cast<uint8_t>(0x80 | ((code_point >> 12) & 0x3f));
      form[2] = static_cast<uint8_t>(0x80 | ((code_point >> 6) & 0x3f));
      form[3] = static_cast<uint8_t>(0x80 | (code_point & 0x3f));
      put_form(out, form, 4);
      continue;
    }
    if (unit >= high_surrogate_first && unit <= surrogate_last) unit = replacement_character;
    if (unit < 0x800) {
      form[0] = static_cast<uint8_t>(0xc0 | (unit >> 6));
      form[1] = static_cast<uint8_t>(0x80 | (unit & 0x3f));
      put_form(out, form, 2);
    } else {
      form[0] = static_cast<uint8_t>(0xe0 | (unit >> 12));
      form[1] = static_cast<uint8_t>(0x80 | ((unit >> 6) & 0x3f));
      form[2] = static_cast<uint8_t>(0x80 | (unit & 0x3f));
      put_form(out, form, 3);
    }
  }
}

uint32_t field_fill(uint32_t width, uint32_t used) { return width > used ? width - used : 0; }

void emit_utf16_field(output& out, const conversion_spec& spec, const char16_t* text, uint32_t limit) {
  utf16_extent extent = measure_utf16(text, limit);
  uint32_t fill = field_fill(spec.width, extent.bytes);
  if (!(spec.flags & flag_left)) put_repeated(out, ' ', fill);
  write_utf16(out, text, extent.units);
  if (spec.flags & flag_left) put_repeated(out, ' ', fill);
}

void emit_byte_field(output& out, const conversion_spec& spec, const char* text, uint32_t length) {
  uint32_t fill = field_fill(spec.width, length);
  if (!(spec.flags & flag_left)) put_repeated(out, ' ', fill);
  put_bytes(out, text, length);
  if (spec.flags & flag_left) put_repeated(out, ' ', fill);
}

void emit_character(output& out, const conversion_spec& spec, va_list* args) {
  uint32_t value = va_arg(*args, unsigned int);
  if (spec.length == length_modifier::l) {
    const char16_t unit[2] = {static_cast<char16_t>(value & 0xffff), 0};
    emit_utf16_field(out, spec, unit, no_limit);
    return;
  }
  char byte = static_cast<char>(value & 0xff);
  emit_byte_field(out, spec, &byte, 1);
}

void emit_string(output& out, const conversion_spec& spec, va_list* args) {
  bool limited = spec.precision != no_precision;
  uint32_t limit = limited ? static_cast<uint32_t>(spec.precision) : no_limit;
  const void* pointer = va_arg(*args, const void*);
  if (pointer == nullptr) {
    uint32_t length = (!limited || limit >= null_text_length) ? null_text_length : 0;
    emit_byte_field(out, spec, null_text, length);
    return;
  }
  if (spec.length == length_modifier::l) {
    emit_utf16_field(out, spec, static_cast<const char16_t*>(pointer), limit);
    return;
  }
  const char* text = static_cast<const char*>(pointer);
  uint32_t length = static_cast<uint32_t>(strnlen(text, limited ? limit : static_cast<size_t>(-1)));
  emit_byte_field(out, spec, text, length);
}

uint64_t fetch_unsigned(va_list* args, length_modifier length) {
  switch (length) {
    case length_modifier::ll:
      return va_arg(*args, unsigned long long);
    case length_modifier::h:
      return static_cast<uint16_t>(va_arg(*args, unsigned int));
    case length_modifier::hh:
      return static_cast<uint8_t>(va_arg(*args, unsigned int));
    default:
      return static_cast<uint32_t>(va_arg(*args, unsigned int));
  }
}

int64_t fetch_signed(va_list* args, length_modifier length) {
  switch (length) {
    case length_modifier::ll:
      return va_arg(*args, long long);
    case length_modifier::h:
      return static_cast<int16_t>(va_arg(*args, int));
    case length_modifier::hh:
      return static_cast<int8_t>(va_arg(*args, int));
    default:
      return static_cast<int32_t>(va_arg(*args, int));
  }
}

// Fills the digit buffer from its end; returns the number of digits, 0 for
// the value 0.
uint32_t decimal_digits(char* digits_end, uint64_t value) {
  if (value == 0) return 0;
  // Base-10000 groups from the 16-bit limbs, using
  //   2^16 = 6*10^4 + 5536
  //   2^32 = 42*10^8 + 9496*10^4 + 7296
  //   2^48 = 281*10^12 + 4749*10^8 + 7671*10^4 + 656
  // Every sum stays below 2^32 and below the exact range of the quotient.
  uint32_t a = static_cast<uint32_t>(value) & 0xffff;
  uint32_t b = static_cast<uint32_t>(value >> 16) & 0xffff;
  uint32_t c = static_cast<uint32_t>(value >> 32) & 0xffff;
  uint32_t d = static_cast<uint32_t>(value >> 48) & 0xffff;
  uint32_t group = a + 5536 * b + 7296 * c + 656 * d;
  group = emit_4_digits_div(digits_end, group) + 6 * b + 9496 * c + 7671 * d;
  group = emit_4_digits_div(digits_end - 4, group) + 42 * c + 4749 * d;
  group = emit_4_digits_div(digits_end - 8, group) + 281 * d;
  group = emit_4_digits_div(digits_end - 12, group);
  emit_4_digits(digits_end - 16, group);
  uint32_t count = decimal_digit_count;
  while (digits_end[-static_cast<int32_t>(count)] == '0') count--;
  return count;
}

uint32_t octal_digits(char* digits_end, uint64_t value) {
  uint32_t count = 0;
  for (; value != 0; value >>= 3) *--digits_end = static_cast<char>('0' + (value & 7)), count++;
  return count;
}

uint32_t hexadecimal_digits(char* digits_end, uint64_t value, bool lower_case) {
  static constexpr char hex_digits[] = "0123456789ABCDEF";
  constexpr char lower_case_bit = 0x20;
  uint32_t count = 0;
  for (; value != 0; value >>= 4) {
    char digit = hex_digits[value & 0xf];
    if (lower_case) digit = static_cast<char>(digit | lower_case_bit);
    *--digits_end = digit;
    count++;
  }
  return count;
}

void emit_integer(output& out, conversion_spec spec, char conversion, va_list* args) {
  uint64_t magnitude;
  char sign = 0;
  if (conversion == 'd' || conversion == 'i') {
    int64_t value = fetch_signed(args, spec.length);
    if (value < 0) {
      sign = '-';
      magnitude = 0 - static_cast<uint64_t>(value);
    } else {
      magnitude = static_cast<uint64_t>(value);
      if (spec.flags & flag_plus)
        sign = '+';
      else if (spec.flags & flag_space)
        sign = ' ';
    }
  } else if (conversion == 'p') {
    magnitude = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(va_arg(*args, void*)));
  } else {
    magnitude = fetch_unsigned(args, spec.length);
  }

  char digits[digit_buffer_size];
  char* digits_end = digits + digit_buffer_size;
  uint32_t count;
  if (conversion == 'o')
    count = octal_digits(digits_end, magnitude);
  else if (conversion == 'x' || conversion == 'X' || conversion == 'p')
    count = hexadecimal_digits(digits_end, magnitude, conversion != 'X');
  else
    count = decimal_digits(digits_end, magnitude);

  uint32_t minimum = spec.precision != no_precision ? static_cast<uint32_t>(spec.precision)
                     : conversion == 'p'            ? pointer_digits
                                                    : 1;
  if (count > minimum) minimum = count;

  uint32_t prefix = 0;
  if (spec.flags & flag_alternate) {
    if (conversion == 'o') {
      if (minimum == count) minimum++;
    } else if (conversion != 'd' && conversion != 'i' && conversion != 'u') {
      if (minimum > 0) prefix = 2;
    }
  }
  uint32_t sign_length = sign ? 1 : 0;
  if (spec.flags & flag_zero) {
    uint32_t room = field_fill(spec.width, sign_length + prefix);
    if (room > minimum) minimum = room;
  }
  uint32_t fill = field_fill(spec.width, sign_length + prefix + minimum);

  if (!(spec.flags & flag_left)) put_repeated(out, ' ', fill);
  if (sign) put_byte(out, sign);
  if (prefix) {
    put_byte(out, '0');
    put_byte(out, conversion == 'X' ? 'X' : 'x');
  }
  put_repeated(out, '0', minimum - count);
  put_bytes(out, digits_end - count, count);
  if (spec.flags & flag_left) put_repeated(out, ' ', fill);
}

uint32_t flag_of(char c) {
  switch (c) {
    case '-':
      return flag_left;
    case '+':
      return flag_plus;
    case ' ':
      return flag_space;
    case '#':
      return flag_alternate;
    case '0':
      return flag_zero;
    default:
      return 0;
  }
}

// Reads one conversion specification after its "%" and produces its output.
// Returns the position after the conversion character, or nullptr when that
// character is not a conversion (which ends the output).
const char* emit_conversion(output& out, const char* cursor, va_list* args) {
  conversion_spec spec{0, 0, no_precision, length_modifier::none};
  for (uint32_t flag; (flag = flag_of(*cursor)) != 0; cursor++) spec.flags |= flag;

  int32_t width = read_field_number(&cursor, args);
  if (width < 0) {
    spec.flags |= flag_left;
    spec.width = 0u - static_cast<uint32_t>(width);
  } else {
    spec.width = static_cast<uint32_t>(width);
  }
  if (*cursor == '.') {
    cursor++;
    int32_t precision = read_field_number(&cursor, args);
    spec.precision = precision < 0 ? no_precision : precision;
  }
  if ((spec.flags & flag_left) || spec.precision != no_precision) spec.flags &= ~flag_zero;

  if (*cursor == 'h') {
    cursor++;
    spec.length = length_modifier::h;
    if (*cursor == 'h') cursor++, spec.length = length_modifier::hh;
  } else if (*cursor == 'l') {
    cursor++;
    spec.length = length_modifier::l;
    if (*cursor == 'l') cursor++, spec.length = length_modifier::ll;
  }

  char conversion = *cursor;
  switch (conversion) {
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
    case 'p':
      emit_integer(out, spec, conversion, args);
      break;
    case 'c':
      emit_character(out, spec, args);
      break;
    case 's':
      emit_string(out, spec, args);
      break;
    default:
      return nullptr;
  }
  return cursor + 1;
}

}  // namespace

int32_t read_field_number(const char** cursor, va_list* args) {
  const char* p = *cursor;
  if (*p == '*') {
    *cursor = p + 1;
    return va_arg(*args, int);
  }
  uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; p++) value = value * 10 + static_cast<uint32_t>(*p - '0');
  *cursor = p;
  return static_cast<int32_t>(value);
}

void emit_4_digits(char* end, uint32_t value) {
  for (int32_t place = 1; place <= 3; place++) {
    uint32_t quotient = (value * tenth_multiplier) >> tenth_shift;
    end[-place] = static_cast<char>('0' + (value - 10 * quotient));
    value = quotient;
  }
  end[-4] = static_cast<char>('0' + value);
}

uint32_t emit_4_digits_div(char* end, uint32_t value) {
  uint32_t quotient = static_cast<uint32_t>((value * ten_thousandth_multiplier) >> ten_thousandth_shift);
  emit_4_digits(end, value - ten_thousand * quotient);
  return quotient;
}

int32_t print_to_buffer_va(char* buf, uint32_t size, const char* fmt, va_list args) {
  output out{buf, size, 0};
  va_list ap;
  va_copy(ap, args);
  while (*fmt != '\0') {
    if (*fmt != '%') {
      put_byte(out, *fmt++);
    } else if (fmt[1] == '%') {
      put_byte(out, '%');
      fmt += 2;
    } else {
      fmt = emit_conversion(out, fmt + 1, &ap);
      if (fmt == nullptr) break;
    }
  }
  va_end(ap);
  if (size != 0) buf[out.pos < size ? out.pos : size - 1] = '\0';
  return static_cast<int32_t>(out.pos);
}

int32_t print_to_buffer(char* buf, uint32_t size, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int32_t length = print_to_buffer_va(buf, size, fmt, args);
  va_end(args);
  return length;
}
