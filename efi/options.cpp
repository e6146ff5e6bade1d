// The EFI stub's boot options and the option toolkit.
// See include/efi/options.h.

#include "efi/options.h"

#include "efi/graphics.h"
#include "efi/settings.h"

#include "runtime/string_routines.h"

STUB_DATA uint8_t opt_reserve_flag = 0;

namespace {

// Class bytes of the table's ranges.
constexpr uint8_t C = char_class_control;
constexpr uint8_t S = char_class_control | char_class_space;
constexpr uint8_t H = char_class_space | char_class_hard_space;
constexpr uint8_t P = char_class_punct;
constexpr uint8_t D = char_class_digit;
constexpr uint8_t UX = char_class_upper | char_class_hex_letter;
constexpr uint8_t U = char_class_upper;
constexpr uint8_t LX = char_class_lower | char_class_hex_letter;
constexpr uint8_t L = char_class_lower;

constexpr char double_quote = '"';
constexpr char equals_sign = '=';
constexpr char comma = ',';
constexpr char minus_sign = '-';

constexpr char end_of_options[] = "--";
constexpr char option_nokaslr[] = "nokaslr";
constexpr char option_quiet[] = "quiet";
constexpr char option_noinitrd[] = "noinitrd";
constexpr char option_efi[] = "efi";
constexpr char option_video[] = "video";
constexpr char video_efifb_prefix[] = "efifb:";
constexpr uint32_t video_efifb_prefix_length = sizeof(video_efifb_prefix) - 1;

constexpr char efi_item_novamap[] = "novamap";
constexpr char efi_item_disable_early_pci_dma[] = "disable_early_pci_dma";
constexpr char efi_item_no_disable_early_pci_dma[] = "no_disable_early_pci_dma";
constexpr char efi_item_debug[] = "debug";
// "nochunk" is accepted and changes nothing: it needs no test of its own.

// The parser reads at most this many bytes of the command line.
constexpr uint32_t option_text_limit = 1023;

constexpr uint32_t base_octal = 8;
constexpr uint32_t base_decimal = 10;
constexpr uint32_t base_hexadecimal = 16;
constexpr uint8_t lower_case_bit = 0x20;
constexpr uint8_t hex_letter_bias = 0x57;  // ('a' | 0x20) - 10

bool has_hex_prefix(const char* text) { return text[0] == '0' && (text[1] == 'x' || text[1] == 'X'); }

uint32_t digit_value(char c) {
  uint8_t byte = static_cast<uint8_t>(c);
  if (byte >= '0' && byte <= '9') return byte - '0';
  return static_cast<uint8_t>(byte | lower_case_bit) - hex_letter_bias;
}

void apply_efi_items(const char* list) {
  opt_novamap = list_has_word(list, efi_item_novamap) ? 1 : 0;
  opt_reserve_flag = 0;
  if (list_has_word(list, efi_item_disable_early_pci_dma)) opt_disable_early_pci_dma = 1;
  if (list_has_word(list, efi_item_no_disable_early_pci_dma)) opt_disable_early_pci_dma = 0;
  if (list_has_word(list, efi_item_debug)) print_level_limit = debug_print_level_limit;
}

}  // namespace

// Latin-1 character classes.
const uint8_t char_class_table[256] = {
    C, C,  C,  C,  C,  C,  C,  C, C, S, S, S, S, S, C, C,  // 0x00
    C, C,  C,  C,  C,  C,  C,  C, C, C, C, C, C, C, C, C,  // 0x10
    H, P,  P,  P,  P,  P,  P,  P, P, P, P, P, P, P, P, P,  // 0x20
    D, D,  D,  D,  D,  D,  D,  D, D, D, P, P, P, P, P, P,  // 0x30
    P, UX, UX, UX, UX, UX, UX, U, U, U, U, U, U, U, U, U,  // 0x40
    U, U,  U,  U,  U,  U,  U,  U, U, U, U, P, P, P, P, P,  // 0x50
    P, LX, LX, LX, LX, LX, LX, L, L, L, L, L, L, L, L, L,  // 0x60
    L, L,  L,  L,  L,  L,  L,  L, L, L, L, P, P, P, P, C,  // 0x70
    0, 0,  0,  0,  0,  0,  0,  0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x80
    0, 0,  0,  0,  0,  0,  0,  0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x90
    H, P,  P,  P,  P,  P,  P,  P, P, P, P, P, P, P, P, P,  // 0xa0
    P, P,  P,  P,  P,  P,  P,  P, P, P, P, P, P, P, P, P,  // 0xb0
    U, U,  U,  U,  U,  U,  U,  U, U, U, U, U, U, U, U, U,  // 0xc0
    U, U,  U,  U,  U,  U,  U,  P, U, U, U, U, U, U, U, L,  // 0xd0
    L, L,  L,  L,  L,  L,  L,  L, L, L, L, L, L, L, L, L,  // 0xe0
    L, L,  L,  L,  L,  L,  L,  P, L, L, L, L, L, L, L, L,  // 0xf0
};

