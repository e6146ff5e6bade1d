// Cases of the stub's formatter: buffer bounds, every flag, width, precision,
// modifier and conversion, UTF-16 conversion and the division-free digits.

#include "efi/format.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <limits>
#include <string>

namespace {

constexpr uint32_t big_buffer = 512;
constexpr char untouched = 0x55;

// The stored text, checked to be complete and NUL-terminated.
template <class... A>
std::string format(const char* fmt, A... args) {
  char buf[big_buffer];
  memset(buf, untouched, sizeof buf);
  int32_t length = print_to_buffer(buf, sizeof buf, fmt, args...);
  EXPECT_GE(length, 0) << fmt;
  if (length < 0 || static_cast<uint32_t>(length) >= sizeof buf) return "<too long>";
  EXPECT_EQ(buf[length], '\0') << fmt;
  return std::string(buf, length);
}

TEST(EfiFormatBuffer, StoresWhatFitsAndCountsEverything) {
  char buf[8];
  memset(buf, untouched, sizeof buf);
  EXPECT_EQ(print_to_buffer(buf, 2, "abc"), 3);
  EXPECT_EQ(buf[0], 'a');
  EXPECT_EQ(buf[1], '\0');
  EXPECT_EQ(buf[2], untouched);

  memset(buf, untouched, sizeof buf);
  EXPECT_EQ(print_to_buffer(buf, 0, "abc"), 3);
  EXPECT_EQ(buf[0], untouched);

  EXPECT_EQ(print_to_buffer(nullptr, 0, "%d%s", 12345, "xyz"), 8);

  memset(buf, untouched, sizeof buf);
  EXPECT_EQ(print_to_buffer(buf, 1, "%d", 42), 2);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[1], untouched);

  memset(buf, untouched, sizeof buf);
  EXPECT_EQ(print_to_buffer(buf, 4, "%d", 123456), 6);
  EXPECT_STREQ(buf, "123");

  memset(buf, untouched, sizeof buf);
  EXPECT_EQ(print_to_buffer(buf, 4, "%s", "abc"), 3);
  EXPECT_STREQ(buf, "abc");
}

TEST(EfiFormatBuffer, WideFieldsCountWithoutStoring) {
  char buf[4];
  EXPECT_EQ(print_to_buffer(buf, sizeof buf, "%*d", 100000000, 1), 100000000);
  EXPECT_STREQ(buf, "   ");
  EXPECT_EQ(print_to_buffer(buf, sizeof buf, "%.*u", 50000000, 7u), 50000000);
  EXPECT_STREQ(buf, "000");
}

TEST(EfiFormatBuffer, MultiByteFormIsStoredWholeOrNotAtAll) {
  const char16_t text[] = {0x0061, 0x20ac, 0};
  char buf[6];
  memset(buf, untouched, sizeof buf);
  EXPECT_EQ(print_to_buffer(buf, 4, "%ls", text), 4);
  EXPECT_EQ(buf[0], 'a');
  EXPECT_EQ(buf[1], '\0');
  EXPECT_EQ(buf[2], untouched);
  EXPECT_EQ(buf[3], '\0');
  EXPECT_EQ(buf[4], untouched);

  memset(buf, untouched, sizeof buf);
  EXPECT_EQ(print_to_buffer(buf, 5, "%ls", text), 4);
  EXPECT_EQ(std::string(buf, 5), "a\xe2\x82\xac" + std::string(1, '\0'));

  // A cut one-byte form after a cut multi-byte one stores nothing more.
  memset(buf, untouched, sizeof buf);
  EXPECT_EQ(print_to_buffer(buf, 3, "%lsb", text), 5);
  EXPECT_EQ(buf[0], 'a');
  EXPECT_EQ(buf[1], '\0');
  EXPECT_EQ(buf[2], '\0');
  EXPECT_EQ(buf[3], untouched);
}

struct int_case {
  const char* fmt;
  int32_t value;
  const char* expected;
};

