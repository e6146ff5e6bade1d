/*
 * Produces test data and .xz streams, takes streams apart, and runs the decoder on them between
 * guarded buffers. Realistic streams come from the host xz command by way of temporary files,
 * while hand-made ones are assembled around raw LZMA2 chunks. The index is found backwards from
 * the footer and chunks are found forwards from the first block. After changing a header field, a
 * caller reruns the matching CRC helper, so that the decoder gets past the checksum and meets the
 * changed field. Heap figures are differences of global counters, so nothing else may allocate
 * from that heap during a decode.
 */
#include "xz_test_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "xz_test_env.h"

namespace xz_test {

namespace {

constexpr const char* kArmLibrary = "/usr/arm-linux-gnueabi/lib/libc.so.6";
constexpr size_t kGuardSize = 64;
constexpr uint8_t kGuardByte = 0xa5;
constexpr uint8_t kIndexIndicator = 0x00;
constexpr size_t kCrc32Size = 4;

// A xorshift generator, for which a zero state would yield zeros forever. The constants that the
// callers add keep seed 0 from starting there.
uint32_t next_random(uint32_t* state) {
  uint32_t x = *state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  *state = x;
  return x;
}

// Appends to data and does not clear it first. The result is false just when the file cannot be
// opened.
bool read_file(const std::string& path, bytes* data) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) data->insert(data->end(), chunk, chunk + n);
  fclose(f);
  return true;
}

bool write_file(const std::string& path, const bytes& data) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = data.empty() || fwrite(data.data(), 1, data.size(), f) == data.size();
  // Closing comes first in the condition, so the file is closed even after a short write. Its
  // result counts because buffered bytes may fail to reach the disk only at that point.
  return fclose(f) == 0 && ok;
}

const std::string& scratch_dir() {
  // Runs once per process, on first use. mkdtemp fills in the name in place; if it fails, files go
  // straight into /tmp.
  static std::string dir = [] {
    char name[] = "/tmp/xz_test_XXXXXX";
    return std::string(mkdtemp(name) ? name : "/tmp");
  }();
  return dir;
}

// Reads seven bits per byte, lowest group first, with the top bit marking that more follow: 0xac
// 0x02 is 44 + (2 << 7) = 300. Nine bytes give at most 63 bits. On failure value is untouched, but
// pos has already moved.
bool read_vli(const bytes& s, size_t* pos, size_t end, uint64_t* value) {
  uint64_t v = 0;
  for (int i = 0; i < 9 && *pos < end; ++i) {
    uint8_t b = s[(*pos)++];
    v |= uint64_t(b & 0x7f) << (7 * i);
    if ((b & 0x80) == 0) {
      *value = v;
      return true;
    }
  }
  return false;
}

void write_vli(bytes* s, uint64_t v) {
  while (v >= 0x80) {
    // The cast keeps the low seven bits and the marker: 300 is written as 0xac, then 0x02. Zero
    // skips the loop and still yields one byte.
    s->push_back(uint8_t(v | 0x80));
    v >>= 7;
  }
  s->push_back(uint8_t(v));
}

// Start and size of the index, found through the footer's backward size.
bool locate_index(const bytes& s, size_t* start, size_t* size) {
  // This test has to precede the subtractions, which are unsigned and would wrap for a short
  // stream. The size test further down protects the start of the index in the same way.
  if (s.size() < kStreamHeaderSize + kStreamFooterSize) return false;
  const uint8_t* footer = s.data() + s.size() - kStreamFooterSize;
  *size = (size_t(read_le32(footer + 4)) + 1) * 4;
  if (*size > s.size() - kStreamHeaderSize - kStreamFooterSize) return false;
  *start = s.size() - kStreamFooterSize - *size;
  return s[*start] == kIndexIndicator;
}

}  // namespace

bytes random_data(size_t size, uint32_t seed) {
  bytes d(size);
  uint32_t state = seed * 2654435761u + 1;
  for (auto& b : d) b = uint8_t(next_random(&state) >> 24);
  return d;
}

bytes text_data(size_t size, uint32_t seed) {
  static const char* const words[] = {
      "the ",   "kernel ", "image ",      "is ",        "unpacked ", "into ",   "memory ",     "before ",   "boot ",
      "and ",   "its ",    "dictionary ", "of ",        "a ",        "stream ", "decoder ",    "loader\n",  "cache ",
      "table ", "entry ",  "with ",       "registers ", "on ",       "every ",  "processor, ", "firmware. "};
  bytes d;
  d.reserve(size + 16);
  uint32_t state = seed * 2246822519u + 7;
  while (d.size() < size) {
    // The longest word has 11 bytes, so the last one overshoots by at most 10, which fits the 16
    // extra bytes reserved.
    const char* w = words[next_random(&state) % (sizeof(words) / sizeof(words[0]))];
    d.insert(d.end(), w, w + strlen(w));
  }
  d.resize(size);
  return d;
}

