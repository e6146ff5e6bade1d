// Public interface of the XZ decoder (single-call mode as the boot core uses it).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum xz_mode {
  XZ_SINGLE,    // whole stream in one call; the output buffer is the dictionary
  XZ_PREALLOC,  // accepted by the interface, not supported by this decoder
  XZ_DYNALLOC,  // accepted by the interface, not supported by this decoder
};

enum xz_ret {
  XZ_OK = 0,
  XZ_STREAM_END = 1,
  XZ_UNSUPPORTED_CHECK = 2,
  XZ_MEM_ERROR = 3,
  XZ_MEMLIMIT_ERROR = 4,
  XZ_FORMAT_ERROR = 5,
  XZ_OPTIONS_ERROR = 6,
  XZ_DATA_ERROR = 7,
  XZ_BUF_ERROR = 8,
};

struct xz_buf {
  const uint8_t* in;
  size_t in_pos;
  size_t in_size;
  uint8_t* out;
  size_t out_pos;
  size_t out_size;
};

struct xz_dec;

// Fills the CRC-32 lookup table that the decoder reads through xz_crc32_table().
void xz_crc32_init(void);
// NULL when the mode is not XZ_SINGLE or an allocation fails.
struct xz_dec* xz_dec_init(enum xz_mode mode, uint32_t dict_max);
enum xz_ret xz_dec_run(struct xz_dec* s, struct xz_buf* b);
void xz_dec_end(struct xz_dec* s);

// Provided by the environment the decoder is linked into: the image routes
// them to its unpack heap and BSS table, host and test builds to the C library.
void* xz_alloc(int32_t size);
void xz_free(void* block);
uint32_t* xz_crc32_table(void);

#ifdef __cplusplus
}
#endif
