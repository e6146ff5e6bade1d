// Fuzzes the formatter with formats built from the input, whose arguments
// always match their conversions: literal bytes, "%%", conversions with
// random flags, widths, precisions (literal or "*") and modifiers, and an
// optional unknown conversion that ends the output.  Strings are allocated
// at their exact size, unterminated where a precision must stop the reading,
// so the sanitizers catch any byte read or written out of bounds.
//
// Each format runs twice: into a large buffer, and into a buffer of a size
// taken from the input.  Both must return the same full length, and the small
// one must hold the large one's prefix, cut only at a whole UTF-8 form.
// Literal bytes, byte strings and "%c" are ASCII so that every other byte
// belongs to a converted form and a partial form can be recognised.
//
// Run: tools/fuzz 60 print_to_buffer

#include "efi/format.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t max_args = 6;
constexpr size_t max_format = 600;
constexpr uint32_t large_buffer = 16384;
constexpr uint32_t max_field = 99;
constexpr size_t max_string_units = 48;
constexpr unsigned char untouched = 0xaa;

struct input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool empty() const { return at >= size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  uint16_t unit() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
  uint32_t word() { return unit() | (static_cast<uint32_t>(unit()) << 16); }
};

enum class arg_kind { int32, int64, pointer };

struct arg {
  arg_kind kind;
  int32_t int32 = 0;
  long long int64 = 0;
  const void* pointer = nullptr;
};

// Owns the strings handed to the formatter.
struct string_pool {
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  const void* keep(std::unique_ptr<uint8_t[]> block) {
    blocks.push_back(std::move(block));
    return blocks.back().get();
  }
};

template <class... A>
int32_t call(char* buf, uint32_t size, const char* fmt, const std::vector<arg>& args, size_t index, A... a) {
  if constexpr (sizeof...(A) >= max_args) {
    return print_to_buffer(buf, size, fmt, a...);
  } else {
    if (index == args.size()) return print_to_buffer(buf, size, fmt, a...);
    const arg& next = args[index];
    switch (next.kind) {
      case arg_kind::int32:
        return call(buf, size, fmt, args, index + 1, a..., next.int32);
      case arg_kind::int64:
        return call(buf, size, fmt, args, index + 1, a..., next.int64);
      default:
        return call(buf, size, fmt, args, index + 1, a..., next.pointer);
    }
  }
}

// UTF-8 bytes of a UTF-16 text, unpaired surrogates counting as U+FFFD.
uint32_t utf8_length(const std::vector<uint16_t>& units) {
  uint32_t length = 0;
  for (size_t i = 0; i < units.size(); i++) {
    uint16_t u = units[i];
    if (u >= 0xd800 && u < 0xdc00 && i + 1 < units.size() && units[i + 1] >= 0xdc00 && units[i + 1] < 0xe000) {
      length += 4;
      i++;
    } else {
      length += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
    }
  }
  return length;
}

struct field_choice {
  std::string text;
  bool star = false;
  int32_t value = 0;
  bool given = false;  // for a precision: one that limits
  int32_t limit = 0;
};

field_choice choose_width(input& in) {
  field_choice f;
  switch (in.byte() % 4) {
    case 0:
      break;
    case 1:
      f.text = std::to_string(in.byte() % (max_field + 1));
      break;
    default:
      f.text = "*";
      f.star = true;
      f.value = static_cast<int32_t>(in.byte() % (2 * max_field + 1)) - static_cast<int32_t>(max_field);
  }
  return f;
}

field_choice choose_precision(input& in) {
  field_choice f;
  switch (in.byte() % 5) {
    case 0:
      break;
    case 1:
      f.text = ".";
      f.given = true;
      break;
    case 2: {
      f.limit = in.byte() % (max_field + 1);
      f.text = "." + std::to_string(f.limit);
      f.given = true;
      break;
    }
    default:
      f.text = ".*";
      f.star = true;
      f.value = static_cast<int32_t>(in.byte() % (max_field + 12)) - 10;
      f.given = f.value >= 0;
      f.limit = f.value < 0 ? 0 : f.value;
  }
  return f;
}

const char* const modifiers[] = {"", "h", "hh", "l", "ll"};
const char conversions[] = {'d', 'i', 'u', 'o', 'x', 'X', 'p', 'c', 's'};
const char* const endings[] = {"%", "%z", "%5%", "%L", "%f", "%-", "%.", "%hhh", "%lll", "%n", "%q"};

const void* byte_string(input& in, string_pool& pool, const field_choice& precision) {
  size_t length = in.byte() % (max_string_units + 1);
  bool exact = precision.given && static_cast<size_t>(precision.limit) <= length;
  size_t stored = exact ? static_cast<size_t>(precision.limit) : length + 1;
  std::unique_ptr<uint8_t[]> block(new uint8_t[stored]);
  for (size_t i = 0; i < stored; i++) block[i] = (in.byte() & 0x7f) | 1;
  if (!exact) block[length] = 0;
  return pool.keep(std::move(block));
}