EFI_STATUS parse_boot_options(const char* text) {
  if (text == nullptr) return EFI_SUCCESS;

  uint32_t length = strnlen(text, option_text_limit);
  char* copy = nullptr;
  EFI_STATUS status = boot_services()->AllocatePool(EfiLoaderData, length + 1, reinterpret_cast<VOID**>(&copy));
  if (status != EFI_SUCCESS) return status;
  memcpy(copy, text, length);
  copy[length] = '\0';

  char* position = skip_blanks(copy);
  while (*position != '\0') {
    char* param = nullptr;
    char* value = nullptr;
    position = split_next_param(position, &param, &value);
    if (value == nullptr && strcmp(param, end_of_options) == 0) break;
    if (strcmp(param, option_nokaslr) == 0) continue;
    if (strcmp(param, option_quiet) == 0) {
      print_level_limit = quiet_print_level_limit;
    } else if (strcmp(param, option_noinitrd) == 0) {
      opt_noinitrd = 1;
    } else if (value != nullptr && strcmp(param, option_efi) == 0) {
      apply_efi_items(value);
    } else if (value != nullptr && strcmp(param, option_video) == 0 &&
               strncmp(value, video_efifb_prefix, video_efifb_prefix_length) == 0) {
      // The request is the graphics mode selection's to read and carry out.
      parse_fb_suboptions(value + video_efifb_prefix_length);
    }
  }

  boot_services()->FreePool(copy);
  return EFI_SUCCESS;
}

char* split_next_param(char* position, char** param, char** value) {
  char* start = position;
  bool in_quotes = false;
  bool quoted_param = false;
  if (*start == double_quote) {
    start++;
    in_quotes = true;
    quoted_param = true;
  }

  uint32_t end = 0;
  uint32_t split = 0;
  bool has_split = false;
  for (;; end++) {
    char c = start[end];
    if (c == '\0') break;
    if (!in_quotes && is_white_space(c)) break;
    if (!has_split && c == equals_sign && end > 0) {
      split = end;
      has_split = true;
    }
    if (c == double_quote) in_quotes = !in_quotes;
  }

  *param = start;
  // The byte in front of the end: for an empty quoted parameter, its
  // opening quote (start[-1]).
  char* last = start + end - 1;
  if (!has_split) {
    *value = nullptr;
  } else {
    start[split] = '\0';
    char* value_start = start + split + 1;
    if (*value_start == double_quote) {
      value_start++;
      if (*last == double_quote) *last = '\0';
    }
    *value = value_start;
  }
  if (quoted_param && *last == double_quote) *last = '\0';

  char* next = start + end;
  if (is_white_space(*next)) {
    *next = '\0';
    next++;
  }
  return skip_blanks(next);
}

char* skip_blanks(char* position) {
  while (is_white_space(*position)) position++;
  return position;
}

int32_t list_has_word(const char* list, const char* word) {
  uint32_t word_length = strlen(word);
  const char* item = list;
  while (*item != '\0') {
    if (strncmp(item, word, word_length) == 0 && (item[word_length] == comma || item[word_length] == '\0')) return 1;
    while (*item != '\0' && *item != comma) item++;
    if (*item == comma) item++;
  }
  return 0;
}

