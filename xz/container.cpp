// .xz container in single-call mode: stream header, blocks, index, footer.
//
// The whole input is present, so the container is parsed straight from the
// buffer; every read is checked against in_size first.
#include "xz/decoder_internal.h"

namespace {

using namespace xz;

constexpr uint8_t kHeaderMagic[6] = {0xfd, '7', 'z', 'X', 'Z', 0x00};
constexpr uint8_t kFooterMagic[2] = {'Y', 'Z'};
constexpr size_t kStreamHeaderSize = 12;
constexpr size_t kStreamFooterSize = 12;
constexpr size_t kStreamFlagsSize = 2;
// Stream footer: CRC32 of the next two fields, backward size, flags, magic.
constexpr size_t kFooterBackwardSizeAt = 4;
constexpr size_t kFooterFlagsAt = 8;
constexpr size_t kFooterMagicAt = 10;
constexpr size_t kCrc32Size = 4;
// Header and index sizes are stored in, and blocks and the index padded to,
// units of four bytes.
constexpr size_t kSizeUnit = 4;
constexpr uint8_t kCheckNone = 0x00;
constexpr uint8_t kCheckCrc32 = 0x01;
// Indexed by the check type in the stream flags. decode_stream lets only types 0 and 1 through, so
// the entries in use are 0 and 4 bytes.
constexpr uint8_t kCheckSizes[16] = {0, 4, 4, 4, 8, 8, 8, 16, 16, 16, 32, 32, 32, 64, 64, 64};

constexpr uint8_t kIndexIndicator = 0x00;
constexpr uint8_t kBlockFlagFilterCountMask = 0x03;
constexpr uint8_t kBlockFlagReserved = 0x3c;
constexpr uint8_t kBlockFlagCompressedSize = 0x40;
constexpr uint8_t kBlockFlagUncompressedSize = 0x80;

constexpr uint64_t kFilterArm = 0x07;
constexpr uint64_t kFilterLzma2 = 0x21;
constexpr uint64_t kArmStartOffsetSize = 4;
constexpr uint8_t kLzma2DictPropMax = 40;

constexpr uint32_t kVliBytesMax = 9;
// Cannot collide with a decoded value: nine bytes of seven bits give at most 2^63 - 1.
constexpr uint64_t kVliUnknown = ~uint64_t(0);

}  // namespace

// The decoder's single allocation.
struct xz_dec {
  // Digest of the blocks seen, compared with the index at the end.
  uint64_t blocks;
  // Both sums may wrap modulo 2^64; decode_index adds up its records with the same arithmetic, so
  // the comparison still holds.
  uint64_t unpadded_sum;
  uint64_t uncompressed_sum;
  // CRC chained over the records in block order, so swapped records are noticed even though the
  // sums agree, and no per-block list has to be stored.
  uint32_t records_crc;
  lzma2_state lzma2;
};

namespace {

uint32_t read_le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Reads a variable-length integer from [*pos, end); false when it is cut off,
// longer than nine bytes or not in its shortest form.
bool read_vli(const uint8_t* in, size_t* pos, size_t end, uint64_t* value) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < kVliBytesMax; ++i) {
    if (*pos >= end) return false;
    uint8_t byte = in[(*pos)++];
    // Seven bits per byte, lowest group first: 0xac 0x02 gives 0x2c + (2 << 7) = 300.
    v |= uint64_t(byte & 0x7f) << (7 * i);
    if ((byte & 0x80) == 0) {
      // A last byte of zero adds nothing, so a shorter form existed: 0x85 0x00 would be another
      // spelling of 5.
      if (byte == 0 && i != 0) return false;
      *value = v;
      return true;
    }
  }
  return false;
}

// Extends `crc` by one record in a fixed 16-byte little-endian form. decode_block and decode_index
// must both go through here for their digests to be comparable.
uint32_t record_digest(uint32_t crc, uint64_t unpadded, uint64_t uncompressed) {
  uint8_t bytes[16];
  for (int i = 0; i < 8; ++i) {
    bytes[i] = uint8_t(unpadded >> (8 * i));
    bytes[8 + i] = uint8_t(uncompressed >> (8 * i));
  }
  return crc32_update(crc, bytes, sizeof(bytes));
}