TEST(EfiFormatInteger, ThirtyTwoBitConversions) {
  // clang-format off
  static const int_case cases[] = {
      // width, left and zero flags
      {"%5d", -42, "  -42"}, {"%-5d", -42, "-42  "}, {"%05d", -42, "-0042"},
      {"%-05d", 3, "3    "}, {"%0-5d", 3, "3    "}, {"%00005d", 3, "00003"},
      {"%--5d|", 3, "3    |"}, {"%1d", 123, "123"}, {"%3u", 5, "  5"}, {"%3u", 12345, "12345"},
      // sign flags
      {"%+d", 7, "+7"}, {"% d", 7, " 7"}, {"%+ d", 7, "+7"}, {"% +d", 7, "+7"},
      {"%+d", -7, "-7"}, {"% d", -7, "-7"}, {"%+05d", 3, "+0003"}, {"% 05d", 3, " 0003"},
      {"%+u", 5, "5"}, {"% u", 5, "5"}, {"%+x", 5, "5"}, {"% o", 5, "5"}, {"%+i", 5, "+5"},
      // precision
      {"%d", 0, "0"}, {"%.0d", 0, ""}, {"%.d", 0, ""}, {"%5.0d", 0, "     "},
      {"%+.0d", 0, "+"}, {"% .0d", 0, " "}, {"%.0d", 1, "1"},
      {"%.3d", 7, "007"}, {"%05.3d", 7, "  007"}, {"%8.3d", -5, "    -005"},
      {"%-8.3d", -5, "-005    "}, {"%.05d", 12, "00012"}, {"%.1d", 123, "123"},
      {"%.5x", 0xab, "000ab"}, {"%.0x", 0, ""}, {"%.0o", 0, ""}, {"%.0u", 0, ""},
      // alternate flag
      {"%#x", 0, "0x0"}, {"%#.0x", 0, ""}, {"%#x", 255, "0xff"}, {"%#X", 255, "0XFF"},
      {"%#o", 8, "010"}, {"%#o", 0, "0"}, {"%#.0o", 0, "0"}, {"%#010x", 255, "0x000000ff"},
      {"%#5o", 8, "  010"}, {"%#5x", 1, "  0x1"}, {"%-#6x|", 1, "0x1   |"},
      {"%#08o", 8, "00000010"}, {"%#.5x", 0xab, "0x000ab"}, {"%#.3o", 8, "010"},
      {"%#.2o", 8, "010"}, {"%#.4o", 8, "0010"}, {"%#3.2x", 0, "0x00"},
      {"%#d", 5, "5"}, {"%#i", -5, "-5"}, {"%#u", 5, "5"},
      // conversions and plain 32-bit values
      {"%d", std::numeric_limits<int32_t>::min(), "-2147483648"},
      {"%d", std::numeric_limits<int32_t>::max(), "2147483647"},
      {"%i", -1, "-1"}, {"%u", -1, "4294967295"}, {"%x", -1, "ffffffff"},
      {"%X", static_cast<int32_t>(0xdeadbeef), "DEADBEEF"}, {"%x", static_cast<int32_t>(0xdeadbeef), "deadbeef"},
      {"%o", -1, "37777777777"}, {"%o", 8, "10"}, {"%u", 1000000000, "1000000000"},
      {"%u", 9999, "9999"}, {"%u", 10000, "10000"}, {"%u", 100000000, "100000000"},
      {"%u", 65536, "65536"}, {"%d", 10, "10"},
      // length modifiers
      {"%ld", -5, "-5"}, {"%lx", -1, "ffffffff"}, {"%lu", -1, "4294967295"}, {"%li", 9, "9"},
      {"%hhd", 255, "-1"}, {"%hhd", 0x17f, "127"}, {"%hhd", 0x80, "-128"}, {"%hhu", 0x1ff, "255"},
      {"%hhx", 0x1ab, "ab"}, {"%hho", 0x108, "10"}, {"%hhi", -129, "127"},
      {"%hu", 65537, "1"}, {"%hd", 0x18000, "-32768"}, {"%hd", 0xffff, "-1"},
      {"%hx", 0x12345, "2345"}, {"%hX", -1, "FFFF"}, {"%ho", 0x10008, "10"},
      {"%.0hhu", 256, ""}, {"%.0hhu", 3, "3"},
      // characters: only the left flag acts
      {"%c", 'A', "A"}, {"%+c", 'A', "A"}, {"%#c", 'A', "A"}, {"% c", 'A', "A"},
      {"%05c", 'x', "    x"}, {"%5c", 'x', "    x"}, {"%-3c|", 'x', "x  |"}, {"%.0c", 'x', "x"},
      {"%c", 0x141, "A"}, {"%hc", 0x141, "A"}, {"%hhc", 0x141, "A"}, {"%c", 0xe9, "\xe9"},
      // "%%" only without anything between
      {"a%%b%d", 1, "a%b1"}, {"%d%%", 5, "5%"}, {"100%%", 0, "100%"},
  };
  // clang-format on
  for (const int_case& c : cases) EXPECT_EQ(format(c.fmt, c.value), c.expected) << "format " << c.fmt;
}