uint64_t parse_uint64(const char* text, const char** end, uint32_t base) {
  const char* cursor = text;
  if (base == 0) {
    if (has_hex_prefix(cursor) && is_hex_digit(cursor[2])) {
      base = base_hexadecimal;
      cursor += 2;
    } else if (cursor[0] == '0') {
      base = base_octal;
    } else {
      base = base_decimal;
    }
  } else if (base == base_hexadecimal && has_hex_prefix(cursor)) {
    cursor += 2;
  }

  uint64_t value = 0;
  while (is_hex_digit(*cursor)) {
    uint32_t digit = digit_value(*cursor);
    if (digit >= base) break;
    value = value * base + digit;
    cursor++;
  }
  if (end != nullptr) *end = cursor;
  return value;
}

int32_t parse_signed_long(const char* text, const char** end, uint32_t base) {
  if (*text == minus_sign) return static_cast<int32_t>(0u - static_cast<uint32_t>(parse_uint64(text + 1, end, base)));
  return static_cast<int32_t>(static_cast<uint32_t>(parse_uint64(text, end, base)));
}

int32_t take_int_item(const char** position, int32_t* out) {
  if (position == nullptr || *position == nullptr) return int_item_none;
  const char* cursor = *position;
  if (*cursor == '\0') return int_item_none;
  const char* digits = (*cursor == minus_sign) ? cursor + 1 : cursor;
  if ((char_class_table[static_cast<uint8_t>(*digits)] & char_class_digit) == 0) return int_item_none;

  const char* end = cursor;
  int32_t number = parse_signed_long(cursor, &end, 0);
  if (out != nullptr) *out = number;
  *position = end;
  if (*end == comma) {
    *position = end + 1;
    return int_item_comma;
  }
  if (*end == minus_sign) return int_item_range;
  return int_item_last;
}

const char* take_int_list(const char* text, int32_t n, int32_t* ints) {
  // With n == 0 the list is only counted; otherwise ints[1..n-1] are filled.
  // Ranges are counted in 64 bits: their ends come from the text.
  const bool count_only = n <= 0;
  int64_t count = 0;
  int32_t slot = 1;
  const char* cursor = text;
  while (count_only || slot < n) {
    int32_t first = 0;
    int32_t kind = take_int_item(&cursor, &first);
    if (kind == int_item_none) break;
    if (!count_only) ints[slot++] = first;
    count++;
    if (kind == int_item_range) {
      cursor++;  // past the "-"
      int32_t last = 0;
      int32_t range_kind = take_int_item(&cursor, &last);
      if (range_kind == int_item_none || last < first) break;
      int64_t remaining = static_cast<int64_t>(last) - first;  // values after the first
      int64_t room = count_only ? remaining : n - slot;
      if (remaining <= room) {
        for (int64_t v = static_cast<int64_t>(first) + 1; !count_only && v <= last; v++)
          ints[slot++] = static_cast<int32_t>(v);
        count += remaining;
      } else {
        for (int64_t v = static_cast<int64_t>(first) + 1; slot < n; v++) ints[slot++] = static_cast<int32_t>(v);
        count += remaining - 1;
      }
      kind = range_kind;
    }
    if (kind != int_item_comma) break;
  }
  ints[0] = static_cast<int32_t>(static_cast<uint32_t>(count));
  return cursor;
}

uint64_t parse_size_suffixed(const char* text, const char** end) {
  const char* cursor = text;
  uint64_t value = parse_uint64(text, &cursor, 0);
  uint32_t shift = 0;
  switch (*cursor | lower_case_bit) {
    case 'k':
      shift = 10;
      break;
    case 'm':
      shift = 20;
      break;
    case 'g':
      shift = 30;
      break;
    case 't':
      shift = 40;
      break;
    case 'p':
      shift = 50;
      break;
    case 'e':
      shift = 60;
      break;
    default:
      break;
  }
  if (shift != 0) {
    value <<= shift;
    cursor++;
  }
  if (end != nullptr) *end = cursor;
  return value;
}

int32_t reserve_flag_is_clear() { return opt_reserve_flag == 0 ? 1 : 0; }