// Zero bytes that bring `size` to a whole number of units.
size_t padding_for(uint64_t size) { return size_t((kSizeUnit - size % kSizeUnit) % kSizeUnit); }

bool is_zero(const uint8_t* p, size_t size) {
  for (size_t i = 0; i < size; ++i)
    if (p[i] != 0) return false;
  return true;
}

struct block_header {
  size_t size;
  uint64_t compressed;    // kVliUnknown when absent
  uint64_t uncompressed;  // kVliUnknown when absent
  bool arm;
};

// Needs pos < in_size and a nonzero byte at pos, since decode_stream takes zero for the index. The
// header is therefore at least 8 bytes long, and a size byte of 2 means 12.
xz_ret parse_block_header(const uint8_t* in, size_t pos, size_t in_size, block_header* h) {
  h->size = (size_t(in[pos]) + 1) * kSizeUnit;
  if (in_size - pos < h->size) return XZ_DATA_ERROR;
  const size_t crc_pos = pos + h->size - kCrc32Size;
  // The CRC is checked before any field is interpreted. From here on crc_pos is the end bound for
  // the fields, so none can run into the CRC.
  if (crc32_update(0, in + pos, h->size - kCrc32Size) != read_le32(in + crc_pos)) return XZ_DATA_ERROR;

  size_t p = pos + 1;
  const uint8_t flags = in[p++];
  if (flags & kBlockFlagReserved) return XZ_OPTIONS_ERROR;
  h->compressed = kVliUnknown;
  h->uncompressed = kVliUnknown;
  // Zero is refused because LZMA2 data holds at least its end marker byte.
  if ((flags & kBlockFlagCompressedSize) && (!read_vli(in, &p, crc_pos, &h->compressed) || h->compressed == 0))
    return XZ_DATA_ERROR;
  if ((flags & kBlockFlagUncompressedSize) && !read_vli(in, &p, crc_pos, &h->uncompressed)) return XZ_DATA_ERROR;

  const uint32_t filters = (flags & kBlockFlagFilterCountMask) + 1u;
  if (filters > 2) return XZ_OPTIONS_ERROR;
  h->arm = filters == 2;
  uint64_t id, props;
  if (h->arm) {
    // With two filters the ARM conversion comes first and LZMA2 last; the reverse order fails the
    // id tests.
    if (!read_vli(in, &p, crc_pos, &id) || !read_vli(in, &p, crc_pos, &props)) return XZ_DATA_ERROR;
    if (id != kFilterArm) return XZ_OPTIONS_ERROR;
    if (props != 0) {
      if (props != kArmStartOffsetSize) return XZ_OPTIONS_ERROR;
      if (crc_pos - p < kArmStartOffsetSize) return XZ_DATA_ERROR;
      // bcj_arm_decode counts positions from the block start, so only a start offset of zero can
      // be honoured.
      if (!is_zero(in + p, kArmStartOffsetSize)) return XZ_OPTIONS_ERROR;
      p += kArmStartOffsetSize;
    }
  }
  if (!read_vli(in, &p, crc_pos, &id) || !read_vli(in, &p, crc_pos, &props)) return XZ_DATA_ERROR;
  if (id != kFilterLzma2 || props != 1) return XZ_OPTIONS_ERROR;
  if (p >= crc_pos) return XZ_DATA_ERROR;
  // Single-call mode needs no dictionary, so its size only has to be valid.
  if (in[p++] > kLzma2DictPropMax) return XZ_OPTIONS_ERROR;
  if (!is_zero(in + p, crc_pos - p)) return XZ_OPTIONS_ERROR;
  return XZ_OK;
}

