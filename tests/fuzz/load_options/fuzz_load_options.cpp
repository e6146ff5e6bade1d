// Fuzzes load_options_to_utf8 with the input as the UTF-16 load options,
// held in a buffer of exactly that size (an odd last byte included), so the
// sanitizers catch any read past LoadOptionsSize.
//
// The result must be a NUL-terminated text whose length is its size plus
// one, at most 1023 bytes, and a prefix of an independent conversion of the
// whole text, cut where a text of 1024 bytes or more must be cut.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "efi/cmdline.h"
#include "host_pool_firmware.h"
#include "utf8_append.h"

namespace {

// The whole text as UTF-8, and for each byte offset whether a character
// starts there and whether it is a blank outside quotes.
struct reference {
  std::string text;
  // Per byte: 'c' a character starts, 'b' a blank outside quotes starts,
  // 'h' the U+FFFD of a high surrogate without its low one starts, '.' the
  // rest of a character.
  std::string boundary;
};

reference convert(const uint16_t* units, size_t count) {
  reference ref;
  bool quoted = false;
  for (size_t i = 0; i < count; i++) {
    uint32_t u = units[i];
    if (u == 0 || u == 0x0a) break;
    size_t before = ref.text.size();
    char kind = 'c';
    if (u >= 0xd800 && u < 0xdc00) {
      if (i + 1 == count || units[i + 1] == 0 || units[i + 1] == 0x0a) break;
      if (units[i + 1] >= 0xdc00 && units[i + 1] <= 0xdfff) {
        u = 0x10000 + ((u - 0xd800) << 10) + (units[i + 1] - 0xdc00);
        i++;
      } else {
        u = 0xfffd;
        kind = 'h';
      }
    } else if (u >= 0xdc00 && u <= 0xdfff) {
      u = 0xfffd;
    } else if (u == '"') {
      quoted = !quoted;
    } else if (!quoted && (u == ' ' || (u >= 0x09 && u <= 0x0d))) {
      kind = 'b';
    }
    append_utf8(ref.text, u);
    ref.boundary += kind;
    ref.boundary.append(ref.text.size() - before - 1, '.');
  }
  return ref;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host_firmware_reset();
  uint8_t* options = static_cast<uint8_t*>(malloc(size == 0 ? 1 : size));
  if (size != 0) memcpy(options, data, size);

  EFI_LOADED_IMAGE_PROTOCOL image = {};
  image.LoadOptions = size == 0 ? nullptr : options;
  image.LoadOptionsSize = static_cast<uint32_t>(size);

  int32_t length = -1;
  char* text = load_options_to_utf8(&image, &length);
  if (text == nullptr) abort();
  size_t produced = strlen(text);
  if (length != static_cast<int32_t>(produced) + 1 || produced > 1023) abort();

  uint16_t* units = static_cast<uint16_t*>(malloc((size / 2 + 1) * sizeof(uint16_t)));
  memcpy(units, options, size / 2 * 2);
  reference ref = convert(units, size / 2);
  if (ref.text.compare(0, produced, text, produced) != 0) abort();
  // A text of 1024 bytes or more ends in front of its latest blank outside
  // quotes within the first 1024 bytes, or is empty without one.
  size_t expected = ref.text.size();
  if (expected >= 1024) {
    expected = 0;
    for (size_t i = 0; i < 1024; i++)
      if (ref.boundary[i] == 'b') expected = i;
  }
  // The formatter ends the text before a lone high surrogate whose U+FFFD
  // would fill the measured length exactly.
  bool dropped_high = expected >= 3 && ref.boundary[expected - 3] == 'h' && produced == expected - 3;
  if (produced != expected && !dropped_high) abort();

  host_free_pool(text);
  if (host_firmware.live_pool_allocations != 0) abort();
  free(units);
  free(options);
  return 0;
}