struct int64_case {
  const char* fmt;
  uint64_t value;
  const char* expected;
};

TEST(EfiFormatInteger, SixtyFourBitConversions) {
  // clang-format off
  static const int64_case cases[] = {
      {"%lld", 0x8000000000000000ull, "-9223372036854775808"},
      {"%llu", ~0ull, "18446744073709551615"},
      {"%llo", ~0ull, "1777777777777777777777"},
      {"%llx", ~0ull, "ffffffffffffffff"},
      {"%llX", 0x0123456789abcdefull, "123456789ABCDEF"},
      {"%#llx", 0x100000000ull, "0x100000000"},
      {"%lli", ~0ull, "-1"},
      {"%lld", 0x7fffffffffffffffull, "9223372036854775807"},
      {"%llu", 0x100000000ull, "4294967296"},
      {"%llu", 0x1000000000000ull, "281474976710656"},
      {"%llu", 10000000000000000000ull, "10000000000000000000"},
      {"%llu", 9999999999999999999ull, "9999999999999999999"},
      {"%llu", 0xffffffffffffull, "281474976710655"},
      {"%llu", 0, "0"},
      {"%.0llu", 0, ""},
      {"%25llu", 1, "                        1"},
      {"%-+22lld|", 5, "+5                    |"},
      {"%024lld", 0x8000000000000000ull, "-00009223372036854775808"},
      {"%.22llo", 1, "0000000000000000000001"},
      {"%#llo", ~0ull, "01777777777777777777777"},
  };
  // clang-format on
  for (const int64_case& c : cases) EXPECT_EQ(format(c.fmt, c.value), c.expected) << "format " << c.fmt;
}

struct pointer_case {
  const char* fmt;
  uintptr_t value;
  const char* expected;
};

TEST(EfiFormatInteger, Pointers) {
  // clang-format off
  static const pointer_case cases[] = {
      {"%p", 0x1234, "00001234"}, {"%#p", 0x1234, "0x00001234"}, {"%p", 0, "00000000"},
      {"%#p", 0, "0x00000000"}, {"%.2p", 0x1234, "1234"}, {"%.0p", 0, ""}, {"%#.0p", 0, ""},
      {"%12p", 0xabc, "    00000abc"}, {"%-12p|", 0xabc, "00000abc    |"},
      {"%012p", 0xabc, "000000000abc"}, {"%#012p", 0xabc, "0x0000000abc"},
      {"%+p", 0xabc, "00000abc"}, {"%p", 0xdeadbeef, "deadbeef"}, {"%.10p", 0x1, "0000000001"},
      {"%hhp", 0x1234, "00001234"}, {"%hp", 0x12345, "00012345"},
  };
  // clang-format on
  for (const pointer_case& c : cases)
    EXPECT_EQ(format(c.fmt, reinterpret_cast<void*>(c.value)), c.expected) << "format " << c.fmt;
  // Whatever the modifier, "p" takes one 32-bit argument.
  EXPECT_EQ(format("%llp %d", reinterpret_cast<void*>(0x1234), 7), "00001234 7");
}

TEST(EfiFormatInteger, CharacterZeroIsStoredAndCounted) {
  EXPECT_EQ(format("x%cy", 0), std::string("x\0y", 3));
  EXPECT_EQ(format("%3c", 0), std::string("  \0", 3));
}

struct star_case {
  const char* fmt;
  int32_t star;
  int32_t value;
  const char* expected;
};