xz_ret decode_block(xz_dec* s, const uint8_t* in, size_t* in_pos, size_t in_size, xz_buf* b, size_t check_size,
                    uint8_t check) {
  block_header h;
  xz_ret ret = parse_block_header(in, *in_pos, in_size, &h);
  if (ret != XZ_OK) return ret;

  const size_t data_start = *in_pos + h.size;
  const size_t out_start = b->out_pos;
  lzma2_output out;
  out.buf = b->out;
  out.pos = out_start;
  out.dict_start = out_start;
  out.limit = b->out_size;
  out.over_limit = XZ_BUF_ERROR;
  // A declared size that fits becomes the limit, and exceeding it is a data error. With 100 bytes
  // free, a declared 40 stops output at 40, while a declared 200 leaves the buffer end as the
  // limit and overrunning it gives XZ_BUF_ERROR. Comparing before the cast keeps a 64-bit size
  // from being truncated.
  if (h.uncompressed != kVliUnknown && h.uncompressed <= b->out_size - out_start) {
    out.limit = out_start + size_t(h.uncompressed);
    out.over_limit = XZ_DATA_ERROR;
  }

  size_t pos = data_start;
  // This only demands a dictionary reset and new properties. The first LZMA chunk must then carry
  // properties, which also resets the probabilities, so nothing leaks in from an earlier block or
  // from fresh memory.
  lzma2_begin(&s->lzma2);
  ret = lzma2_decode(&s->lzma2, in, &pos, in_size, &out);
  if (ret != XZ_STREAM_END) return ret;

  // pos now stands just after the end marker, so the marker counts as compressed data.
  const uint64_t compressed = pos - data_start;
  const uint64_t uncompressed = out.pos - out_start;
  if (h.compressed != kVliUnknown && h.compressed != compressed) return XZ_DATA_ERROR;
  if (h.uncompressed != kVliUnknown && h.uncompressed != uncompressed) return XZ_DATA_ERROR;

  // A 12-byte header with 21 bytes of data makes 33, which takes 3 bytes of padding.
  const size_t padding = padding_for(h.size + compressed);
  if (in_size - pos < padding + check_size) return XZ_DATA_ERROR;
  if (!is_zero(in + pos, padding)) return XZ_DATA_ERROR;
  pos += padding;

  uint8_t* data = b->out + out_start;
  // The conversion has to wait until the whole block is decoded, because matches copy from this
  // same buffer and need the unconverted bytes. It has to precede the CRC, which covers the
  // converted data.
  if (h.arm) bcj_arm_decode(data, size_t(uncompressed));
  if (check == kCheckCrc32 && crc32_update(0, data, size_t(uncompressed)) != read_le32(in + pos)) return XZ_DATA_ERROR;
  pos += check_size;

  // Padding is left out here but not the check: 12 + 21 + 4 gives 37, the value the index must
  // record.
  const uint64_t unpadded = h.size + compressed + check_size;
  s->blocks += 1;
  s->unpadded_sum += unpadded;
  s->uncompressed_sum += uncompressed;
  s->records_crc = record_digest(s->records_crc, unpadded, uncompressed);
  *in_pos = pos;
  b->out_pos = out.pos;
  return XZ_OK;
}

// Index from its indicator byte through its CRC; sets *index_size.
xz_ret decode_index(const xz_dec* s, const uint8_t* in, size_t* in_pos, size_t in_size, size_t* index_size) {
  const size_t start = *in_pos;
  size_t p = start + 1;
  uint64_t count;
  // Matching the count first also bounds the loop below by the number of blocks really decoded.
  if (!read_vli(in, &p, in_size, &count) || count != s->blocks) return XZ_DATA_ERROR;
  uint64_t unpadded_sum = 0, uncompressed_sum = 0;
  uint32_t digest = 0;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t unpadded, uncompressed;
    if (!read_vli(in, &p, in_size, &unpadded) || !read_vli(in, &p, in_size, &uncompressed)) return XZ_DATA_ERROR;
    unpadded_sum += unpadded;
    uncompressed_sum += uncompressed;
    digest = record_digest(digest, unpadded, uncompressed);
  }
  if (unpadded_sum != s->unpadded_sum || uncompressed_sum != s->uncompressed_sum || digest != s->records_crc)
    return XZ_DATA_ERROR;
  const size_t padding = padding_for(p - start);
  if (in_size - p < padding + kCrc32Size) return XZ_DATA_ERROR;
  if (!is_zero(in + p, padding)) return XZ_DATA_ERROR;
  p += padding;
  // The CRC covers the indicator, count, records and padding.
  if (crc32_update(0, in + start, p - start) != read_le32(in + p)) return XZ_DATA_ERROR;
  p += kCrc32Size;
  *index_size = p - start;
  *in_pos = p;
  return XZ_OK;
}

