// The command line from the UTF-16 load options: conversion, where the text
// ends, the cut at 1024 bytes, allocation and what is read.

#include "efi/cmdline.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>

#include <string>

#include "efi/settings.h"
#include "fake_firmware.h"

namespace {

// Only the fixed front of the message. CutsAtTheLatestBlankOutsideQuotes appends the number of
// bytes kept and " bytes\r\n"; the carriage return is there because the console sends a line feed
// as two characters.
constexpr char too_long_message[] = "EFI stub: ERROR: Command line is too long: truncated to ";

// Fixture for load_options_to_utf8. The tests put UTF-16 options into the fake loaded image, call
// convert(), and compare the returned text and whatever reached the fake console.
class EfiCmdline : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_firmware_reset();
    // The limit is a global that CutMessageIsLevelThree lowers, and this fixture has no TearDown,
    // so the default has to be put back before each test.
    print_level_limit = default_print_level_limit;
  }

  // Converts and checks what every successful conversion must hold.
  std::string convert() {
    // No conversion can report a negative length, so a call that forgets to store the length fails
    // the comparison with the text size.
    int32_t length = -7;
    char* text = load_options_to_utf8(fake_loaded_image(), &length);
    EXPECT_NE(text, nullptr);
    // ASSERT_NE cannot be used in a function that returns a value. The marker text matches no
    // expected string, so the caller's comparison fails too, and nothing is read through the null
    // pointer.
    if (text == nullptr) return "<null>";
    std::string result(text);
    // The reported length includes the closing NUL: "ab" gives 3. Since std::string stops at the
    // first NUL, a stray NUL inside the text would also show up here as a mismatch.
    EXPECT_EQ(length, static_cast<int32_t>(result.size()) + 1);
    const fake_allocation* allocation = fake_find_allocation(text);
    EXPECT_NE(allocation, nullptr);
    if (allocation != nullptr) {
      EXPECT_EQ(allocation->type, EfiLoaderData);
      EXPECT_TRUE(allocation->pool);
      // Only a lower bound, enough to hold the text. AllocatesExactlyTheTextAndItsNul pins the
      // exact size.
      EXPECT_GE(allocation->bytes, static_cast<uint64_t>(length));
    }
    return result;
  }
};

struct conversion_case {
  const char* name;
  std::u16string units;
  std::string expected;
};

TEST_F(EfiCmdline, ConvertsUnitsAndEndsAtNulOrLineFeed) {
  // Strings with a NUL inside are built with an explicit length, because a plain literal would end
  // there. A high surrogate without its partner becomes U+FFFD (ef bf bd) when an ordinary unit
  // follows, but vanishes when the text ends right after it: {d800, 'a'} gives U+FFFD and "a",
  // {'a', d800} gives just "a". Literals such as "\xbd" "a" are split because the hex escape would
  // otherwise swallow the next digit.
  const conversion_case cases[] = {
      {"empty", u"", ""},
      {"ascii", u"root=/dev/vda console=ttyAMA0", "root=/dev/vda console=ttyAMA0"},
      {"line feed ends", u"a b\nc", "a b"},
      {"nul ends", std::u16string(u"ab\0cd", 5), "ab"},
      {"carriage return stays", u"a\rb", "a\rb"},
      {"two bytes", u"caf\u00e9", "caf\xc3\xa9"},
      {"three bytes", u"\u20ac5",
       "\xe2\x82\xac"
       "5"},
      {"surrogate pair", u"\U0001F600!", "\xf0\x9f\x98\x80!"},
      {"lone low surrogate", std::u16string({0xdc00, u'x'}), "\xef\xbf\xbdx"},
      {"high then other", std::u16string({0xd800, u'a'}),
       "\xef\xbf\xbd"
       "a"},
      {"high last unit dropped", std::u16string({u'a', 0xd800}), "a"},
      {"high before nul dropped", std::u16string({u'a', 0xd800, 0x0000, u'b'}), "a"},
      {"high before line feed dropped", std::u16string({u'a', 0xdbff, u'\n'}), "a"},
      // The formatter ends a lone high surrogate whose U+FFFD would fill the
      // measured bytes exactly.
      {"lone high before a dropped one", std::u16string({u'a', u'b', 0xd800, 0xd800}), "ab"},
      {"quotes stay", u"a \"b c\"", "a \"b c\""},
  };
  for (const conversion_case& c : cases) {
    // Without a reset per row, console text from an earlier row would still be there for the
    // empty-console check.
    fake_firmware_reset();
    fake_set_load_options(c.units);
    EXPECT_EQ(convert(), c.expected) << c.name;
    EXPECT_EQ(fake_console_text(), "") << c.name;
  }
}

