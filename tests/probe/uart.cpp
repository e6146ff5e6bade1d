// Polled PL011 output.  Every access is guarded and the waits are bounded:
// an address taken from a hostile tree or a wrong board guess must neither
// fault nor hang the report, which semihosting carries as well.
#include "probe.h"

namespace {
constexpr uintptr_t pl011_data = 0x00;
constexpr uintptr_t pl011_flags = 0x18;
constexpr uintptr_t primecell_id0 = 0xff0;
constexpr uint32_t pl011_tx_full = 1u << 5;
constexpr uint32_t uart_wait_limit = 100000;
// PrimeCell identification bytes at 0xff0..0xffc, least significant first.
constexpr uint8_t primecell_id[4] = {0x0d, 0xf0, 0x05, 0xb1};
constexpr uintptr_t pl011_periph_id0 = 0xfe0;
constexpr uint32_t pl011_part_number = 0x011;

bool put_uart_char(uintptr_t base, char c) {
  uint32_t flags = 0;
  for (uint32_t spins = 0; spins < uart_wait_limit; ++spins) {
    if (!probe_read_word(base + pl011_flags, &flags)) return false;
    if (!(flags & pl011_tx_full)) break;
  }
  return probe_write_word(base + pl011_data, static_cast<uint8_t>(c));
}
}  // namespace

bool uart_is_pl011(uintptr_t base) {
  if (base == 0 || (base & 0xfff) != 0) return false;
  for (uint32_t i = 0; i < 4; ++i) {
    uint32_t value = 0;
    if (!probe_read_word(base + primecell_id0 + 4 * i, &value)) return false;
    if ((value & 0xff) != primecell_id[i]) return false;
  }
  uint32_t part_low = 0, part_high = 0;
  if (!probe_read_word(base + pl011_periph_id0, &part_low) || !probe_read_word(base + pl011_periph_id0 + 4, &part_high))
    return false;
  return ((part_low & 0xff) | ((part_high & 0xf) << 8)) == pl011_part_number;
}

void uart_write(uintptr_t base, const char* text) {
  if (base == 0) return;
  for (; *text; ++text) {
    if (*text == '\n' && !put_uart_char(base, '\r')) return;
    if (!put_uart_char(base, *text)) return;
  }
}
