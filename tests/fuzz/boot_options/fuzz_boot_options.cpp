// Fuzzes parse_boot_options and the option toolkit with the input as a
// command line, held in a buffer of exactly its size plus the NUL, so the
// sanitizers catch any byte read or written out of bounds.
//
// parse_boot_options must succeed, leave the text unchanged, free its copy
// and leave every setting in its domain.  split_next_param, walked over a
// copy, must stay inside the text and always make progress; the number
// parsers must stop inside the text.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "efi/options.h"
#include "host_pool_firmware.h"
#include "option_toolkit.h"

namespace {

void reset_settings() {
  print_level_limit = default_print_level_limit;
  opt_noinitrd = 0;
  opt_novamap = 0;
  opt_disable_early_pci_dma = 0;
  opt_reserve_flag = 1;
}

bool is_flag(uint8_t value) { return value == 0 || value == 1; }

void check_split_walk(const uint8_t* data, size_t size) {
  char* text = static_cast<char*>(malloc(size + 1));
  memcpy(text, data, size);
  text[size] = '\0';
  char* end = text + size;
  char* position = skip_blanks(text);
  while (*position != '\0') {
    char* param = nullptr;
    char* value = nullptr;
    char* next = split_next_param(position, &param, &value);
    if (next <= position || next > end) abort();
    if (param < text || param > end) abort();
    if (value != nullptr && (value <= param || value > end)) abort();
    if (strlen(param) > static_cast<size_t>(end - param)) abort();
    position = next;
  }
  free(text);
}

void check_numbers(const uint8_t* data, size_t size) {
  if (size == 0) return;
  char* text = static_cast<char*>(malloc(size));
  memcpy(text, data + 1, size - 1);
  text[size - 1] = '\0';
  const char* end = nullptr;
  const uint32_t bases[] = {0, 2, 8, 10, 16};
  parse_uint64(text, &end, bases[data[0] % 5]);
  if (end < text || end > text + size - 1) abort();
  parse_size_suffixed(text, &end);
  if (end < text || end > text + size - 1) abort();
  int32_t ints[9];
  const char* stop = take_int_list(text, data[0] % 10, ints);
  if (stop < text || stop > text + size - 1) abort();
  free(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host_firmware_reset();
  reset_settings();
  char* line = static_cast<char*>(malloc(size + 1));
  memcpy(line, data, size);
  line[size] = '\0';

  if (parse_boot_options(line) != EFI_SUCCESS) abort();
  if (memcmp(line, data, size) != 0 || line[size] != '\0') abort();
  if (host_firmware.live_pool_allocations != 0) abort();
  if (print_level_limit != default_print_level_limit && print_level_limit != quiet_print_level_limit &&
      print_level_limit != debug_print_level_limit)
    abort();
  if (!is_flag(opt_noinitrd) || !is_flag(opt_novamap) || !is_flag(opt_disable_early_pci_dma) ||
      !is_flag(opt_reserve_flag))
    abort();

  // A failed allocation changes nothing.
  reset_settings();
  host_firmware.fail_next_allocation = true;
  if (parse_boot_options(line) != EFI_OUT_OF_RESOURCES) abort();
  if (print_level_limit != default_print_level_limit || opt_noinitrd || opt_novamap || opt_disable_early_pci_dma)
    abort();

  check_split_walk(data, size);
  check_numbers(data, size);
  free(line);
  return 0;
}
