// The stub's console: message levels and limits, the 256-byte message
// buffer, the pieces that reach OutputString and the UTF-8 decoding.

#include "efi/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "efi/settings.h"
#include "fake_firmware.h"

namespace {

using pieces = std::vector<std::u16string>;

// Widens byte by byte without decoding, so it is right only for text below 0x80.
std::u16string ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Fixture for stub_print and the two console_write functions. The fake records what OutputString
// receives, and the tests compare either the separate pieces or the joined text.
class EfiConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_firmware_reset();
    print_level_limit = default_print_level_limit;
  }
  // The limit is a global. Restoring it here as well keeps a value set by one of these tests from
  // leaking into tests that do not use this fixture.
  void TearDown() override { print_level_limit = default_print_level_limit; }
  // The pieces keep their boundaries, for tests about splitting; shown() joins them for tests that
  // care only about the text.
  static const pieces& sent() { return fake_console_pieces(); }
  static std::u16string shown() {
    std::u16string text;
    for (const std::u16string& piece : sent()) text += piece;
    return text;
  }
};

struct level_case {
  int32_t limit;
  const char* message;
  pieces expected;
  // Counts the formatted bytes after the level marker, without the "EFI stub: " prefix and without
  // the carriage return added on output: "ERROR: x\n" counts 9.
  int32_t result;
};

// A message prints when its level is below the limit: level 7 appears under 8 but not under 7. The
// marker "\x01" "c" carries no level, so its text prints even under limit 0 and gets no prefix. A
// level with no text behind it prints the prefix alone and returns 0, while a lone "\x01" is
// ordinary text. Marker and digit are separate literals because the hex escape would otherwise
// take in the digit.
TEST_F(EfiConsole, LevelsAgainstTheLimit) {
  // clang-format off
  static const level_case cases[] = {
      {7, "\x01" "3ERROR: x\n", {u"EFI stub: ", u"ERROR: x\r\n"}, 9},
      {7, "\x01" "4WARNING: w\n", {u"EFI stub: ", u"WARNING: w\r\n"}, 11},
      {7, "\x01" "6info\n", {u"EFI stub: ", u"info\r\n"}, 5},
      {7, "\x01" "7DEBUG: y\n", {}, 0},
      {10, "\x01" "7DEBUG: y\n", {u"EFI stub: ", u"DEBUG: y\r\n"}, 9},
      {4, "\x01" "4WARNING: w\n", {}, 0},
      {4, "\x01" "3ERROR: x\n", {u"EFI stub: ", u"ERROR: x\r\n"}, 9},
      {1, "\x01" "0zero", {u"EFI stub: ", u"zero"}, 4},
      {0, "\x01" "0zero", {}, 0},
      {8, "\x01" "7DEBUG: y", {u"EFI stub: ", u"DEBUG: y"}, 8},
      {10, "\x01" "5five", {u"EFI stub: ", u"five"}, 4},
      {5, "\x01" "5five", {}, 0},
      {-5, "\x01" "0zero", {}, 0},
      {7, "\x01" "cmore\n", {u"more\r\n"}, 5},
      {0, "\x01" "cmore\n", {u"more\r\n"}, 5},
      {7, "\x01" "c", {}, 0},
      {7, "\x01" "3", {u"EFI stub: "}, 0},
      {7, "\x01", {u"\x0001"}, 1},
  };
  // clang-format on
  for (const level_case& c : cases) {
    fake_console_clear();
    print_level_limit = c.limit;
    // The failure text skips the first byte, the unprintable marker. For the row that holds
    // nothing else this yields an empty string, still inside the array.
    EXPECT_EQ(stub_print(c.message), c.result) << "limit " << c.limit << " message " << c.message + 1;
    EXPECT_EQ(sent(), c.expected) << "limit " << c.limit << " message " << c.message + 1;
  }
}

