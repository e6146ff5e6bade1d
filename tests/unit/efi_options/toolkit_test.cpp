// The option toolkit: character classes, parameter splitting, comma lists
// and the number parsers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "option_toolkit.h"

namespace {

TEST(EfiCharClass, RangesHaveTheirClasses) {
  const struct {
    int first, last;
    uint8_t expected;
  } ranges[] = {
      {0x00, 0x08, 0x08}, {0x09, 0x0d, 0x28}, {0x0e, 0x1f, 0x08}, {0x20, 0x20, 0xa0}, {0x21, 0x2f, 0x10},
      {0x30, 0x39, 0x04}, {0x3a, 0x40, 0x10}, {0x41, 0x46, 0x41}, {0x47, 0x5a, 0x01}, {0x5b, 0x60, 0x10},
      {0x61, 0x66, 0x42}, {0x67, 0x7a, 0x02}, {0x7b, 0x7e, 0x10}, {0x7f, 0x7f, 0x08}, {0x80, 0x9f, 0x00},
      {0xa0, 0xa0, 0xa0}, {0xa1, 0xbf, 0x10}, {0xc0, 0xd6, 0x01}, {0xd7, 0xd7, 0x10}, {0xd8, 0xde, 0x01},
      {0xdf, 0xf6, 0x02}, {0xf7, 0xf7, 0x10}, {0xf8, 0xff, 0x02},
  };
  int covered = 0;
  for (const auto& r : ranges) {
    for (int byte = r.first; byte <= r.last; byte++, covered++)
      EXPECT_EQ(char_class_table[byte], r.expected) << "byte " << std::hex << byte;
  }
  EXPECT_EQ(covered, 256);
}

struct split_case {
  std::string input;
  std::string param;
  const char* value;  // nullptr: no value
  std::string rest;
};

TEST(EfiSplitParam, CutsParameterAndValue) {
  const split_case cases[] = {
      {"abc def", "abc", nullptr, "def"},
      {"abc", "abc", nullptr, ""},
      {"k=v  \t next", "k", "v", "next"},
      {"a=b=c", "a", "b=c", ""},
      {"=quiet x", "=quiet", nullptr, "x"},
      {"==x", "=", "x", ""},
      {"a=", "a", "", ""},
      {"\"abc\"=x", "abc\"", "x", ""},
      {"\"a b\" c", "a b", nullptr, "c"},
      {"\"efi=debug\" q", "efi", "debug", "q"},
      {"efi=\"a b\" c", "efi", "a b", "c"},
      {"efi=\"a b\"c d", "efi", "a b\"c", "d"},
      {"\"\" x", "", nullptr, "x"},
      {"\"", "", nullptr, ""},
      {"a=\"", "a", "", ""},
      {"x=\"open rest", "x", "open rest", ""},
      {"a\"b c\"d e", "a\"b c\"d", nullptr, "e"},
      {"a\"=\"b", "a\"", "b", ""},
      {"p\xa0q", "p", nullptr, "q"},
  };
  for (const split_case& c : cases) {
    std::vector<char> text(c.input.begin(), c.input.end());
    text.push_back('\0');
    char* param = nullptr;
    char* value = reinterpret_cast<char*>(1);
    char* next = split_next_param(text.data(), &param, &value);
    EXPECT_EQ(std::string(param), c.param) << c.input;
    if (c.value == nullptr) {
      EXPECT_EQ(value, nullptr) << c.input;
    } else {
      ASSERT_NE(value, nullptr) << c.input;
      EXPECT_EQ(std::string(value), c.value) << c.input;
    }
    EXPECT_EQ(std::string(next), c.rest) << c.input;
  }
}

TEST(EfiSkipBlanks, StopsAtTheFirstNonBlank) {
  char text[] = " \t\v\xa0x y";
  EXPECT_EQ(skip_blanks(text), text + 4);
  char empty[] = "";
  EXPECT_EQ(skip_blanks(empty), empty);
}

TEST(EfiListHasWord, MatchesWholeItemsOnly) {
  const struct {
    const char* list;
    const char* word;
    int32_t expected;
  } cases[] = {
      {"debug", "debug", 1},
      {"novamap,debug", "debug", 1},
      {"debug,novamap", "debug", 1},
      {"xdebug", "debug", 0},
      {"debugx", "debug", 0},
      {"", "debug", 0},
      {",,debug", "debug", 1},
      {"deb,ug", "debug", 0},
      {"a, debug", "debug", 0},
      {"debug ", "debug", 0},
      {"Debug", "debug", 0},
      {"a,,b", "", 1},
      {"no_disable_early_pci_dma", "disable_early_pci_dma", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(list_has_word(c.list, c.word), c.expected) << c.list << " / " << c.word;
}

struct number_case {
  const char* text;
  uint32_t base;
  uint64_t value;
  uint32_t end;  // offset of the first byte not used
};

TEST(EfiParseUint64, ReadsDigitsOfTheBase) {
  const number_case cases[] = {
      {"0x1f", 0, 31, 4},
      {"0X1F", 16, 31, 4},
      {"1f", 16, 31, 2},
      {"0x", 0, 0, 1},
      {"0xg", 16, 0, 2},
      {"0xg", 0, 0, 1},
      {"010", 0, 8, 3},
      {"09", 0, 0, 1},
      {"12abc", 10, 12, 2},
      {"12abc", 0, 12, 2},
      {"18446744073709551616", 10, 0, 20},
      {"ffffffffffffffff", 16, ~0ull, 16},
      {"-5", 10, 0, 0},
      {" 5", 10, 0, 0},
      {"", 0, 0, 0},
      {"777", 8, 511, 3},
      {"1012", 2, 5, 3},
      {"FfG", 16, 255, 2},
  };
  for (const number_case& c : cases) {
    const char* end = nullptr;
    EXPECT_EQ(parse_uint64(c.text, &end, c.base), c.value) << c.text << " base " << c.base;
    EXPECT_EQ(end - c.text, static_cast<ptrdiff_t>(c.end)) << c.text << " base " << c.base;
    EXPECT_EQ(parse_uint64(c.text, nullptr, c.base), c.value) << c.text;
  }
}

TEST(EfiParseUint64, TwentyNinesWrap) {
  uint64_t expected = 0;
  for (int i = 0; i < 20; i++) expected = expected * 10 + 9;
  EXPECT_EQ(parse_uint64("99999999999999999999", nullptr, 10), expected);
}

TEST(EfiParseSignedLong, NegatesAndKeepsTheLow32Bits) {
  const struct {
    const char* text;
    int32_t value;
    uint32_t end;
  } cases[] = {{"-5", -5, 2}, {"42x", 42, 2}, {"0x100000001", 1, 11}, {"-0x10", -16, 5}, {"-", 0, 1}};
  for (const auto& c : cases) {
    const char* end = nullptr;
    EXPECT_EQ(parse_signed_long(c.text, &end, 0), c.value) << c.text;
    EXPECT_EQ(end - c.text, static_cast<ptrdiff_t>(c.end)) << c.text;
  }
}

TEST(EfiTakeIntItem, ReportsWhatFollowsTheNumber) {
  const struct {
    const char* text;
    int32_t result;
    int32_t value;
    uint32_t moved;
  } cases[] = {
      {"12", int_item_last, 12, 2},   {"12,3", int_item_comma, 12, 3}, {"4-7", int_item_range, 4, 1},
      {"-3,", int_item_comma, -3, 3}, {"x", int_item_none, 99, 0},     {"", int_item_none, 99, 0},
      {"5 6", int_item_last, 5, 1},
  };
  for (const auto& c : cases) {
    const char* position = c.text;
    int32_t value = 99;
    EXPECT_EQ(take_int_item(&position, &value), c.result) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(position - c.text, static_cast<ptrdiff_t>(c.moved)) << c.text;
  }
  const char* none = nullptr;
  EXPECT_EQ(take_int_item(&none, nullptr), int_item_none);
  EXPECT_EQ(take_int_item(nullptr, nullptr), int_item_none);
  const char* position = "8,";
  EXPECT_EQ(take_int_item(&position, nullptr), int_item_comma);
}

TEST(EfiTakeIntList, FillsValuesAndCounts) {
  const struct {
    const char* text;
    int32_t n;
    std::vector<int32_t> expected;  // ints[0] and the values stored
  } cases[] = {
      {"1,2,3", 5, {3, 1, 2, 3}},
      {"1,2,3", 3, {2, 1, 2}},
      {"2-5", 8, {4, 2, 3, 4, 5}},
      {"2-5,9", 8, {5, 2, 3, 4, 5, 9}},
      {"1,2-9", 4, {8, 1, 2, 3}},  // the cut range counts its length but for its end
      {"5-2,7", 8, {1, 5}},
      {"3,x,4", 8, {1, 3}},
      {"", 4, {0}},
      {"1,2-4,8", 0, {5}},
      {"2147483645-2147483647", 8, {3, 2147483645, 2147483646, 2147483647}},
  };
  for (const auto& c : cases) {
    std::vector<int32_t> ints(16, -99);
    take_int_list(c.text, c.n, ints.data());
    std::vector<int32_t> got(ints.begin(), ints.begin() + c.expected.size());
    EXPECT_EQ(got, c.expected) << c.text << " n " << c.n;
    EXPECT_EQ(ints[c.expected.size()], -99) << c.text << " n " << c.n << ": wrote too far";
  }
}

TEST(EfiParseSizeSuffixed, ScalesBySuffix) {
  const struct {
    const char* text;
    uint64_t value;
    uint32_t end;
  } cases[] = {
      {"4k", 4096, 2},       {"4K", 4096, 2},       {"16M", 16ull << 20, 3},
      {"2g", 2ull << 30, 2}, {"1T", 1ull << 40, 2}, {"1p", 1ull << 50, 2},
      {"1E", 1ull << 60, 2}, {"12", 12, 2},         {"0x10k", 16 << 10, 5},
      {"3x", 3, 1},          {"k", 0, 1},
  };
  for (const auto& c : cases) {
    const char* end = nullptr;
    EXPECT_EQ(parse_size_suffixed(c.text, &end), c.value) << c.text;
    EXPECT_EQ(end - c.text, static_cast<ptrdiff_t>(c.end)) << c.text;
  }
}

}  // namespace