TEST_F(EfiCmdline, NoWholeUnitGivesTheEmptyText) {
  // In the first row the null pointer decides although the size claims four units. In the other
  // two the pointer is good, but 0 or 1 bytes hold no complete 2-byte unit.
  struct {
    const char* name;
    const void* options;
    uint32_t size;
  } cases[] = {{"null", nullptr, 8}, {"size 0", u"ab", 0}, {"size 1", u"ab", 1}};
  for (const auto& c : cases) {
    fake_firmware_reset();
    fake_set_load_options(c.options, c.size);
    EXPECT_EQ(convert(), "") << c.name;
  }
}

TEST_F(EfiCmdline, OddSizeIgnoresTheLastByte) {
  // Five bytes are the units 'a' and 'b' plus half of 'c'; the half unit must not be converted.
  fake_set_load_options(u"abc", 5);
  EXPECT_EQ(convert(), "ab");
}

// A high surrogate that ends the text counts nothing, so it cannot make the
// text too long.
TEST_F(EfiCmdline, HighSurrogateEndingTheTextCountsNothing) {
  // If the surrogate were counted as a 3-byte U+FFFD, the sum would be 1021 + 3 = 1024, one more
  // than fits beside the NUL. With no blank to cut at, the result would then be empty and a
  // message would be printed.
  fake_set_load_options(std::u16string(1021, u'a') + std::u16string({0xd800, 0x0000}));
  EXPECT_EQ(convert(), std::string(1021, 'a'));
  EXPECT_EQ(fake_console_text(), "");
}

struct long_case {
  const char* name;
  std::u16string units;
  std::string expected;
  int32_t reported_cut;  // -1: no message
};

std::u16string repeat(char16_t unit, size_t count) { return std::u16string(count, unit); }
std::string bytes(char c, size_t count) { return std::string(count, c); }

TEST_F(EfiCmdline, CutsAtTheLatestBlankOutsideQuotes) {
  // Up to 1023 bytes fit in front of the NUL. Longer text is cut at the latest blank outside
  // double quotes, and that blank is dropped; with no such blank nothing is kept. In "last blank
  // wins" the kept part is 2 + 900 = 902 bytes. In the row with three control characters the cut
  // falls on the carriage return at offset 12, so the two before it stay. In "wide character not
  // split" 1000 + 1 + 21 + 3 = 1025 bytes are too many, while "pair ending at 1023" has 1000 + 1 +
  // 18 + 4 and stays whole.
  const long_case cases[] = {
      {"1023 bytes stay whole", repeat(u'a', 1023), bytes('a', 1023), -1},
      {"1024 bytes without blank", repeat(u'a', 1024), "", 0},
      {"blank after byte 1000", repeat(u'a', 1000) + u" " + repeat(u'b', 99), bytes('a', 1000), 1000},
      {"no blank", repeat(u'a', 1100), "", 0},
      {"blanks only in quotes", u"\"" + repeat(u'a', 500) + u" " + repeat(u'a', 599) + u"\"", "", 0},
      {"blank crossing the limit", repeat(u'a', 1023) + u" tail", bytes('a', 1023), 1023},
      {"last blank wins", u"x " + repeat(u'a', 900) + u" " + repeat(u'b', 200), "x " + bytes('a', 900), 902},
      {"tab is a blank", repeat(u'a', 1000) + u"\t" + repeat(u'b', 99), bytes('a', 1000), 1000},
      {"vertical tab, form feed, carriage return", repeat(u'a', 10) + u"\v\f\r" + repeat(u'b', 1100),
       bytes('a', 10) + "\v\f", 12},
      {"no-break space is no blank", repeat(u'a', 1000) + u"\u00a0" + repeat(u'b', 99), "", 0},
      {"wide character not split", repeat(u'a', 1000) + u" " + repeat(u'b', 21) + u"\u20ac", bytes('a', 1000), 1000},
      {"pair not split", repeat(u'a', 1000) + u" " + repeat(u'b', 20) + u"\U0001F600", bytes('a', 1000), 1000},
      {"pair ending at 1023", repeat(u'a', 1000) + u" " + repeat(u'b', 18) + u"\U0001F600",
       bytes('a', 1000) + " " + bytes('b', 18) + "\xf0\x9f\x98\x80", -1},
      {"blank after a closed quote", u"\"a b\" " + repeat(u'c', 1100), "\"a b\"", 5},
      // A lone high surrogate that ends exactly at the cut is not written:
      // the message tells the bytes kept.
      {"lone high in front of the cut", u"ab" + std::u16string({0xd800}) + u" " + repeat(u'c', 1100), "ab", 2},
      {"two lone highs in front of the cut", u"ab" + std::u16string({0xd800, 0xd800}) + u" " + repeat(u'c', 1100),
       "ab\xef\xbf\xbd", 5},
      {"line feed before the limit", repeat(u'a', 1000) + u"\n" + repeat(u'b', 100), bytes('a', 1000), -1},
  };
  for (const long_case& c : cases) {
    fake_firmware_reset();
    fake_set_load_options(c.units);
    EXPECT_EQ(convert(), c.expected) << c.name;
    std::string expected_console;
    // A cut to 0 still prints a message, which is why "no message" needs the separate value -1.
    if (c.reported_cut >= 0) expected_console = too_long_message + std::to_string(c.reported_cut) + " bytes\r\n";
    EXPECT_EQ(fake_console_text(), expected_console) << c.name;
  }
}

