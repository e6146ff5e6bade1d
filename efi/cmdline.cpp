// The kernel command line from the image's UTF-16 load options.
// See include/efi/cmdline.h.

#include "efi/cmdline.h"

#include "efi/console.h"
#include "efi/format.h"
#include "efi/options.h"
#include "efi/settings.h"

namespace {

constexpr CHAR16 unit_nul = 0x0000;
constexpr CHAR16 unit_line_feed = 0x000a;
constexpr CHAR16 unit_double_quote = 0x0022;
constexpr CHAR16 last_one_byte_unit = 0x007f;
constexpr CHAR16 last_two_byte_unit = 0x07ff;
constexpr CHAR16 high_surrogate_first = 0xd800;
constexpr CHAR16 low_surrogate_first = 0xdc00;
constexpr CHAR16 surrogate_last = 0xdfff;

constexpr uint32_t surrogate_pair_bytes = 4;
constexpr uint32_t three_byte_unit_bytes = 3;
constexpr uint32_t bytes_per_unit = sizeof(CHAR16);

bool ends_text(CHAR16 unit) { return unit == unit_nul || unit == unit_line_feed; }
bool is_high_surrogate(CHAR16 unit) { return unit >= high_surrogate_first && unit < low_surrogate_first; }
bool is_low_surrogate(CHAR16 unit) { return unit >= low_surrogate_first && unit <= surrogate_last; }

// Line feed ends the text before it could count, so only the other ASCII
// white-space units are blanks; U+00A0 and other wide spaces are not.
bool is_blank_unit(CHAR16 unit) { return unit <= last_one_byte_unit && is_white_space(static_cast<char>(unit)); }

// UTF-8 bytes of the text, as print_to_buffer's "%ls" writes them, cut to
// whole words below command_line_limit: the precision of the conversion.
// *too_long is set when the text had to be cut.
uint32_t measure_load_options(const CHAR16* units, uint32_t unit_count, bool* too_long) {
  uint32_t count = 0;
  uint32_t cut = 0;
  bool quoted = false;
  uint32_t i = 0;
  while (i < unit_count) {
    CHAR16 unit = units[i];
    if (unit <= last_one_byte_unit) {
      if (ends_text(unit)) break;
      if (unit == unit_double_quote)
        quoted = !quoted;
      else if (!quoted && is_blank_unit(unit))
        cut = count;
      count += 1;
      i += 1;
    } else if (unit <= last_two_byte_unit) {
      count += 2;
      i += 1;
    } else if (is_high_surrogate(unit)) {
      // Half a pair that ends the text (the units, or a NUL or line feed
      // after it) is dropped.
      if (i + 1 == unit_count || ends_text(units[i + 1])) break;
      if (is_low_surrogate(units[i + 1])) {
        count += surrogate_pair_bytes;
        i += 2;
      } else {
        count += three_byte_unit_bytes;
        i += 1;
      }
    } else {
      count += three_byte_unit_bytes;
      i += 1;
    }
    if (count >= command_line_limit) {
      *too_long = true;
      return cut;
    }
  }
  return count;
}

}  // namespace

char* load_options_to_utf8(const EFI_LOADED_IMAGE_PROTOCOL* image, int32_t* length) {
  const CHAR16* units = static_cast<const CHAR16*>(image->LoadOptions);
  uint32_t precision = 0;
  bool too_long = false;
  if (units != nullptr && image->LoadOptionsSize >= bytes_per_unit)
    precision = measure_load_options(units, image->LoadOptionsSize / bytes_per_unit, &too_long);

  // The formatter ends a lone high surrogate whose U+FFFD would fill the
  // precision exactly, so the bytes kept are its count, not the measure's;
  // the message, the buffer and the length all use that one count.
  const int32_t kept = print_to_buffer(nullptr, 0, "%.*ls", static_cast<int32_t>(precision), units);
  if (too_long) stub_print(STUB_LEVEL_ERROR "ERROR: Command line is too long: truncated to %d bytes\n", kept);

  char* text = nullptr;
  EFI_STATUS status =
      boot_services()->AllocatePool(EfiLoaderData, static_cast<UINTN>(kept) + 1, reinterpret_cast<VOID**>(&text));
  if (status != EFI_SUCCESS) return nullptr;

  print_to_buffer(text, static_cast<uint32_t>(kept) + 1, "%.*ls", static_cast<int32_t>(precision), units);
  *length = kept + 1;
  return text;
}
