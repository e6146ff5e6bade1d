// The kernel command line, made from the image's UTF-16 load options.
#pragma once

#include <stdint.h>

#include "uefi/uefi.h"

// The longest command line, its NUL included.
inline constexpr uint32_t command_line_limit = 1024;

// Converts the load options of image to a NUL-terminated UTF-8 text in
// EfiLoaderData pool memory, which the caller owns.  The text ends at the
// first NUL or line feed unit; a text of 1024 bytes or more is cut in front
// of its latest blank outside double quotes, with a message.  On success
// *length receives the text's byte count plus one (never 0).  Returns NULL,
// with *length untouched, when the pool allocation fails.
char* load_options_to_utf8(const EFI_LOADED_IMAGE_PROTOCOL* image, int32_t* length);