// Only the digits 0 to 7 and "c" after "\x01" form a marker. Anything else stays in the output and
// counts in the result, so "\x01" "8text" returns 6 and gets no prefix.
TEST_F(EfiConsole, TextsWithoutALevelPrintUnderEveryLimit) {
  struct unlevelled_case {
    const char* message;
    std::u16string expected;
    int32_t result;
  };
  // clang-format off
  static const unlevelled_case cases[] = {
      {"plain\n", u"plain\r\n", 6},
      {"\x01" "8text", u"\x0001" "8text", 6},
      {"\x01" "9x", u"\x0001" "9x", 3},
      {"\x01" "Ax", u"\x0001" "Ax", 3},
      {"\x02" "3x", u"\x0002" "3x", 3},
  };
  // clang-format on
  for (int32_t limit = 0; limit <= 10; limit++) {
    print_level_limit = limit;
    for (const unlevelled_case& c : cases) {
      fake_console_clear();
      EXPECT_EQ(stub_print(c.message), c.result) << "limit " << limit;
      // One single piece also shows that no prefix was sent ahead of the text.
      EXPECT_EQ(sent(), pieces{c.expected}) << "limit " << limit;
    }
  }
}

TEST_F(EfiConsole, MessagesAreFormattedWithTheirArguments) {
  // "value 42 of x" is 13 bytes and the line feed makes 14. The prefix goes out as a piece of its
  // own and is not counted.
  EXPECT_EQ(stub_print("\x01"
                       "6value %d of %s\n",
                       42, "x"),
            14);
  EXPECT_EQ(sent(), (pieces{u"EFI stub: ", u"value 42 of x\r\n"}));

  fake_console_clear();
  EXPECT_EQ(stub_print("%u%%", 7u), 2);
  EXPECT_EQ(shown(), u"7%");
}

TEST_F(EfiConsole, FilteredMessageReadsNoArgument) {
  // Formatting would read through the bad pointer.
  const char* unreadable = reinterpret_cast<const char*>(16);
  EXPECT_EQ(stub_print("\x01"
                       "7DEBUG: %s\n",
                       unreadable),
            0);
  EXPECT_TRUE(sent().empty());
}

TEST_F(EfiConsole, MessageCutAtTheBufferSize) {
  struct length_case {
    // The 256-byte buffer keeps one byte for the NUL, so 255 is the longest text that passes whole
    // and 256 the first to return -1.
    size_t text_bytes;  // of the formatted message after the marker
    int32_t result;
    bool truncated;
  };
  static const length_case cases[] = {
      {254, 254, false}, {255, 255, false}, {256, -1, true}, {257, -1, true}, {600, -1, true},
  };
  for (const length_case& c : cases) {
    fake_console_clear();
    // "ERROR: " takes 7 of the bytes, so the filler is that much shorter and the total is exactly
    // text_bytes. A row must not go below 7, or the subtraction wraps.
    std::string text = "ERROR: " + std::string(c.text_bytes - 7, 'e');
    EXPECT_EQ(stub_print("\x01"
                         "3%s",
                         text.c_str()),
              c.result)
        << c.text_bytes;
    // substr leaves shorter texts as they are, so the same line serves both the whole and the cut
    // rows.
    std::u16string expected = u"EFI stub: " + ascii(text.substr(0, 255));
    if (c.truncated) expected += u"[Message truncated]\r\n";
    EXPECT_EQ(shown(), expected) << c.text_bytes;
  }
}

TEST_F(EfiConsole, CutInsideAConvertedCharacterEndsBeforeIt) {
  // 254 letters and U+20AC need 257 bytes: the 3-byte form does not fit.
  std::u16string wide = std::u16string(254, u'w') + u"\u20ac";
  EXPECT_EQ(stub_print("%ls", wide.c_str()), -1);
  // The notice follows directly after the 254 letters: no part of the character's UTF-8 form may
  // be left in the buffer and shown as stray units.
  EXPECT_EQ(shown(), std::u16string(254, u'w') + u"[Message truncated]\r\n");

  // 252 letters and U+20AC fill exactly 255 bytes.
  fake_console_clear();
  wide = std::u16string(252, u'w') + u"\u20ac";
  // The result counts UTF-8 bytes, not characters: 252 + 3 = 255, although only 253 units are
  // shown.
  EXPECT_EQ(stub_print("%ls", wide.c_str()), 255);
  EXPECT_EQ(shown(), wide);
}

