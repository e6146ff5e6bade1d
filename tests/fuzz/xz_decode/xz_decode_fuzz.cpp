// libFuzzer target: single-call decoding of arbitrary input into a bounded
// output buffer.  ASan sees any access outside the exact-size buffers.  A
// stream that decodes is decoded again into a buffer of exactly its size
// (same result expected) and one byte shorter (XZ_BUF_ERROR expected).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "xz/xz.h"
#include "xz_test_env.h"

namespace {

constexpr size_t kOutputLimit = 1 << 20;

xz_ret decode(const uint8_t* in, size_t in_size, size_t out_size, uint8_t** out, size_t* out_pos) {
  *out = static_cast<uint8_t*>(malloc(out_size ? out_size : 1));
  xz_crc32_init();
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  if (s == nullptr) abort();
  xz_buf b = {in, 0, in_size, *out, 0, out_size};
  xz_ret ret = xz_dec_run(s, &b);
  xz_dec_end(s);
  if (xz_test_heap_live_bytes() != 0) abort();
  if (b.in_pos > in_size || b.out_pos > out_size) abort();
  if (ret != XZ_STREAM_END && (b.in_pos != 0 || b.out_pos != 0)) abort();
  if (ret != XZ_STREAM_END && ret != XZ_FORMAT_ERROR && ret != XZ_OPTIONS_ERROR && ret != XZ_DATA_ERROR &&
      ret != XZ_BUF_ERROR)
    abort();
  *out_pos = b.out_pos;
  return ret;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t* in = static_cast<uint8_t*>(malloc(size ? size : 1));
  if (size) memcpy(in, data, size);

  uint8_t *first, *exact;
  size_t produced, again;
  if (decode(in, size, kOutputLimit, &first, &produced) == XZ_STREAM_END) {
    if (decode(in, size, produced, &exact, &again) != XZ_STREAM_END || again != produced ||
        memcmp(first, exact, produced) != 0)
      abort();
    free(exact);
    if (produced > 0) {
      uint8_t* shorter;
      if (decode(in, size, produced - 1, &shorter, &again) != XZ_BUF_ERROR) abort();
      free(shorter);
    }
  }
  free(first);
  free(in);
  return 0;
}