TEST(EfiFormatField, StarWidthAndPrecision) {
  // clang-format off
  static const star_case cases[] = {
      {"%*d|", -4, 1, "1   |"}, {"%.*d", -2, 5, "5"}, {"%*d", 4, 1, "   1"},
      {"%0*d|", -4, 1, "1   |"}, {"%0*d", 4, 1, "0001"}, {"%.*d", 0, 0, ""},
      {"%.*d", 3, 7, "007"}, {"%0.*d", -1, 7, "7"}, {"%05.*d", -1, 7, "00007"},
      {"%05.*d", 2, 7, "   07"}, {"%*c|", -3, 'z', "z  |"}, {"%-*d|", 3, 1, "1  |"},
      {"%-*d|", -3, 1, "1  |"}, {"%*x", 0, 10, "a"},
  };
  // clang-format on
  for (const star_case& c : cases) EXPECT_EQ(format(c.fmt, c.star, c.value), c.expected) << "format " << c.fmt;
  EXPECT_EQ(format("%*.*d", 6, 3, 7), "   007");
  EXPECT_EQ(format("%.*s", 2, "abc"), "ab");
  EXPECT_EQ(format("%*s|", -4, "ab"), "ab  |");
}

struct string_case {
  const char* fmt;
  const char* value;
  const char* expected;
};

TEST(EfiFormatString, ByteStrings) {
  // clang-format off
  static const string_case cases[] = {
      {"%s", nullptr, "(null)"}, {"%.5s", nullptr, ""}, {"%.6s", nullptr, "(null)"},
      {"%.0s", nullptr, ""}, {"%.7s", nullptr, "(null)"}, {"%8s", nullptr, "  (null)"},
      {"%-8s|", nullptr, "(null)  |"}, {"%3.2s|", nullptr, "   |"},
      {"%ls", nullptr, "(null)"}, {"%.5ls", nullptr, ""}, {"%.6ls", nullptr, "(null)"},
      {"%05s", "x", "    x"}, {"%+s", "x", "x"}, {"%#s", "x", "x"}, {"% s", "x", "x"},
      {"%.2s", "abc", "ab"}, {"%.0s", "abc", ""}, {"%.3s", "abc", "abc"}, {"%.9s", "abc", "abc"},
      {"%s", "", ""}, {"%3s", "", "   "}, {"%-4s|", "ab", "ab  |"}, {"%2s", "abcd", "abcd"},
      {"%hs", "abc", "abc"}, {"%hhs", "abc", "abc"}, {"%lls", "abc", "abc"},
      {"%s", "\xc3\xa9\xff", "\xc3\xa9\xff"}, {"%.1s", "\xc3\xa9", "\xc3"},
      {"<%s>", "a%db", "<a%db>"},
  };
  // clang-format on
  for (const string_case& c : cases) EXPECT_EQ(format(c.fmt, c.value), c.expected) << "format " << c.fmt;
}

struct utf16_case {
  const char* fmt;
  std::u16string value;
  std::string expected;
};