TEST_F(EfiConsole, ZeroByteEndsThePrintedTextButCounts) {
  // %c with 0 puts a NUL into the message: 'a', 'b', NUL, 'c', 'd' make 5 bytes. Output stops at
  // the NUL, so the last two are counted but not shown.
  EXPECT_EQ(stub_print("ab%ccd", 0), 5);
  EXPECT_EQ(shown(), u"ab");

  // The full length decides the cut, not what prints.
  fake_console_clear();
  std::string tail(260, 't');
  // 2 + 1 + 260 = 263 bytes do not fit, so the result is -1 and the notice appears, even though
  // the visible text ends after "ab".
  EXPECT_EQ(stub_print("ab%c%s", 0, tail.c_str()), -1);
  EXPECT_EQ(shown(), u"ab[Message truncated]\r\n");
}

struct piece_case {
  const char* name;
  std::string text;
  pieces expected;
};

std::u16string units(size_t count, char16_t unit = u'a') { return std::u16string(count, unit); }

std::u16string line_ends(size_t count) {
  std::u16string text;
  for (size_t i = 0; i < count; i++) text += u"\r\n";
  return text;
}

// A piece is sent once it holds 126 or more units, and a line feed or surrogate pair is never
// divided. So 125 letters and a line feed make one piece of 125 + 2 = 127 units, while after 126
// letters the "\r\n" opens the next piece. With 64 line feeds the first 63 fill 126 units and the
// last goes alone. An existing carriage return is kept, which is why "\r\n" comes out as "\r\r\n".
TEST_F(EfiConsole, ConsoleWriteSplitsIntoPieces) {
  // clang-format off
  const piece_case cases[] = {
      {"empty", "", {}},
      {"carriage return and line feed", "\r\n", {u"\r\r\n"}},
      {"one letter", "a", {u"a"}},
      {"125", std::string(125, 'a'), {units(125)}},
      {"126", std::string(126, 'a'), {units(126)}},
      {"127", std::string(127, 'a'), {units(126), units(1)}},
      {"252", std::string(252, 'a'), {units(126), units(126)}},
      {"300", std::string(300, 'a'), {units(126), units(126), units(48)}},
      {"line feed at 126", std::string(125, 'a') + "\nb", {units(125) + u"\r\n", u"b"}},
      {"line feed at 125", std::string(124, 'a') + "\nb", {units(124) + u"\r\n", u"b"}},
      {"line feed at 127", std::string(126, 'a') + "\nb", {units(126), u"\r\nb"}},
      {"line feed last", std::string(125, 'a') + "\n", {units(125) + u"\r\n"}},
      {"pair at 126", std::string(125, 'a') + "\xf0\x9f\x98\x80" "b", {units(125) + u"\U0001F600", u"b"}},
      {"three-byte at 126", std::string(125, 'a') + "\xe2\x82\xac" "b", {units(125) + u"\u20ac", u"b"}},
      {"only line feeds", std::string(64, '\n'), {line_ends(63), line_ends(1)}},
  };
  // clang-format on
  for (const piece_case& c : cases) {
    fake_console_clear();
    console_write(c.text.c_str());
    EXPECT_EQ(sent(), c.expected) << c.name;
    for (const std::u16string& piece : sent()) {
      // Text that ends exactly on a boundary, such as 252 letters, must not cause an empty call at
      // the end.
      EXPECT_FALSE(piece.empty()) << c.name;
      // 127 is reached only when a two-unit character starts at the last free place, after 125
      // units.
      EXPECT_LE(piece.size(), 127u) << c.name;
    }
  }
}

struct decode_case {
  const char* name;
  // Passed on through c_str(), so a row cannot contain a zero byte.
  std::string bytes;
  std::u16string expected;
};