// The cut message has level 3: only a limit of 3 or less hides it.
TEST_F(EfiCmdline, CutMessageIsLevelThree) {
  print_level_limit = 3;
  fake_set_load_options(repeat(u'a', 1100));
  // The limit silences the message only: the text without a blank is still cut to nothing.
  EXPECT_EQ(convert(), "");
  EXPECT_EQ(fake_console_text(), "");
}

TEST_F(EfiCmdline, AllocationFailureReturnsNullAndLeavesLength) {
  fake_set_load_options(u"quiet");
  fake_fail_call(fake_service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  int32_t length = -7;
  EXPECT_EQ(load_options_to_utf8(fake_loaded_image(), &length), nullptr);
  // The length is stored only on success, so the caller's old value survives a failed allocation.
  EXPECT_EQ(length, -7);
  EXPECT_TRUE(fake_live_allocations().empty());
  EXPECT_EQ(fake_console_text(), "");
}

TEST_F(EfiCmdline, AllocatesExactlyTheTextAndItsNul) {
  fake_set_load_options(u"caf\u00e9 \u20ac");
  int32_t length = 0;
  char* text = load_options_to_utf8(fake_loaded_image(), &length);
  ASSERT_NE(text, nullptr);
  // "caf" takes 3 bytes, U+00E9 2, the blank 1, U+20AC 3 and the NUL 1: 10 in all.
  EXPECT_EQ(length, 10);
  ASSERT_EQ(fake_live_allocations().size(), 1u);
  EXPECT_EQ(fake_live_allocations()[0].bytes, 10u);
  // A single pool call means the size is known before allocating; no buffer is grown or replaced.
  EXPECT_EQ(fake_call_count(fake_service::AllocatePool), 1u);
}

// Options placed right in front of an inaccessible page: reading one unit
// past LoadOptionsSize faults.
TEST_F(EfiCmdline, ReadsNothingPastTheLoadOptions) {
  const size_t page = 4096;
  void* area = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  // The second page becomes unreadable, so a read that crosses the page boundary stops the test
  // with a fault instead of quietly returning zeros.
  ASSERT_EQ(mprotect(static_cast<char*>(area) + page, page, PROT_NONE), 0);
  const struct {
    const char* name;
    std::u16string units;
    std::string expected;
  } cases[] = {
      {"plain", u"quiet", "quiet"},
      {"high surrogate last", std::u16string({u'a', 0xd83d}), "a"},
      {"pair last", u"a\U0001F600", "a\xf0\x9f\x98\x80"},
      {"lone high then ascii", std::u16string({0xd83d, u'b'}),
       "\xef\xbf\xbd"
       "b"},
  };
  for (const auto& c : cases) {
    fake_firmware_reset();
    size_t size = c.units.size() * sizeof(char16_t);
    // The last unit ends exactly at the protected page: "quiet" is 10 bytes and starts at offset
    // 4086. No NUL follows it, so the size is all that can stop the conversion. A high surrogate
    // in last place checks that its partner is not looked for beyond the end.
    char* at = static_cast<char*>(area) + page - size;
    memcpy(at, c.units.data(), size);
    // Set by hand so that the conversion reads from this very address. It must come after the
    // reset, which runs for each row.
    fake_loaded_image()->LoadOptions = at;
    fake_loaded_image()->LoadOptionsSize = size;
    EXPECT_EQ(convert(), c.expected) << c.name;
  }
  munmap(area, 2 * page);
}

}  // namespace