TEST(EfiFormatString, Utf16StringsBecomeUtf8) {
  // clang-format off
  static const utf16_case cases[] = {
      {"%ls", {0xd800, 0x0041}, "\xef\xbf\xbd" "A"},
      {"%ls", {0xdbff, 0xdfff}, "\xf4\x8f\xbf\xbf"},
      {"%ls", {0xd83d, 0xde00}, "\xf0\x9f\x98\x80"},
      {"%.3ls", {0xd83d, 0xde00}, ""},
      {"%.4ls", {0xd83d, 0xde00}, "\xf0\x9f\x98\x80"},
      {"%.1ls", {0x00e9}, ""},
      {"%.2ls", {0x00e9}, "\xc3\xa9"},
      {"%ls", {0x0041, 0x00e9, 0x20ac, 0xd83d, 0xde00}, "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"%ls", {0x007f, 0x0080, 0x07ff, 0x0800, 0xffff}, "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf"},
      {"%ls", {0xdc00}, "\xef\xbf\xbd"},
      {"%ls", {0xd800}, "\xef\xbf\xbd"},
      {"%ls", {0xdc00, 0xd800}, "\xef\xbf\xbd\xef\xbf\xbd"},
      {"%ls", {0xd800, 0xd800, 0xdc00}, "\xef\xbf\xbd\xf0\x90\x80\x80"},
      {"%.4ls", {0xd800, 0x0041}, "\xef\xbf\xbd" "A"},
      {"%.3ls", {0xd800, 0x0041}, ""},
      {"%.3ls", {0xdc00, 0x0041}, "\xef\xbf\xbd"},
      {"%.5ls", {0x0061, 0x20ac, 0x0062, 0x0063}, "a\xe2\x82\xac" "b"},
      {"%.3ls", {0x0061, 0x20ac}, "a"},
      {"%.0ls", {0x0061}, ""},
      {"%ls", {}, ""},
      {"%6ls|", {0x20ac}, "   \xe2\x82\xac|"},
      {"%-5ls|", {0x0061, 0x0062}, "ab   |"},
      {"%-4.2ls|", {0x0061, 0x0062, 0x0063}, "ab  |"},
      {"%hls", {0x0061}, ""},  // after "h" the "l" is read as the conversion
  };
  // clang-format on
  for (const utf16_case& c : cases) EXPECT_EQ(format(c.fmt, c.value.c_str()), c.expected) << "format " << c.fmt;
}

struct wide_char_case {
  const char* fmt;
  uint32_t value;
  std::string expected;
};

TEST(EfiFormatString, Utf16Characters) {
  // clang-format off
  static const wide_char_case cases[] = {
      {"%lc", 0x20ac, "\xe2\x82\xac"}, {"%.0lc", 0x20ac, "\xe2\x82\xac"}, {"%.1lc", 0x20ac, "\xe2\x82\xac"},
      {"%lc", 0, ""}, {"%3lc|", 0, "   |"}, {"%lc", 0x41, "A"}, {"%lc", 0x120ac, "\xe2\x82\xac"},
      {"%lc", 0xd800, "\xef\xbf\xbd"}, {"%lc", 0xdc00, "\xef\xbf\xbd"}, {"%4lc", 0xe9, "  \xc3\xa9"},
      {"%-4lc|", 0xe9, "\xc3\xa9  |"}, {"%hc", 0x20ac, "\xac"}, {"%llc", 0x20ac, "\xac"},
  };
  // clang-format on
  for (const wide_char_case& c : cases) EXPECT_EQ(format(c.fmt, c.value), c.expected) << "format " << c.fmt;
}

struct stop_case {
  const char* fmt;
  const char* expected;
};

TEST(EfiFormatStop, UnknownConversionEndsTheOutput) {
  // clang-format off
  static const stop_case cases[] = {
      {"a%zub", "a"}, {"a%fb", "a"}, {"a%nb", "a"}, {"a%Lub", "a"}, {"a%5%b", "a"}, {"a%", "a"},
      {"a%jd", "a"}, {"a%td", "a"}, {"a%qd", "a"}, {"a%hhhd", "a"}, {"a%llld", "a"}, {"a%lhd", "a"},
      {"a%-%b", "a"}, {"a%.%b", "a"}, {"a%5", "a"}, {"a%-", "a"}, {"a%.", "a"}, {"a%ll", "a"},
      {"a%%b", "a%b"}, {"%", ""}, {"ab%e", "ab"}, {"a%Sb", "a"}, {"a%Db", "a"}, {"a% ", "a"},
  };
  // clang-format on
  for (const stop_case& c : cases) {
    char buf[16];
    memset(buf, untouched, sizeof buf);
    int32_t length = print_to_buffer(buf, sizeof buf, c.fmt);
    EXPECT_EQ(std::string(buf), c.expected) << "format " << c.fmt;
    EXPECT_EQ(length, static_cast<int32_t>(strlen(c.expected))) << "format " << c.fmt;
  }
  // The conversion that ends the output takes no argument; the one before does.
  EXPECT_EQ(format("%d%zd%d", 1, 2, 3), "1");
  EXPECT_EQ(format("%*z", 3, 4), "");
}

int32_t read_field(const char* text, const char** rest, ...) {
  va_list args;
  va_start(args, rest);
  *rest = text;
  int32_t value = read_field_number(rest, &args);
  va_end(args);
  return value;
}

TEST(EfiFormatField, ReadFieldNumber) {
  const char* rest;
  EXPECT_EQ(read_field("123x", &rest), 123);
  EXPECT_STREQ(rest, "x");
  EXPECT_EQ(read_field("*d", &rest, -17), -17);
  EXPECT_STREQ(rest, "d");
  EXPECT_EQ(read_field("x", &rest), 0);
  EXPECT_STREQ(rest, "x");
  EXPECT_EQ(read_field("0", &rest), 0);
  EXPECT_STREQ(rest, "");
  EXPECT_EQ(read_field("4294967295d", &rest), -1);  // accumulated in 32 bits
  EXPECT_STREQ(rest, "d");
  EXPECT_EQ(read_field("**", &rest, 4), 4);
  EXPECT_STREQ(rest, "*");
}

TEST(EfiFormatDigits, FourDigitsOfEveryValueBelowTenThousand) {
  for (uint32_t value = 0; value < 10000; value++) {
    char digits[5] = {};
    char expected[5];
    emit_4_digits(digits + 4, value);
    snprintf(expected, sizeof expected, "%04u", value);
    ASSERT_STREQ(digits, expected);
  }
}

TEST(EfiFormatDigits, QuotientByTenThousandIsExactOverItsRange) {
  auto check = [](uint32_t value) {
    char digits[5] = {};
    uint32_t quotient = emit_4_digits_div(digits + 4, value);
    char expected[5];
    snprintf(expected, sizeof expected, "%04u", value % 10000);
    if (quotient != value / 10000 || strcmp(digits, expected) != 0) {
      ADD_FAILURE() << "value " << value;
      return false;
    }
    return true;
  };
  // Dense at both ends and around every multiple of the 2^32 / 10000 period
  // that matters, sparse in between.
  for (uint32_t value = 0; value < 200000; value++)
    if (!check(value)) return;
  for (uint32_t value = emit_4_digits_div_exact_limit - 200000; value < emit_4_digits_div_exact_limit; value++)
    if (!check(value)) return;
  for (uint64_t value = 0; value < emit_4_digits_div_exact_limit; value += 9973)
    if (!check(static_cast<uint32_t>(value))) return;
  EXPECT_TRUE(check(1125520955));  // the largest group the decimal conversion forms
}

// Byte and UTF-16 strings that end right at a page that cannot be read: the
// formatter must stop at the precision without touching the next byte.
struct guarded_page {
  uint8_t* base = nullptr;
  size_t page = 0;
  guarded_page() {
    page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return;
    base = static_cast<uint8_t*>(map);
    mprotect(base + page, page, PROT_NONE);
  }
  ~guarded_page() {
    if (base) munmap(base, 2 * page);
  }
  uint8_t* end() const { return base + page; }
};

TEST(EfiFormatString, ReadsNothingBeyondThePrecision) {
  guarded_page guard;
  ASSERT_NE(guard.base, nullptr);
  char* bytes = reinterpret_cast<char*>(guard.end()) - 3;
  memcpy(bytes, "abc", 3);
  EXPECT_EQ(format("%.3s", bytes), "abc");
  EXPECT_EQ(format("%.*s", 3, bytes), "abc");

  // "a", U+20AC and a surrogate pair: 1 + 3 + 4 bytes of UTF-8.
  const char16_t units[] = {0x0061, 0x20ac, 0xd83d, 0xde00};
  char16_t* wide = reinterpret_cast<char16_t*>(guard.end()) - 4;
  memcpy(wide, units, sizeof units);
  EXPECT_EQ(format("%.*ls", 8, wide), "a\xe2\x82\xac\xf0\x9f\x98\x80");

  // A high surrogate in the last unit: with room for only its 3 bytes the
  // unit after it is not read.
  const char16_t high_last[] = {0x0061, 0xd83d};
  wide = reinterpret_cast<char16_t*>(guard.end()) - 2;
  memcpy(wide, high_last, sizeof high_last);
  EXPECT_EQ(format("%.*ls", 4, wide), "a");
}

}  // namespace
