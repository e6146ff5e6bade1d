// The EFI stub's console: levelled messages to the firmware's ConOut.
//
// A message is a format for print_to_buffer that may begin with a level
// marker, the byte 0x01 and one character:
//   "0" .. "7"  a level; the message prints only when its level is below
//               print_level_limit, after "EFI stub: "
//   "c"         continues a line: no level, no prefix
// A text without a marker has no level (counts as -1) and always prints.
// The message text itself begins with "ERROR: " (level 3), "WARNING: "
// (level 4), nothing (level 6, information) or "DEBUG: " (level 7).
#pragma once

#include <stdint.h>

#include "uefi/base.h"

// Level markers, to be placed in front of a string literal:
//   stub_print(STUB_LEVEL_ERROR "ERROR: Failed to read file\n");
#define STUB_LEVEL_ERROR \
  "\x01"                 \
  "3"
#define STUB_LEVEL_WARNING \
  "\x01"                   \
  "4"
#define STUB_LEVEL_INFO \
  "\x01"                \
  "6"
#define STUB_LEVEL_DEBUG \
  "\x01"                 \
  "7"
#define STUB_LEVEL_CONTINUE \
  "\x01"                    \
  "c"

// Formats the message into 256 bytes and writes it.  Returns the formatted
// length (0 to 255), 0 when the level filtered it out (no argument is then
// read), or -1 when it needed 256 bytes or more: the first 255 were written,
// then "[Message truncated]\n".
int32_t stub_print(const char* fmt, ...);

// Writes a UTF-8 text as UTF-16, "\n" as "\r\n", in pieces of at most 127
// units.  Bytes that are not valid UTF-8 show as U+0080 .. U+00FF.
void console_write(const char* text);

// Hands one NUL-terminated UTF-16 piece to ConOut's OutputString.
void console_write_utf16(const CHAR16* text);
