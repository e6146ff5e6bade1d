// The "efifb:" request parser and the small pixel helpers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "efi/graphics.h"

namespace {

// Equal to the state that SetUp leaves, so a case that expects it proves that the skipped item
// wrote no field at all.
constexpr fb_request_record untouched = {};

// The texts of a case are parsed in turn without a reset between them, so expected is the sum of
// their effects. That lets a case show which fields a later item leaves alone.
struct parse_case {
  const char* name;
  std::vector<const char*> texts;  // one parse_fb_suboptions call each
  fb_request_record expected;
};

void PrintTo(const parse_case& c, std::ostream* out) { *out << c.name; }

// The mode number lives in the same field as the width of a resolution request, so kind has to be
// read first to know which of the two it is.
constexpr fb_request_record mode(uint32_t number) { return {FB_REQ_MODE, number, 0, 0, 0}; }
// A format of -1 means that no layout was asked for, 0 is rgb and 1 is bgr. A depth of 0 means
// that no depth was asked for.
constexpr fb_request_record resolution(uint32_t width, uint32_t height, int32_t format, uint8_t depth) {
  return {FB_REQ_RES, width, height, format, depth};
}
constexpr fb_request_record kind_only(uint32_t kind) { return {kind, 0, 0, 0, 0}; }

// Large numbers keep only their low bits: 4294967298 is 2^32 + 2 and gives mode 2, 4294968320 is
// 2^32 + 1024 and gives width 1024, and depth 288 is 256 + 32 and gives 32. Mode numbers follow
// the C prefixes, so "010" is 8, while resolutions are decimal, so "0800" is 800. A "mode=2" after
// "1024x768-bgr" overwrites just kind and the shared field, which leaves height 768 and format 1
// behind.
const parse_case parse_cases[] = {
    {"empty", {""}, untouched},
    {"mode_hexadecimal", {"mode=0x3"}, mode(3)},
    {"mode_hexadecimal_capital_prefix", {"mode=0X1f"}, mode(31)},
    {"mode_octal", {"mode=010"}, mode(8)},
    {"mode_decimal", {"mode=12"}, mode(12)},
    {"mode_without_digits_is_zero", {"mode="}, mode(0)},
    {"mode_low_32_bits", {"mode=4294967298"}, mode(2)},
    {"mode_followed_by_item", {"mode=7,junk"}, mode(7)},
    {"mode_trailing_letter_skipped", {"mode=5x"}, untouched},
    {"mode_other_separator_skipped", {"mode=3;1"}, untouched},
    {"mode_lone_hex_prefix_skipped", {"mode=0x"}, untouched},
    {"mode_blank_not_skipped", {"mode= 3"}, untouched},
    {"mode_capital_skipped", {"Mode=3"}, untouched},
    {"resolution_any_layout", {"1024x768"}, resolution(1024, 768, -1, 0)},
    {"resolution_rgb", {"1024x768-rgb"}, resolution(1024, 768, 0, 0)},
    {"resolution_bgr", {"1024x768-bgr"}, resolution(1024, 768, 1, 0)},
    {"resolution_depth", {"1024x768-32"}, resolution(1024, 768, -1, 32)},
    {"resolution_depth_low_8_bits", {"1024x768-288"}, resolution(1024, 768, -1, 32)},
    {"resolution_width_low_32_bits", {"4294968320x768"}, resolution(1024, 768, -1, 0)},
    {"resolution_decimal_only", {"0800x0600"}, resolution(800, 600, -1, 0)},
    {"resolution_capital_x_skipped", {"1024X768"}, untouched},
    {"resolution_no_height_skipped", {"1024x"}, untouched},
    {"resolution_signed_height_skipped", {"1024x-768"}, untouched},
    {"resolution_empty_layout_skipped", {"1024x768-"}, untouched},
    {"resolution_long_word_skipped", {"1024x768-rgbx"}, untouched},
    {"resolution_unknown_word_skipped", {"1024x768-foo"}, untouched},
    {"resolution_capital_word_skipped", {"1024x768-RGB"}, untouched},
    {"resolution_trailing_byte_skipped", {"1024x768x"}, untouched},
    {"resolution_depth_trailing_byte_skipped", {"1024x768-16bit"}, untouched},
    {"resolution_no_width_skipped", {"x768"}, untouched},
    {"auto", {"auto"}, kind_only(FB_REQ_AUTO)},
    {"list", {"list"}, kind_only(FB_REQ_LIST)},
    {"last_item_wins", {"list,auto"}, kind_only(FB_REQ_AUTO)},
    {"junk_after_accepted_item", {"auto,junk"}, kind_only(FB_REQ_AUTO)},
    {"junk_before_accepted_item", {"junk,list"}, kind_only(FB_REQ_LIST)},
    {"empty_items", {",,list,"}, kind_only(FB_REQ_LIST)},
    {"auto_with_suffix_skipped", {"autox"}, untouched},
    {"auto_capital_skipped", {"Auto"}, untouched},
    {"list_with_prefix_skipped", {"xlist"}, untouched},
    {"kinds_keep_other_fields", {"1024x768-bgr,list"}, {FB_REQ_LIST, 1024, 768, 1, 0}},
    {"mode_keeps_resolution_fields", {"1024x768-bgr", "mode=2"}, {FB_REQ_MODE, 2, 768, 1, 0}},
    {"resolution_rewrites_both_wanted_values", {"640x480-16", "800x600-rgb"}, resolution(800, 600, 0, 0)},
    {"skipped_item_changes_nothing", {"mode=4", "1024x768-foo"}, mode(4)},
};

class EfiGraphicsParse : public testing::TestWithParam<parse_case> {
 protected:
  // The parser writes to a global and leaves fields it does not need as they were, so without this
  // reset a case would see the values of the one before.
  void SetUp() override { fb_request = {}; }
};

TEST_P(EfiGraphicsParse, Request) {
  const parse_case& c = GetParam();
  for (const char* text : c.texts) {
    // A copy of the characters, because the comparison after the call has to notice a parser that
    // cuts the text at its separators.
    std::string before = text;
    parse_fb_suboptions(text);
    EXPECT_EQ(before, text) << "the text is only read";
  }
  // The fields are compared one by one, so that a failure names the field that differs.
  EXPECT_EQ(fb_request.kind, c.expected.kind);
  EXPECT_EQ(fb_request.mode_or_width, c.expected.mode_or_width);
  EXPECT_EQ(fb_request.height, c.expected.height);
  EXPECT_EQ(fb_request.want_format, c.expected.want_format);
  EXPECT_EQ(fb_request.want_depth, c.expected.want_depth);
}

INSTANTIATE_TEST_SUITE_P(Items, EfiGraphicsParse, testing::ValuesIn(parse_cases),
                         [](const auto& test) { return std::string(test.param.name); });

struct depth_case {
  EFI_GRAPHICS_PIXEL_FORMAT format;
  EFI_PIXEL_BITMASK masks;
  uint32_t depth;
};

TEST(EfiGraphicsHelpers, ModePixelDepth) {
  // Only PixelBitMask looks at the masks. Every other format here gives 32, even the unknown
  // format 7 and the bgr row with 5-6-5 masks. For bit masks the four are joined and the depth
  // runs from the lowest to the highest set bit: 0x7c00, 0x03e0 and 0x001f join to 0x7fff, bits 0
  // to 14, so 15. The reserved mask counts as well, which makes 24 into 32.
  const depth_case cases[] = {
      {PixelRedGreenBlueReserved8BitPerColor, {0, 0, 0, 0}, 32},
      {PixelBlueGreenRedReserved8BitPerColor, {0xf800, 0x07e0, 0x001f, 0}, 32},
      {PixelBltOnly, {0, 0, 0, 0}, 32},
      {static_cast<EFI_GRAPHICS_PIXEL_FORMAT>(7), {0, 0, 0, 0}, 32},
      {PixelBitMask, {0, 0, 0, 0}, 0},
      {PixelBitMask, {0xf800, 0x07e0, 0x001f, 0}, 16},
      {PixelBitMask, {0x00ff0000, 0x0000ff00, 0x000000ff, 0}, 24},
      {PixelBitMask, {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000}, 32},
      // A span: the gap between red and blue counts.
      {PixelBitMask, {0xf000, 0, 0x000f, 0}, 16},
      {PixelBitMask, {0x7c00, 0x03e0, 0x001f, 0}, 15},
      {PixelBitMask, {0x80000000, 0, 0, 0}, 1},
      {PixelBitMask, {0, 0, 0, 0x00000001}, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mode_pixel_depth(c.format, c.masks), c.depth)
        << "format " << c.format << " masks " << std::hex << c.masks.RedMask << "/" << c.masks.GreenMask << "/"
        << c.masks.BlueMask << "/" << c.masks.ReservedMask;
}

// The position is the lowest set bit and the width runs up to the highest one. 0x90 has bits 4 and
// 7 set, so its position is 4 and its width 4, although two bits between them are clear.
TEST(EfiGraphicsHelpers, MaskPositionAndWidth) {
  struct {
    uint32_t mask;
    uint8_t position, width;
  } const cases[] = {
      {0, 0, 0},           {0xf800, 11, 5},     {0x07e0, 5, 6},      {0x001f, 0, 5},
      {0xff000000, 24, 8}, {0x80000000, 31, 1}, {0xffffffff, 0, 32}, {0x90, 4, 4},  // not contiguous: the span
  };
  for (const auto& c : cases) {
    // Neither value is an expected result, so the row with mask 0 shows that both outputs are
    // written even when no bit is set.
    uint8_t position = 0xee, width = 0xee;
    mask_pos_size(c.mask, &position, &width);
    EXPECT_EQ(position, c.position) << std::hex << c.mask;
    EXPECT_EQ(width, c.width) << std::hex << c.mask;
  }
}

// A text equal to the prefix matches, as does an empty prefix. A text shorter than the prefix must
// fail at its terminator, and case counts.
TEST(EfiGraphicsHelpers, StartsWith) {
  EXPECT_TRUE(starts_with("mode=3", "mode="));
  EXPECT_TRUE(starts_with("mode=", "mode="));
  EXPECT_TRUE(starts_with("abc", ""));
  EXPECT_FALSE(starts_with("mode", "mode="));
  EXPECT_FALSE(starts_with("", "a"));
  EXPECT_FALSE(starts_with("Mode=", "mode="));
}

}  // namespace
