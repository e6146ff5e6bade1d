// The formatter against the C library's snprintf over generated formats
// where the two are meant to agree: every flag combination, widths and
// precisions (literal and "*"), modifiers and integer, character and string
// conversions, each also into small buffers to compare the cut.
//
// Left out on purpose, as the formatter differs from C there:
//  - alternate_hex_zero: "#x"/"#X" of 0 still gets "0x" whenever a digit
//    is printed (C never prefixes zero).
//  - alternate_decimal: "#" with "d", "i", "u" is undefined in C.
//  - zero_flag_text: "0" and "#" with "c" and "s" are undefined in C.
//  - pointers: C prints "%p" in its own style ("0x" always, no 8 digits).
//  - utf16: C's "%ls" and "%lc" take wchar_t, not UTF-16.
//  - null_string: "%s" of NULL is undefined in C.

#include "efi/format.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

constexpr size_t compare_buffer = 160;
constexpr uint32_t cut_sizes = 7;  // small buffers 0 .. 6 bytes
constexpr size_t reported_mismatches = 20;

struct field {
  const char* text;  // what goes into the format
  bool star;         // "*": the value below is passed as an argument
  int value;
};

constexpr field widths[] = {
    {"", false, 0}, {"1", false, 0}, {"5", false, 0}, {"12", false, 0}, {"*", true, 7}, {"*", true, -7}, {"*", true, 0},
};

constexpr field precisions[] = {
    {"", false, 0},    {".", false, 0}, {".0", false, 0}, {".1", false, 0}, {".4", false, 0},
    {".12", false, 0}, {".*", true, 3}, {".*", true, -1}, {".*", true, 0},
};

constexpr const char* integer_modifiers[] = {"", "hh", "h", "l", "ll"};
constexpr char integer_conversions[] = {'d', 'i', 'u', 'o', 'x', 'X'};
constexpr char all_flags[] = {'-', '+', ' ', '#', '0'};

// clang-format off
constexpr uint64_t integer_values[] = {
    0, 1, 7, 8, 9, 10, 15, 16, 99, 100, 127, 128, 255, 256, 999, 1000, 4095, 9999, 10000,
    32767, 32768, 65535, 65536, 99999, 100000, 999999, 1000000, 16777215, 99999999,
    100000000, 123456789, 999999999, 1000000000, 2147483647, 2147483648u, 4294967295u,
    0xfffffffeu, 0x80000001u, 0xdeadbeefu, 0x12345678u,
    0x100000000ull, 9999999999ull, 10000000000ull, 0xffffffffffffull, 0x1000000000000ull,
    999999999999999ull, 1000000000000000ull, 0x7fffffffffffffffull, 0x8000000000000000ull,
    0xffffffffffffffffull, 0xfffffffffffffffeull, 10000000000000000000ull,
    9999999999999999999ull, 12345678901234567890ull, 0x0123456789abcdefull,
    0xfedcba9876543210ull, 1844674407370955161ull,
};
// clang-format on
constexpr size_t values_per_format = 5;

const char* const strings[] = {
    "",
    "a",
    "ab",
    "hello",
    "twelve chars",
    "a considerably longer text of forty bytes",
    "\xc3\xa9t\xc3\xa9",
    "tab\there",
    "100%",
};

constexpr int characters[] = {0, 'x', ' ', 0x7f, 0x80, 0xe9, 0xff, 0x141};

struct tally {
  size_t cases = 0;
  size_t mismatches = 0;
};

std::string show(const char* bytes, size_t length) {
  std::string text;
  for (size_t i = 0; i < length; i++) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7f) {
      text += static_cast<char>(c);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      text += hex;
    }
  }
  return text;
}

std::string describe(const char* text) { return "\"" + show(text, strlen(text)) + "\""; }
template <class V>
std::string describe(V value) {
  return std::to_string(value);
}

// Calls both formatters with the same arguments into every buffer size and
// records a mismatch of result or stored bytes.
template <class V>
void compare(tally& t, const std::string& fmt, const field& width, const field& precision, V value) {
  auto run_both = [&](uint32_t size, char* ours, char* theirs, int32_t& our_result, int& their_result) {
    const char* f = fmt.c_str();
    if (width.star && precision.star) {
      our_result = print_to_buffer(ours, size, f, width.value, precision.value, value);
      their_result = snprintf(theirs, size, f, width.value, precision.value, value);
    } else if (width.star) {
      our_result = print_to_buffer(ours, size, f, width.value, value);
      their_result = snprintf(theirs, size, f, width.value, value);
    } else if (precision.star) {
      our_result = print_to_buffer(ours, size, f, precision.value, value);
      their_result = snprintf(theirs, size, f, precision.value, value);
    } else {
      our_result = print_to_buffer(ours, size, f, value);
      their_result = snprintf(theirs, size, f, value);
    }
  };
  t.cases++;
  uint32_t sizes[] = {static_cast<uint32_t>(compare_buffer), static_cast<uint32_t>(t.cases % cut_sizes)};
  for (uint32_t size : sizes) {
    char ours[compare_buffer];
    char theirs[compare_buffer];
    memset(ours, 0x5a, sizeof ours);
    memset(theirs, 0x5a, sizeof theirs);
    int32_t our_result;
    int their_result;
    run_both(size, ours, theirs, our_result, their_result);
    if (our_result == their_result && memcmp(ours, theirs, sizeof ours) == 0) continue;
    if (++t.mismatches <= reported_mismatches) {
      size_t shown = their_result >= 0 && static_cast<size_t>(their_result) < size ? their_result : size;
      ADD_FAILURE() << "format \"" << fmt << "\" value " << describe(value) << " size " << size << ": ours "
                    << our_result << " \"" << show(ours, shown) << "\", C " << their_result << " \""
                    << show(theirs, shown) << "\"";
    }
    return;
  }
}

