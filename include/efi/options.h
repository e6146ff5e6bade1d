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

// The toolkit's reserve flag: 0 at start, cleared by every "efi" value.
extern uint8_t opt_reserve_flag;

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

// Options no setting of the boot flow uses, kept with the toolkit.

// An optional "-" and a parse_uint64 number; the low 32 bits.
int32_t parse_signed_long(const char* text, const char** end, uint32_t base);

// Results of take_int_item.
inline constexpr int32_t int_item_none = 0;
inline constexpr int32_t int_item_last = 1;
inline constexpr int32_t int_item_comma = 2;
inline constexpr int32_t int_item_range = 3;

// Reads an optional "-" and a number at *position into *out (when out is
// given) and moves past it: int_item_none at NULL, NUL or no digit;
// int_item_comma past a following ","; int_item_range on a following "-";
// else int_item_last.
int32_t take_int_item(const char** position, int32_t* out);

// Reads a comma list of integers and ranges "a-b" into ints[1..n-1];
// ints[0] receives the count of values the list held (a range cut short by
// the room still counts its whole length but for its end).  Returns where
// reading stopped.
const char* take_int_list(const char* text, int32_t n, int32_t* ints);

// A parse_uint64 number (base 0) with an optional K, M, G, T, P or E suffix
// (either case) scaling it by 2^10 .. 2^60.
uint64_t parse_size_suffixed(const char* text, const char** end);

// 1 while opt_reserve_flag is 0.
int32_t reserve_flag_is_clear();
