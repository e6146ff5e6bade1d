// The option toolkit's routines that the boot flow never calls, and the
// flag only they read.  The image keeps them with the toolkit
// (efi/options.cpp); only the tests and the fuzz target call them.
#pragma once

#include <stdint.h>

#include "efi/options.h"

// The toolkit's reserve flag: 0 at start, cleared by every "efi" value.
extern uint8_t opt_reserve_flag;

// An optional "-" and a parse_uint64 number; the low 32 bits.
int32_t parse_signed_long(const char* text, const char** end, uint32_t base);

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
