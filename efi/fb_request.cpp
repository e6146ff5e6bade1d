// The "video=efifb:" request: parsed while the options are read, carried
// out later by the graphics mode selection.  See include/efi/graphics.h.

#include "efi/graphics.h"
#include "efi/options.h"
#include "efi/settings.h"

#include "runtime/string_routines.h"

STUB_DATA fb_request_record fb_request = {};

namespace {

constexpr char item_separator = ',';
constexpr char mode_prefix[] = "mode=";
constexpr char resolution_separator = 'x';
constexpr char layout_separator = '-';
constexpr char layout_rgb[] = "rgb";
constexpr char layout_bgr[] = "bgr";
constexpr char item_auto[] = "auto";
constexpr char item_list[] = "list";

constexpr uint32_t base_decimal = 10;
constexpr uint32_t base_from_text = 0;

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

bool ends_item(char c) { return c == '\0' || c == item_separator; }

// The position after an accepted item: past its "," or on the final NUL.
const char* after_item(const char* end) { return *end == item_separator ? end + 1 : end; }

bool take_mode_item(const char* item, const char** next) {
  if (!starts_with(item, mode_prefix)) return false;
  const char* end = nullptr;
  uint64_t number = parse_uint64(item + sizeof(mode_prefix) - 1, &end, base_from_text);
  if (!ends_item(*end)) return false;
  fb_request.kind = FB_REQ_MODE;
  fb_request.mode_or_width = static_cast<uint32_t>(number);
  *next = after_item(end);
  return true;
}

bool take_resolution_item(const char* item, const char** next) {
  if (!is_decimal_digit(*item)) return false;
  const char* cursor = nullptr;
  uint64_t width = parse_uint64(item, &cursor, base_decimal);
  if (*cursor != resolution_separator || !is_decimal_digit(cursor[1])) return false;
  uint64_t height = parse_uint64(cursor + 1, &cursor, base_decimal);

  int32_t format = fb_any_format;
  uint8_t depth = fb_any_depth;
  if (*cursor == layout_separator) {
    cursor++;
    if (starts_with(cursor, layout_rgb)) {
      format = PixelRedGreenBlueReserved8BitPerColor;
      cursor += sizeof(layout_rgb) - 1;
    } else if (starts_with(cursor, layout_bgr)) {
      format = PixelBlueGreenRedReserved8BitPerColor;
      cursor += sizeof(layout_bgr) - 1;
    } else if (is_decimal_digit(*cursor)) {
      depth = static_cast<uint8_t>(parse_uint64(cursor, &cursor, base_decimal));
    } else {
      return false;
    }
  }
  if (!ends_item(*cursor)) return false;

  fb_request.kind = FB_REQ_RES;
  fb_request.mode_or_width = static_cast<uint32_t>(width);
  fb_request.height = static_cast<uint32_t>(height);
  fb_request.want_format = format;
  fb_request.want_depth = depth;
  *next = after_item(cursor);
  return true;
}

bool take_word_item(const char* item, const char* word, size_t word_length, fb_request_kind kind, const char** next) {
  if (!starts_with(item, word) || !ends_item(item[word_length])) return false;
  fb_request.kind = kind;
  *next = after_item(item + word_length);
  return true;
}

const char* skip_item(const char* item) {
  while (!ends_item(*item)) item++;
  return after_item(item);
}

}  // namespace

bool starts_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

void parse_fb_suboptions(const char* text) {
  const char* item = text;
  while (*item != '\0') {
    const char* next = nullptr;
    if (take_mode_item(item, &next) || take_resolution_item(item, &next) ||
        take_word_item(item, item_auto, sizeof(item_auto) - 1, FB_REQ_AUTO, &next) ||
        take_word_item(item, item_list, sizeof(item_list) - 1, FB_REQ_LIST, &next)) {
      item = next;
    } else {
      item = skip_item(item);
    }
  }
}