// A valid shortest form becomes its character: f0 9f 98 80 is U+1F600, sent as d83d de00. In any
// other sequence just the first byte is taken, as the unit of the same value, and decoding starts
// again at the next byte. So e2 c3 a9 gives 00e2 and then a proper 00e9, and a line feed after a
// broken lead still gets its carriage return.
TEST_F(EfiConsole, Utf8DecodingTable) {
  // clang-format off
  const decode_case cases[] = {
      // valid, shortest forms
      {"two bytes", "\xc3\xa9", u"\u00e9"},
      {"three bytes", "\xe2\x82\xac", u"\u20ac"},
      {"four bytes", "\xf0\x9f\x98\x80", {0xd83d, 0xde00}},
      {"four bytes low", "\xf0\x9d\xa0\x80", {0xd836, 0xdc00}},
      {"smallest two", "\xc2\x80", {0x0080}},
      {"largest two", "\xdf\xbf", {0x07ff}},
      {"smallest three", "\xe0\xa0\x80", {0x0800}},
      {"below surrogates", "\xed\x9f\xbf", {0xd7ff}},
      {"above surrogates", "\xee\x80\x80", {0xe000}},
      {"largest three", "\xef\xbf\xbf", {0xffff}},
      {"smallest four", "\xf0\x90\x80\x80", {0xd800, 0xdc00}},
      {"largest scalar", "\xf4\x8f\xbf\xbf", {0xdbff, 0xdfff}},
      {"ascii", "A\x7f\x01", {0x0041, 0x007f, 0x0001}},
      // truncated sequences: the lead byte alone, the rest afresh
      {"lead alone", "\xc3", {0x00c3}},
      {"lead then ascii", "\xc3" "A", {0x00c3, 0x0041}},
      {"three cut after two", "\xe2\x82", {0x00e2, 0x0082}},
      {"three cut by ascii", "\xe2\x82" "A", {0x00e2, 0x0082, 0x0041}},
      {"four cut after three", "\xf0\x9f\x98", {0x00f0, 0x009f, 0x0098}},
      {"lead before line feed", "\xe2\n", {0x00e2, 0x000d, 0x000a}},
      {"lead before valid", "\xe2\xc3\xa9", {0x00e2, 0x00e9}},
      // not the shortest form
      {"overlong two", "\xc0\x80", {0x00c0, 0x0080}},
      {"overlong two high", "\xc1\xbf", {0x00c1, 0x00bf}},
      {"overlong three", "\xe0\x9f\xbf", {0x00e0, 0x009f, 0x00bf}},
      {"overlong four", "\xf0\x8f\xbf\xbf", {0x00f0, 0x008f, 0x00bf, 0x00bf}},
      // surrogates and values above U+10FFFF
      {"encoded high surrogate", "\xed\xa0\x80", {0x00ed, 0x00a0, 0x0080}},
      {"encoded low surrogate", "\xed\xbf\xbf", {0x00ed, 0x00bf, 0x00bf}},
      {"above scalar range", "\xf4\x90\x80\x80", {0x00f4, 0x0090, 0x0080, 0x0080}},
      {"largest four-byte lead", "\xf7\xbf\xbf\xbf", {0x00f7, 0x00bf, 0x00bf, 0x00bf}},
      // leads of 5 to 8 bits and stray continuation bytes
      {"five-byte lead", "\xf8\x88\x80\x80\x80", {0x00f8, 0x0088, 0x0080, 0x0080, 0x0080}},
      {"six-byte lead", "\xfc\x80", {0x00fc, 0x0080}},
      {"fe", "\xfe", {0x00fe}},
      {"ff", "\xff", {0x00ff}},
      {"continuation alone", "\x80", {0x0080}},
      {"continuation run", "\xbf\x80", {0x00bf, 0x0080}},
  };
  // clang-format on
  for (const decode_case& c : cases) {
    fake_console_clear();
    console_write(c.bytes.c_str());
    EXPECT_EQ(sent(), pieces{c.expected}) << c.name;
  }
}

TEST_F(EfiConsole, FailingConsoleStillGetsEveryPiece) {
  // Every call from the first one on answers with an error, yet output must neither stop nor
  // repeat a piece.
  fake_fail_from(fake_service::OutputString, 1, EFI_DEVICE_ERROR);
  console_write(std::string(200, 'f').c_str());
  // 200 letters are sent as 126 and 74.
  EXPECT_EQ(fake_call_count(fake_service::OutputString), 2u);
  // The result is the formatted length, whatever the console answered. The prefix and the text add
  // two more calls, which makes four.
  EXPECT_EQ(stub_print("\x01"
                       "3ERROR: x\n"),
            9);
  EXPECT_EQ(fake_call_count(fake_service::OutputString), 4u);
}

// Text that is already UTF-16 goes out in one call, and the surrogate pair arrives unchanged.
TEST_F(EfiConsole, Utf16PieceGoesToConOut) {
  console_write_utf16(u"piece \U0001F600");
  EXPECT_EQ(fake_call_count(fake_service::OutputString), 1u);
  EXPECT_EQ(sent(), pieces{u"piece \U0001F600"});
}

}  // namespace
