// Device-tree files named in the image's UTF-16 load options.
#pragma once

#include <stdint.h>

#include "uefi/uefi.h"

// A name holds at most this many units before its NUL.
inline constexpr uint32_t option_name_max_units = 255;
// An EFI_FILE_INFO record with room for a 256-unit name after it: first the
// name to open, then what GetInfo writes.
inline constexpr uint32_t file_info_buffer_bytes = SIZE_OF_EFI_FILE_INFO + (option_name_max_units + 1) * 2;
static_assert(file_info_buffer_bytes == 592);

// Files are read into whole pages of 32-bit address space.
inline constexpr uint32_t max_option_files_bytes = 0xfffff000u;

// Concatenates the files named by option in the load options into one page
// buffer; address and size 0 when none is named.  Outputs are written only
// on success.
EFI_STATUS load_option_files(const EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* option, int32_t option_bytes,
                             uint32_t soft_limit, uint32_t hard_limit, uint32_t* address, uint32_t* size);

// Called once with the addresses of load_option_files' copies of
// LoadOptions and LoadOptionsSize, before the search; leaves both as they
// are.
void load_options_hook(const void** text, uint32_t* size);

// The scan of the load options, apart from the firmware.  The text is read
// as little-endian UTF-16 units from bytes, at any alignment.
struct option_scan {
  const uint8_t* text;
  uint32_t units;     // no unit at or past this is read
  uint32_t position;  // where the remaining text starts
};

// Moves scan.position to the next occurrence of the word (word_bytes bytes,
// compared as bytes) that has at least one unit after it, and returns true;
// false when there is none.
bool find_option_word(option_scan& scan, const void* word, uint32_t word_bytes);

// Takes the name that starts at scan.position: leading slashes and
// backslashes skipped, slashes stored as backslashes, ended by NUL, line
// feed or blank (consumed, not stored) or after 255 units.  Writes the name
// with a NUL into name (256 units) and moves scan.position past what it
// consumed.  Returns the name's length in units.
uint32_t take_option_name(option_scan& scan, CHAR16* name);
