// Unpacking of the payload: one XZ stream decoded in a single call straight
// to the kernel destination, with the decoder's state on the unpack heap.

#include "boot/unpack.h"

#include "boot/data_pointer_access.h"
#include "boot/halt.h"
#include "xz/xz.h"

namespace {

// Single-call mode decodes into the output buffer itself: no dictionary.
constexpr uint32_t no_dictionary = 0;
constexpr size_t size_word_bytes = 4;

// The unpacked size is the little-endian word that ends the payload; it sits
// at any byte alignment, so it is assembled byte by byte.
size_t unpacked_size(const uint8_t* payload, const uint8_t* payload_end) {
  if (static_cast<size_t>(payload_end - payload) < size_word_bytes) return 0;
  const uint8_t* word = payload_end - size_word_bytes;
  return static_cast<size_t>(word[0]) | static_cast<size_t>(word[1]) << 8 | static_cast<size_t>(word[2]) << 16 |
         static_cast<size_t>(word[3]) << 24;
}

}  // namespace

extern "C" const char* xz_result_message(enum xz_ret result) {
  // A switch rather than a table of pointers: the image holds no absolute
  // addresses in data.
  switch (result) {
    case XZ_MEM_ERROR:
      return "XZ decompressor ran out of memory";
    case XZ_FORMAT_ERROR:
      return "Input is not in the XZ format (wrong magic bytes)";
    case XZ_OPTIONS_ERROR:
      return "Input was encoded with settings that are not supported by this XZ decoder";
    case XZ_DATA_ERROR:
    case XZ_BUF_ERROR:
      return "XZ-compressed data is corrupt";
    default:
      return "Bug in the XZ decompressor";
  }
}

extern "C" int xz_unpack(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_limit,
                         unpack_error_callback on_error) {
  xz_crc32_init();
  xz_dec* state = xz_dec_init(XZ_SINGLE, no_dictionary);
  if (state == nullptr) {
    on_error(xz_result_message(XZ_MEM_ERROR));
    return -1;
  }
  xz_buf buffer = {in, 0, in_size, out, 0, out_limit};
  const xz_ret result = xz_dec_run(state, &buffer);
  xz_dec_end(state);
  if (result == XZ_STREAM_END) return 0;
  on_error(xz_result_message(result));
  return -1;
}

extern "C" int unpack_kernel(uint8_t* kernel_dest, uintptr_t heap_base, uintptr_t heap_end) {
  *data_pointer<uintptr_t>(DPT_HEAP_START) = heap_base;
  *data_pointer<uintptr_t>(DPT_HEAP_LIMIT) = heap_end;
  boot_console_write("Uncompressing Kevra...");

  const uint8_t* payload = data_pointer<const uint8_t>(DPT_PAYLOAD_START);
  const uint8_t* payload_end = data_pointer<const uint8_t>(DPT_PAYLOAD_END);
  const auto halt = reinterpret_cast<unpack_error_callback>(data_pointer_table[DPT_HALT_WITH_MESSAGE]);

  const int result = xz_unpack(payload, static_cast<size_t>(payload_end - payload), kernel_dest,
                               unpacked_size(payload, payload_end), halt);
  // Reached only when the error callback returns; halt_with_message does not.
  if (result != 0) halt("decompressor returned an error");

  boot_console_write(" done, booting the kernel.\n");
  return 0;
}
