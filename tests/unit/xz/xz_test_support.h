// Helpers shared by the XZ decoder tests and the host bad-input runner:
// sample data, compression with the host xz, decoding into guarded buffers
// and surgery on .xz streams (with their CRCs kept valid).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "xz/xz.h"

namespace xz_test {

using bytes = std::vector<uint8_t>;

bytes random_data(size_t size, uint32_t seed);
bytes text_data(size_t size, uint32_t seed);
bytes zero_data(size_t size);
// Code and data of an armel shared library, the first `size` bytes at most.
bytes arm_code(size_t size);

// Runs the host xz with `options` over `data` (through stdin, so the
// dictionary size is not adapted to the input); empty on failure.
bytes xz_compress(const bytes& data, const std::string& options);

struct decode_result {
  xz_ret ret;
  size_t in_pos;
  size_t out_pos;
  bytes out;           // the first out_pos bytes of the output buffer
  bool guards_intact;  // nothing written outside [out, out + out_size)
  size_t heap_peak;    // bytes allocated at the peak of this decode
  size_t heap_live;    // bytes still allocated after xz_dec_end
};

// Decodes `in` (copied into a buffer of exactly its size, which an
// inaccessible page follows) into a buffer of `out_size` bytes surrounded by
// guard bytes, starting `out_misalign` bytes past a word boundary.
decode_result decode(const bytes& in, size_t out_size, size_t out_misalign = 0);

uint32_t crc32(const uint8_t* data, size_t size);
uint32_t read_le32(const uint8_t* p);
void write_le32(uint8_t* p, uint32_t v);

// Layout of a single-stream .xz file as written by xz-utils.
constexpr size_t kStreamHeaderSize = 12;
constexpr size_t kStreamFooterSize = 12;
constexpr size_t kStreamFlagsOffset = 6;

// Recomputes the stream header's and footer's CRCs after an edit of the flags.
void fix_stream_flags_crc(bytes* stream);
// Offset and size of the first block header; recomputes its CRC.
size_t block_header_size(const bytes& stream, size_t offset);
void fix_block_header_crc(bytes* stream, size_t offset);

struct index_record {
  uint64_t unpadded;
  uint64_t uncompressed;
};
// Reads the index records; false if the stream is not laid out as expected.
bool read_index(const bytes& stream, std::vector<index_record>* records);
// Replaces the index by one with `count` claimed and `records`, fixing the
// index CRC, the backward size and the footer CRC.
bytes with_index(const bytes& stream, uint64_t count, const std::vector<index_record>& records);

// LZMA2 chunk kinds in the first block, for checking what a fixture covers.
struct chunk_info {
  size_t offset;  // of the control byte in the stream
  uint8_t control;
};
bool lzma2_chunks(const bytes& stream, std::vector<chunk_info>* chunks);

// Where each block's compressed data lies in a stream with check type none
// or CRC32; everything else is container fields.  False if the stream is not
// laid out as expected.
struct byte_span {
  size_t offset;
  size_t size;
};
bool compressed_spans(const bytes& stream, std::vector<byte_span>* spans);

// Check types a built stream may carry.
constexpr uint8_t kCheckNone = 0x00;
constexpr uint8_t kCheckCrc32 = 0x01;

// A complete stream around one block whose only filter is LZMA2 holding
// `lzma2` (chunks and end marker), with every CRC of the container right.
// The index records `uncompressed` bytes; with kCheckCrc32 the block's check
// field holds `check_value` as it is given.
bytes xz_stream(const bytes& lzma2, uint64_t uncompressed, uint8_t check_type, uint32_t check_value,
                uint8_t dict_prop = 0x10);
// The same with check type none and the size the chunks add up to.
bytes wrap_lzma2(const bytes& lzma2, uint8_t dict_prop = 0x10);

}  // namespace xz_test