// A UTF-16 string of units from the input; with an exact precision the
// string has no terminator and the precision is its whole UTF-8 length.
const void* utf16_string(input& in, string_pool& pool, field_choice& precision, bool exact) {
  size_t length = in.byte() % (max_string_units + 1);
  std::vector<uint16_t> units(length);
  for (uint16_t& u : units) {
    // Mostly surrogates and multi-byte units, the interesting ones.
    switch (in.byte() % 4) {
      case 0:
        u = 0xd800 | (in.unit() & 0x7ff);
        break;
      case 1:
        u = in.unit();
        break;
      default:
        u = 0x20 + in.byte() % 0x60;
        break;
    }
    if (u == 0) u = 'A';
  }
  if (exact) {
    uint32_t bytes = utf8_length(units);
    precision.given = true;
    precision.limit = static_cast<int32_t>(bytes);
    precision.value = static_cast<int32_t>(bytes);
    if (!precision.star) precision.text = "." + std::to_string(bytes);
  }
  size_t stored = length + (exact ? 0 : 1);
  std::unique_ptr<uint8_t[]> block(new uint8_t[stored * 2]);
  if (length != 0) memcpy(block.get(), units.data(), length * 2);
  if (!exact) memset(block.get() + length * 2, 0, 2);
  return pool.keep(std::move(block));
}

void check_prefix(const char* large, int32_t length, const char* small, uint32_t size) {
  if (size == 0) return;
  if (static_cast<uint32_t>(length) < size) {
    if (memcmp(small, large, static_cast<size_t>(length) + 1) != 0) abort();
    return;
  }
  if (small[size - 1] != '\0') abort();
  // Every byte above 0x7f comes from a converted UTF-16 form (literals, byte
  // strings and characters are ASCII here), so a cut inside a form shows
  // as a continuation byte where the final NUL went.
  if ((static_cast<unsigned char>(large[size - 1]) & 0xc0) == 0x80) {
    bool cut_before = false;
    for (uint32_t i = 0; i + 1 < size; i++) cut_before |= small[i] != large[i];
    if (!cut_before) abort();
  }
  for (uint32_t i = 0; i + 1 < size; i++) {
    if (small[i] == large[i]) continue;
    // A multi-byte form that did not fit: a 0 in its place, nothing stored
    // after it but the final NUL.
    if (small[i] != '\0' || static_cast<unsigned char>(large[i]) < 0xc0) abort();
    for (uint32_t j = i + 1; j + 1 < size; j++)
      if (static_cast<unsigned char>(small[j]) != untouched) abort();
    return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  input in{data, size};
  uint32_t small_size = in.byte();
  std::string fmt;
  std::vector<arg> args;
  string_pool pool;

  while (!in.empty() && fmt.size() < max_format) {
    uint8_t token = in.byte();
    if (token < 0x80) {
      char literal = static_cast<char>(in.byte() & 0x7f);
      if (literal == '\0') literal = ' ';
      fmt += literal == '%' ? "%%" : std::string(1, literal);
      continue;
    }
    if (token >= 0xf8) {
      fmt += endings[in.byte() % (sizeof endings / sizeof endings[0])];
      break;
    }
    uint8_t flag_bits = in.byte();
    field_choice width = choose_width(in);
    field_choice precision = choose_precision(in);
    const char* modifier = modifiers[in.byte() % 5];
    char conversion = conversions[in.byte() % sizeof conversions];
    size_t needed = 1 + (width.star ? 1 : 0) + (precision.star ? 1 : 0);
    if (args.size() + needed > max_args) break;

    arg value{arg_kind::int32};
    bool single_l = strcmp(modifier, "l") == 0;
    if (conversion == 's') {
      value.kind = arg_kind::pointer;
      uint8_t choice = in.byte();
      if (choice % 8 == 0)
        value.pointer = nullptr;
      else if (single_l)
        value.pointer = utf16_string(in, pool, precision, choice % 3 == 0);
      else
        value.pointer = byte_string(in, pool, precision);
    } else if (conversion == 'p') {
      value.kind = arg_kind::pointer;
      value.pointer = reinterpret_cast<const void*>(static_cast<uintptr_t>(in.word()));
    } else if (strcmp(modifier, "ll") == 0 && conversion != 'c') {
      value.kind = arg_kind::int64;
      value.int64 = static_cast<long long>((static_cast<uint64_t>(in.word()) << 32) | in.word());
    } else {
      value.int32 = static_cast<int32_t>(in.word());
      if (conversion == 'c' && !single_l) value.int32 &= ~0x80;  // an ASCII byte
    }

    fmt += '%';
    for (int bit = 0; bit < 5; bit++)
      if (flag_bits & (1 << bit)) fmt += "-+ #0"[bit];
    fmt += width.text + precision.text + modifier + conversion;
    if (width.star) args.push_back(arg{arg_kind::int32, width.value});
    if (precision.star) args.push_back(arg{arg_kind::int32, precision.value});
    args.push_back(value);
  }

  std::unique_ptr<char[]> large(new char[large_buffer]);
  int32_t length = call(large.get(), large_buffer, fmt.c_str(), args, 0);
  if (length < 0 || static_cast<uint32_t>(length) >= large_buffer || large[length] != '\0') abort();

  std::unique_ptr<char[]> small(new char[small_size]);
  memset(small.get(), untouched, small_size);
  if (call(small.get(), small_size, fmt.c_str(), args, 0) != length) abort();
  check_prefix(large.get(), length, small.get(), small_size);
  return 0;
}
