// Shared declarations of the probe kernel: the assembly helpers, the
// report line and the pieces that fill it.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Everything is local to the image: reached PC-relatively, never through a GOT.
#pragma GCC visibility push(hidden)

// Laid out by probe_entry: the boot registers as they arrived.
struct entry_state {
  uint32_t r0;
  uint32_t r1;
  uint32_t r2;
  uint32_t cpsr;
  uint32_t entry;
};

extern "C" {
void probe_main(const entry_state* state);

bool probe_read_midr(uint32_t* out);
bool probe_read_id_pfr1(uint32_t* out);
bool probe_read_id_mmfr0(uint32_t* out);
bool probe_read_sctlr(uint32_t* out);
bool probe_read_hsctlr(uint32_t* out);
bool probe_read_vbar(uint32_t* out);
bool probe_read_hvbar(uint32_t* out);
bool probe_write_sctlr(uint32_t value);
bool probe_write_vbar(uint32_t value);
bool probe_write_hvbar(uint32_t value);
bool probe_read_word(uintptr_t address, uint32_t* out);
bool probe_write_word(uintptr_t address, uint32_t value);
bool probe_install_low_vectors();
uint32_t probe_semihost(uint32_t operation, uintptr_t argument);

extern const uint8_t probe_pl1_vectors[];
extern const uint8_t probe_hyp_vectors[];

// Link-time bounds: [__probe_image_start, __probe_load_end) is the raw
// image (probe.bin), probe_expected_sum the word the build patches.
extern const uint8_t __probe_image_start[];
extern const uint8_t __probe_load_end[];
extern const uint8_t __probe_bss_start[];
extern const uint8_t __probe_bss_end[];
extern const uint32_t probe_expected_sum;

void* memset(void* dest, int value, size_t count);
void* memcpy(void* dest, const void* src, size_t count);
}

// Processor modes and status bits.
constexpr uint32_t mode_mask = 0x1f;
constexpr uint32_t mode_usr = 0x10;
constexpr uint32_t mode_fiq = 0x11;
constexpr uint32_t mode_irq = 0x12;
constexpr uint32_t mode_svc = 0x13;
constexpr uint32_t mode_mon = 0x16;
constexpr uint32_t mode_abt = 0x17;
constexpr uint32_t mode_hyp = 0x1a;
constexpr uint32_t mode_und = 0x1b;
constexpr uint32_t mode_sys = 0x1f;
constexpr uint32_t cpsr_f = 1u << 6;
constexpr uint32_t cpsr_i = 1u << 7;
constexpr uint32_t cpsr_a = 1u << 8;
constexpr uint32_t sctlr_m = 1u << 0;
constexpr uint32_t sctlr_c = 1u << 2;
constexpr uint32_t sctlr_i = 1u << 12;
constexpr uint32_t sctlr_v = 1u << 13;

// Semihosting operations.
constexpr uint32_t semihost_write0 = 0x04;
constexpr uint32_t semihost_exit_extended = 0x20;
constexpr uint32_t semihost_application_exit = 0x20026;

// The report line: fixed buffer, appends are cut at the end and flagged.
struct report_line {
  char* text;
  uint32_t capacity;  // bytes, the final NUL included
  uint32_t used;
  bool truncated;
};

void put_char(report_line& line, char c);
void put_text(report_line& line, const char* text);
void put_hex(report_line& line, uint64_t value);
// Two hex digits, no prefix.
void put_hex_byte(report_line& line, uint8_t value);
void put_decimal(report_line& line, uint32_t value);
// " key=" (a space before every key but the first)
void put_key(report_line& line, const char* key);
void put_key_hex(report_line& line, const char* key, uint64_t value);
void put_quoted(report_line& line, const uint8_t* bytes, uint32_t length);

// CRC-32 as zlib computes it (reflected, polynomial 0xedb88320).
uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, uint32_t length);

// PL011 UART, every access guarded.
bool uart_is_pl011(uintptr_t base);
void uart_write(uintptr_t base, const char* text);

#pragma GCC visibility pop
