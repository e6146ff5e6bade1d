// The EFI stub's text formatter: printf-style integer, character and string
// conversions into a bounded byte buffer.
//
// Always NUL-terminates what it stores (unless size is 0) and returns the
// length the complete text needs, so a caller detects a cut by comparing the
// result with the buffer size.  "%ls" and "%lc" read UTF-16 and write UTF-8.
// Decimal digits come from multiplications and shifts: the image runs on
// processors without a divide instruction and links no division helpers.
#pragma once

#include <stdarg.h>
#include <stdint.h>

int32_t print_to_buffer_va(char* buf, uint32_t size, const char* fmt, va_list args);
// No printf format attribute: "%ls" and "%lc" take UTF-16, not wchar_t.
int32_t print_to_buffer(char* buf, uint32_t size, const char* fmt, ...);

// Building blocks of the formatter, declared for their unit tests.

// Reads a width or precision at *cursor: a run of digits (moving the cursor
// past them), or "*" taking the next int argument; otherwise 0.
int32_t read_field_number(const char** cursor, va_list* args);

// Four decimal digits of value (below 10000), leading zeros included, into
// the four bytes before end.
void emit_4_digits(char* end, uint32_t value);

// The four lowest decimal digits of value into the four bytes before end;
// returns value / 10000.  Exact for every value below
// emit_4_digits_div_exact_limit.
uint32_t emit_4_digits_div(char* end, uint32_t value);

inline constexpr uint32_t emit_4_digits_div_exact_limit = 1128869999u;