std::string flags_of(uint32_t mask, const char* allowed) {
  std::string flags;
  for (size_t i = 0; i < sizeof all_flags; i++)
    if ((mask & (1u << i)) && strchr(allowed, all_flags[i])) flags += all_flags[i];
  return flags;
}

// The value as the conversion sees it after the modifier cut.
uint64_t cut_by_modifier(uint64_t value, const std::string& modifier) {
  if (modifier == "hh") return value & 0xff;
  if (modifier == "h") return value & 0xffff;
  if (modifier == "ll") return value;
  return value & 0xffffffff;
}

TEST(EfiFormatDifferential, IntegerConversionsAgreeWithSnprintf) {
  tally t;
  size_t value_cursor = 0;
  for (uint32_t mask = 0; mask < (1u << sizeof all_flags); mask++) {
    for (char conversion : integer_conversions) {
      bool decimal = conversion == 'd' || conversion == 'i' || conversion == 'u';
      bool hex = conversion == 'x' || conversion == 'X';
      std::string flags = flags_of(mask, "-+ #0");
      if (decimal && flags.find('#') != std::string::npos) continue;  // alternate_decimal
      for (const field& width : widths) {
        for (const field& precision : precisions) {
          for (const char* modifier : integer_modifiers) {
            std::string fmt = "<%" + flags + width.text + precision.text + modifier + conversion + ">";
            for (size_t k = 0; k < values_per_format; k++) {
              uint64_t value = integer_values[value_cursor++ % (sizeof integer_values / sizeof integer_values[0])];
              if (hex && flags.find('#') != std::string::npos && cut_by_modifier(value, modifier) == 0)
                continue;  // alternate_hex_zero
              if (std::string(modifier) == "ll")
                compare(t, fmt, width, precision, static_cast<unsigned long long>(value));
              else
                compare(t, fmt, width, precision, static_cast<uint32_t>(value));
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(t.mismatches, 0u) << "of " << t.cases << " cases";
  EXPECT_GT(t.cases, 50000u);
}

TEST(EfiFormatDifferential, CharacterAndStringConversionsAgreeWithSnprintf) {
  tally t;
  for (uint32_t mask = 0; mask < (1u << sizeof all_flags); mask++) {
    std::string flags = flags_of(mask, "-+ ");  // zero_flag_text, and "#" is undefined there too
    if (flags.size() != static_cast<size_t>(__builtin_popcount(mask))) continue;
    for (const field& width : widths) {
      for (const field& precision : precisions) {
        for (const char* modifier : {"", "h", "hh"}) {
          std::string fmt = "[%" + flags + width.text + precision.text + modifier + "s]";
          for (const char* text : strings) compare(t, fmt, width, precision, text);
        }
        std::string fmt = "[%" + flags + width.text + precision.text + "c]";
        for (int c : characters) compare(t, fmt, width, precision, c);
      }
    }
  }
  EXPECT_EQ(t.mismatches, 0u) << "of " << t.cases << " cases";
  EXPECT_GT(t.cases, 5000u);
}

TEST(EfiFormatDifferential, MixedFormatsAgreeWithSnprintf) {
  struct mixed_case {
    const char* fmt;
  };
  static const mixed_case cases[] = {
      {"%d %u %x %s|%c%%%5.2s|%-4d|%08X|%+lld|%llx"},
  };
  for (const mixed_case& c : cases) {
    for (int i = -3; i <= 3; i++) {
      char ours[compare_buffer];
      char theirs[compare_buffer];
      for (uint32_t size : {static_cast<uint32_t>(compare_buffer), 9u, 1u}) {
        memset(ours, 0, sizeof ours);
        memset(theirs, 0, sizeof theirs);
        int32_t a = print_to_buffer(ours, size, c.fmt, i, i * 1000u, i * 0x10001u, "str", 'A' + i, "xyz", i,
                                    static_cast<uint32_t>(i) * 0x9e3779b9u, i * 1000000007ll, i * 0x123456789ll);
        int b = snprintf(theirs, size, c.fmt, i, i * 1000u, i * 0x10001u, "str", 'A' + i, "xyz", i,
                         static_cast<uint32_t>(i) * 0x9e3779b9u, i * 1000000007ll, i * 0x123456789ll);
        EXPECT_EQ(a, b) << c.fmt << " " << i;
        EXPECT_EQ(memcmp(ours, theirs, sizeof ours), 0) << c.fmt << " " << i << ": " << ours << " / " << theirs;
      }
    }
  }
}

}  // namespace