bytes zero_data(size_t size) { return bytes(size, 0); }

// Takes the start of a real ARM library file, file headers included. If the file is missing the
// result is empty, so callers that need a certain size must check it.
bytes arm_code(size_t size) {
  bytes d;
  read_file(kArmLibrary, &d);
  if (d.size() > size) d.resize(size);
  return d;
}

// Returns an empty vector on any failure to write the input or run the command. The options go to
// the shell unquoted, which lets one string carry several arguments. Process id and serial number
// keep names apart when test processes run in parallel and share /tmp.
bytes xz_compress(const bytes& data, const std::string& options) {
  static int serial = 0;
  const std::string base = scratch_dir() + "/f" + std::to_string(getpid()) + "_" + std::to_string(serial++);
  const std::string in = base + ".in", out = base + ".xz";
  bytes result;
  if (write_file(in, data)) {
    const std::string cmd = "xz " + options + " -c < " + in + " > " + out;
    if (system(cmd.c_str()) == 0) read_file(out, &result);
  }
  unlink(in.c_str());
  unlink(out.c_str());
  return result;
}

decode_result decode(const bytes& in, size_t out_size, size_t out_misalign) {
  decode_result r{};
  // The input ends where an inaccessible page begins, so a read past in_size
  // faults on the ARM build too, not only under a sanitizer.
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  // Adds a page even for an exact multiple, so empty input still gets a valid mapping. Its input
  // pointer then equals the start of the protected page, and reading a single byte faults.
  const size_t span = (in.size() / page + 1) * page;
  auto* map =
      static_cast<uint8_t*>(mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (map == MAP_FAILED || mprotect(map + span, page, PROT_NONE) != 0) abort();
  uint8_t* input = map + span - in.size();
  if (!in.empty()) memcpy(input, in.data(), in.size());
  // The vector's own storage is word-aligned; the guard keeps it so.
  bytes out(out_misalign + out_size + 2 * kGuardSize, kGuardByte);
  // With a misalignment of 0 the output starts 64 bytes into the vector, as aligned as the vector
  // itself; another value shifts it by that many bytes.
  uint8_t* const start = out.data() + kGuardSize + out_misalign;

  xz_test_heap_reset_peak();
  // Taken before the decoder is created, so that subtracting it leaves the decoder's own usage in
  // both heap figures.
  const size_t live_before = xz_test_heap_live_bytes();
  xz_crc32_init();
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  if (s == nullptr) {
    // The positions stay zero from the initialisation of r, so the result has no output bytes.
    r.ret = XZ_MEM_ERROR;
  } else {
    xz_buf b = {input, 0, in.size(), start, 0, out_size};
    r.ret = xz_dec_run(s, &b);
    r.in_pos = b.in_pos;
    r.out_pos = b.out_pos;
    xz_dec_end(s);
  }
  r.heap_peak = xz_test_heap_peak_bytes() - live_before;
  // Read after xz_dec_end(), so anything above zero is memory the decoder did not give back.
  r.heap_live = xz_test_heap_live_bytes() - live_before;
  munmap(map, span + page);

  const size_t front = size_t(start - out.data());
  r.guards_intact = true;
  // Checks all bytes outside the output area. For a misalignment of 1 and 100 output bytes,
  // indexes 65 to 164 are exempt.
  for (size_t i = 0; i < out.size(); ++i)
    if ((i < front || i >= front + out_size) && out[i] != kGuardByte) r.guards_intact = false;
  r.out.assign(start, start + r.out_pos);
  return r;
}

// Works bit by bit without a table, so the checksums in the fixtures do not depend on the
// decoder's own CRC code.
uint32_t crc32(const uint8_t* data, size_t size) {
  uint32_t c = 0xffffffffu;
  for (size_t i = 0; i < size; ++i) {
    c ^= data[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0xedb88320u : 0);
  }
  return ~c;
}

uint32_t read_le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void write_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Copies the flags from the header into the footer, since the format requires both to agree, and
// renews both checksums. The footer's covers six bytes, the backward size and the flags, so it is
// computed last. The stream must end with its footer.
void fix_stream_flags_crc(bytes* s) {
  uint8_t* flags = s->data() + kStreamFlagsOffset;
  write_le32(flags + 2, crc32(flags, 2));
  uint8_t* footer = s->data() + s->size() - kStreamFooterSize;
  footer[8] = flags[0];
  footer[9] = flags[1];
  write_le32(footer, crc32(footer + 4, 6));
}

// The size byte counts words minus one and includes the CRC: 0x02 stands for 12 bytes.
size_t block_header_size(const bytes& s, size_t offset) { return (size_t(s[offset]) + 1) * 4; }

// The size byte is taken from the header itself, so a test that changes it must make sure that the
// resulting range lies inside the stream.
void fix_block_header_crc(bytes* s, size_t offset) {
  const size_t size = block_header_size(*s, offset);
  write_le32(s->data() + offset + size - 4, crc32(s->data() + offset, size - 4));
}

bool read_index(const bytes& s, std::vector<index_record>* records) {
  size_t start, size;
  if (!locate_index(s, &start, &size)) return false;
  // Skips the indicator byte in front and leaves out the four CRC bytes behind, so that a number
  // cannot run into the checksum. The checksum itself is not verified.
  size_t p = start + 1, end = start + size - 4;
  uint64_t count;
  if (!read_vli(s, &p, end, &count)) return false;
  records->clear();
  // The count comes from the stream and may be far too large; the loop then ends at the first
  // number that does not fit. Records read up to that point stay in the vector.
  for (uint64_t i = 0; i < count; ++i) {
    index_record r;
    if (!read_vli(s, &p, end, &r.unpadded) || !read_vli(s, &p, end, &r.uncompressed)) return false;
    records->push_back(r);
  }
  return true;
}

// The count is separate from the records so that a test can make the two disagree. A stream whose
// index cannot be located is returned unchanged.
bytes with_index(const bytes& s, uint64_t count, const std::vector<index_record>& records) {
  size_t start, size;
  if (!locate_index(s, &start, &size)) return s;
  bytes index{kIndexIndicator};
  write_vli(&index, count);
  for (const auto& r : records) {
    write_vli(&index, r.unpadded);
    write_vli(&index, r.uncompressed);
  }
  while (index.size() % 4) index.push_back(0);
  index.resize(index.size() + 4);
  write_le32(index.data() + index.size() - 4, crc32(index.data(), index.size() - 4));

  bytes out(s.begin(), s.begin() + start);
  out.insert(out.end(), index.begin(), index.end());
  out.insert(out.end(), s.end() - kStreamFooterSize, s.end());
  uint8_t* footer = out.data() + out.size() - kStreamFooterSize;
  // One record of 300 and 5 takes 5 bytes with indicator and count, 8 with padding and 12 with the
  // CRC, so the field becomes 12 / 4 - 1 = 2. It must be written before the footer checksum that
  // covers it.
  write_le32(footer + 4, uint32_t(index.size() / 4 - 1));
  write_le32(footer, crc32(footer + 4, 6));
  return out;
}

// Walks the chunks of the first block and succeeds on reaching the end marker. On failure the
// chunks found so far remain in the list, including the one that could not be followed.
bool lzma2_chunks(const bytes& s, std::vector<chunk_info>* chunks) {
  chunks->clear();
  size_t p = kStreamHeaderSize;
  // An index indicator in place of a block header means that the stream has no blocks.
  if (p >= s.size() || s[p] == kIndexIndicator) return false;
  p += block_header_size(s, p);
  while (p < s.size()) {
    const uint8_t control = s[p];
    chunks->push_back({p, control});
    if (control == 0x00) return true;
    if (control == 0x01 || control == 0x02) {
      if (p + 3 > s.size()) return false;
      p += 3 + ((size_t(s[p + 1]) << 8) | s[p + 2]) + 1;
    } else if (control >= 0x80) {
      if (p + 5 > s.size()) return false;
      // Bytes 3 and 4 hold the compressed size minus one. From 0xc0 on a properties byte follows,
      // which makes the chunk header six bytes long instead of five.
      p += (control >= 0xc0 ? 6 : 5) + ((size_t(s[p + 3]) << 8) | s[p + 4]) + 1;
    } else {
      return false;
    }
  }
  return false;
}

bool compressed_spans(const bytes& s, std::vector<byte_span>* spans) {
  std::vector<index_record> records;
  if (s.size() < kStreamHeaderSize || !read_index(s, &records)) return false;
  // Any check type other than none is counted as four bytes, so the spans are right for streams
  // with CRC32 or no check.
  const size_t check_size = s[kStreamFlagsOffset + 1] == kCheckNone ? 0 : kCrc32Size;
  spans->clear();
  size_t p = kStreamHeaderSize;
  for (const auto& r : records) {
    if (p >= s.size()) return false;
    const size_t header = block_header_size(s, p);
    // Without this test a record that is too small would wrap the unsigned subtraction into a huge
    // span.
    if (r.unpadded < header + check_size) return false;
    spans->push_back({p + header, size_t(r.unpadded) - header - check_size});
    // Blocks are padded to four bytes but the index stores the size without padding. With a
    // 12-byte header, a CRC32 and 121 unpadded bytes, the data takes 105 bytes and the next block
    // starts 124 further on.
    p += (size_t(r.unpadded) + 3) / 4 * 4;
  }
  return true;
}

// Writes the uncompressed size and check value as given, without comparing them to the chunks, so
// a caller can build a stream that is well formed but contradicts itself.
bytes xz_stream(const bytes& lzma2, uint64_t uncompressed, uint8_t check_type, uint32_t check_value,
                uint8_t dict_prop) {
  bytes s = {0xfd, '7', 'z', 'X', 'Z', 0x00, 0x00, check_type, 0, 0, 0, 0};
  write_le32(s.data() + 8, crc32(s.data() + kStreamFlagsOffset, 2));
  // Block header: size 12 bytes, one filter (LZMA2, one property byte).
  const size_t header = s.size();
  const uint8_t block_header[] = {0x02, 0x00, 0x21, 0x01, dict_prop, 0, 0, 0, 0, 0, 0, 0};
  s.insert(s.end(), block_header, block_header + sizeof(block_header));
  fix_block_header_crc(&s, header);
  s.insert(s.end(), lzma2.begin(), lzma2.end());
  while ((s.size() - header) % 4) s.push_back(0);
  const size_t check_size = check_type == kCheckNone ? 0 : kCrc32Size;
  if (check_size != 0) {
    s.resize(s.size() + check_size);
    write_le32(s.data() + s.size() - check_size, check_value);
  }

  bytes index{kIndexIndicator, 0x01};
  // The unpadded size counts header, data and check but not the padding, so it is summed from the
  // parts and not taken from the length of s.
  write_vli(&index, sizeof(block_header) + lzma2.size() + check_size);
  write_vli(&index, uncompressed);
  while (index.size() % 4) index.push_back(0);
  index.resize(index.size() + 4);
  write_le32(index.data() + index.size() - 4, crc32(index.data(), index.size() - 4));
  s.insert(s.end(), index.begin(), index.end());

  uint8_t footer[kStreamFooterSize] = {0, 0, 0, 0, 0, 0, 0, 0, 0x00, check_type, 'Y', 'Z'};
  write_le32(footer + 4, uint32_t(index.size() / 4 - 1));
  write_le32(footer, crc32(footer + 4, 6));
  s.insert(s.end(), footer, footer + sizeof(footer));
  return s;
}

// A malformed chunk ends the count but not the wrapping: the bytes still go into a stream, with
// the total reached so far in the index.
bytes wrap_lzma2(const bytes& lzma2, uint8_t dict_prop) {
  // Uncompressed size of the block: sum of the chunks, counted by walking them.
  uint64_t uncompressed = 0;
  for (size_t p = 0; p < lzma2.size() && lzma2[p] != 0;) {
    const uint8_t c = lzma2[p];
    if (p + 3 > lzma2.size()) break;
    if (c == 0x01 || c == 0x02) {
      const size_t n = ((size_t(lzma2[p + 1]) << 8) | lzma2[p + 2]) + 1;
      uncompressed += n;
      p += 3 + n;
    } else if (c >= 0x80 && p + 5 <= lzma2.size()) {
      // The low five bits of the control byte are the top bits of the size minus one: 0xe1 0x00
      // 0x00 gives 65536 + 1 = 65537.
      uncompressed += ((size_t(c & 0x1f) << 16) | (size_t(lzma2[p + 1]) << 8) | lzma2[p + 2]) + 1;
      p += (c >= 0xc0 ? 6 : 5) + ((size_t(lzma2[p + 3]) << 8) | lzma2[p + 4]) + 1;
    } else {
      break;
    }
  }
  // With no check in the stream, chunks can be wrapped without knowing the data they decode to.
  return xz_stream(lzma2, uncompressed, kCheckNone, 0, dict_prop);
}

}  // namespace xz_test