xz_ret decode_stream(xz_dec* s, xz_buf* b) {
  const uint8_t* in = b->in;
  const size_t in_size = b->in_size;
  size_t pos = b->in_pos;
  // Establishes pos <= in_size and out_pos <= out_size, on which the later unsigned subtractions
  // rely.
  if (pos > in_size || b->out_pos > b->out_size) return XZ_BUF_ERROR;

  const size_t avail = in_size - pos;
  for (size_t i = 0; i < sizeof(kHeaderMagic); ++i) {
    // Input that ends inside a matching magic is a data error; a wrong byte is a format error,
    // even in short input.
    if (i >= avail) return XZ_DATA_ERROR;
    if (in[pos + i] != kHeaderMagic[i]) return XZ_FORMAT_ERROR;
  }
  if (avail < kStreamHeaderSize) return XZ_DATA_ERROR;
  const uint8_t* flags = in + pos + sizeof(kHeaderMagic);
  if (crc32_update(0, flags, kStreamFlagsSize) != read_le32(flags + kStreamFlagsSize)) return XZ_DATA_ERROR;
  if (flags[0] != 0 || (flags[1] & 0xf0) != 0) return XZ_OPTIONS_ERROR;
  const uint8_t check = flags[1];
  if (check != kCheckNone && check != kCheckCrc32) return XZ_OPTIONS_ERROR;
  const size_t check_size = kCheckSizes[check];
  pos += kStreamHeaderSize;

  // Starting the tallies here lets one decoder run several streams and spares xz_dec_init from
  // clearing its allocation.
  s->blocks = 0;
  s->unpadded_sum = 0;
  s->uncompressed_sum = 0;
  s->records_crc = 0;
  for (;;) {
    if (pos >= in_size) return XZ_DATA_ERROR;
    if (in[pos] == kIndexIndicator) break;
    xz_ret ret = decode_block(s, in, &pos, in_size, b, check_size, check);
    if (ret != XZ_OK) return ret;
  }

  size_t index_size;
  xz_ret ret = decode_index(s, in, &pos, in_size, &index_size);
  if (ret != XZ_OK) return ret;

  if (in_size - pos < kStreamFooterSize) return XZ_DATA_ERROR;
  const uint8_t* footer = in + pos;
  if (footer[kFooterMagicAt] != kFooterMagic[0] || footer[kFooterMagicAt + 1] != kFooterMagic[1]) return XZ_DATA_ERROR;
  // Covers the six bytes of backward size and flags; the magic lies outside the CRC and is
  // compared on its own.
  if (crc32_update(0, footer + kFooterBackwardSizeAt, kFooterMagicAt - kFooterBackwardSizeAt) != read_le32(footer))
    return XZ_DATA_ERROR;
  // The stored size is in units less one, so 1 stands for an index of 8 bytes, CRC included.
  if ((size_t(read_le32(footer + kFooterBackwardSizeAt)) + 1) * kSizeUnit != index_size) return XZ_DATA_ERROR;
  if (footer[kFooterFlagsAt] != flags[0] || footer[kFooterFlagsAt + 1] != flags[1]) return XZ_DATA_ERROR;
  // Input after the footer stays unread, and in_pos tells the caller where it begins.
  b->in_pos = pos + kStreamFooterSize;
  return XZ_STREAM_END;
}

}  // namespace

extern "C" struct xz_dec* xz_dec_init(enum xz_mode mode, uint32_t dict_max) {
  (void)dict_max;  // the caller's output buffer is the dictionary
  if (mode != XZ_SINGLE) return nullptr;
  // The memory is not initialized here, and a null from xz_alloc is handed on to the caller.
  return static_cast<xz_dec*>(xz_alloc(int32_t(sizeof(xz_dec))));
}

extern "C" enum xz_ret xz_dec_run(struct xz_dec* s, struct xz_buf* b) {
  const size_t in_start = b->in_pos;
  const size_t out_start = b->out_pos;
  xz_ret ret = decode_stream(s, b);
  // Blocks finished before the error have already advanced out_pos, so it must be put back. The
  // bytes they wrote stay in the output buffer.
  if (ret != XZ_STREAM_END) {
    // Single-call mode leaves the positions as they were on failure.
    b->in_pos = in_start;
    b->out_pos = out_start;
  }
  return ret;
}

extern "C" void xz_dec_end(struct xz_dec* s) {
  if (s != nullptr) xz_free(s);
}
