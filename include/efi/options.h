// The EFI stub's boot options and the small toolkit that reads them.
//
// The command line's bytes are classed one by one with char_class_table
// (Latin-1), so the byte 0xA0 counts as white space wherever it stands.
#pragma once

#include <stdint.h>

#include "uefi/uefi.h"

// Character classes.
inline constexpr uint8_t char_class_upper = 0x01;
inline constexpr uint8_t char_class_lower = 0x02;
inline constexpr uint8_t char_class_digit = 0x04;
inline constexpr uint8_t char_class_control = 0x08;
inline constexpr uint8_t char_class_punct = 0x10;
inline constexpr uint8_t char_class_space = 0x20;
inline constexpr uint8_t char_class_hex_letter = 0x40;
inline constexpr uint8_t char_class_hard_space = 0x80;
inline constexpr uint8_t char_class_hex_digit = char_class_digit | char_class_hex_letter;

extern const uint8_t char_class_table[256];

inline bool is_white_space(char c) { return (char_class_table[static_cast<uint8_t>(c)] & char_class_space) != 0; }
inline bool is_hex_digit(char c) { return (char_class_table[static_cast<uint8_t>(c)] & char_class_hex_digit) != 0; }

// Reads the stub's options from the first 1023 bytes of text (may be NULL)
// into the settings, working on a pool copy so the text stays unchanged.
// Returns EFI_SUCCESS, or the status of the failed pool allocation (then no
// setting has changed).
EFI_STATUS parse_boot_options(const char* text);

// Cuts the parameter at position (neither NUL nor white space) out of its
// writable text: *param receives its start, *value the start of what follows
// its first "=" (NULL without one).  Enclosing double quotes of the whole
// parameter or of the value are removed; blanks inside them do not end it.
// Returns the start of the next parameter, or the final NUL.
char* split_next_param(char* position, char** param, char** value);

// The first position at or after position that is not white space.
char* skip_blanks(char* position);

// 1 when an item of the comma list equals word, else 0.  Items are not
// trimmed.
int32_t list_has_word(const char* list, const char* word);

// Unsigned number in base (2..16, or 0 to choose "0x" hexadecimal, "0"
// octal or decimal from the text).  No sign, no leading blanks; wraps
// modulo 2^64.  *end (when end is given) receives the first byte not used.
uint64_t parse_uint64(const char* text, const char** end, uint32_t base);

// Results of take_int_item, a toolkit routine that only the tests call
// (tests/unit/efi_options/option_toolkit.h).
inline constexpr int32_t int_item_none = 0;
inline constexpr int32_t int_item_last = 1;
inline constexpr int32_t int_item_comma = 2;
inline constexpr int32_t int_item_range = 3;
