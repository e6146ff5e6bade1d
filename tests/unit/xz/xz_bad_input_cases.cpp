#include "xz_bad_input_cases.h"

#include <stdio.h>
#include <string.h>

#include "xz_test_support.h"

namespace xz_test {

namespace {

constexpr size_t kSampleSize = 6000;

const char *ret_name(xz_ret r) {
  static const char *const names[] = {"XZ_OK",           "XZ_STREAM_END",    "XZ_UNSUPPORTED_CHECK",
                                      "XZ_MEM_ERROR",    "XZ_MEMLIMIT_ERROR", "XZ_FORMAT_ERROR",
                                      "XZ_OPTIONS_ERROR", "XZ_DATA_ERROR",    "XZ_BUF_ERROR"};
  return unsigned(r) < 9 ? names[r] : "?";
}

std::string fail(const char *what, size_t at, xz_ret got) {
  char text[160];
  snprintf(text, sizeof(text), "%s at %zu: got %s", what, at, ret_name(got));
  return text;
}

// Every decode must keep its writes inside the buffer and give the heap back.
std::string check_hygiene(const decode_result &r, size_t at) {
  if (!r.guards_intact) return fail("write outside the output buffer", at, r.ret);
  if (r.heap_live != 0) return fail("heap not empty after xz_dec_end", at, r.ret);
  return "";
}

std::string expect(const bytes &stream, size_t out_size, xz_ret want, const char *what) {
  decode_result r = decode(stream, out_size);
  std::string h = check_hygiene(r, 0);
  if (!h.empty()) return h;
  if (r.ret != want) return fail(what, 0, r.ret);
  if (r.in_pos != 0 || r.out_pos != 0) return fail("positions moved on failure", 0, r.ret);
  return "";
}

bytes sample_data() {
  bytes d = text_data(kSampleSize, 3);
  bytes code = arm_code(kSampleSize);
  d.insert(d.end(), code.begin(), code.end());
  return d;
}

bytes sample_stream(const std::string &options = "--check=crc32 --arm --lzma2=preset=6") {
  return xz_compress(sample_data(), options);
}

std::string wrong_magic() {
  const bytes good = sample_stream();
  if (good.empty()) return "xz failed";
  for (size_t i = 0; i < 6; ++i) {
    bytes s = good;
    s[i] ^= 0x20;
    std::string e = expect(s, kSampleSize * 2, XZ_FORMAT_ERROR, "wrong magic byte");
    if (!e.empty()) return e + " (byte " + std::to_string(i) + ")";
  }
  return "";
}

std::string unsupported_check_types() {
  for (const char *check : {"crc64", "sha256"}) {
    bytes s = xz_compress(sample_data(), std::string("--check=") + check);
    std::string e = expect(s, kSampleSize * 2, XZ_OPTIONS_ERROR, check);
    if (!e.empty()) return e;
  }
  for (uint8_t check : {0x02, 0x03, 0x05, 0x0a, 0x0f}) {
    bytes s = sample_stream();
    s[kStreamFlagsOffset + 1] = check;
    fix_stream_flags_crc(&s);
    std::string e = expect(s, kSampleSize * 2, XZ_OPTIONS_ERROR, "reserved check type");
    if (!e.empty()) return e;
  }
  return "";
}

std::string reserved_stream_flags() {
  for (int which : {0, 1}) {
    bytes s = sample_stream();
    s[kStreamFlagsOffset + which] |= which == 0 ? 0x01 : 0x10;
    fix_stream_flags_crc(&s);
    std::string e = expect(s, kSampleSize * 2, XZ_OPTIONS_ERROR, "reserved stream flag");
    if (!e.empty()) return e;
  }
  return "";
}

std::string unsupported_filters() {
  for (const char *filters : {"--x86 --lzma2", "--armthumb --lzma2", "--powerpc --lzma2",
                              "--delta=dist=4 --lzma2", "--arm --delta --lzma2",
                              "--arm=start=16 --lzma2", "--sparc --lzma2"}) {
    bytes s = xz_compress(sample_data(), std::string("--check=crc32 ") + filters);
    if (s.empty()) return std::string("xz refused ") + filters;
    std::string e = expect(s, kSampleSize * 2, XZ_OPTIONS_ERROR, filters);
    if (!e.empty()) return e;
  }
  return "";
}

std::string reserved_block_flags() {
  const bytes good = sample_stream();
  for (uint8_t bit : {0x04, 0x08, 0x10, 0x20}) {
    bytes s = good;
    s[kStreamHeaderSize + 1] |= bit;
    fix_block_header_crc(&s, kStreamHeaderSize);
    std::string e = expect(s, kSampleSize * 2, XZ_OPTIONS_ERROR, "reserved block flag");
    if (!e.empty()) return e;
  }
  // Four filters, and a non-zero byte in the header padding.
  bytes s = good;
  s[kStreamHeaderSize + 1] |= 0x03;
  fix_block_header_crc(&s, kStreamHeaderSize);
  std::string e = expect(s, kSampleSize * 2, XZ_OPTIONS_ERROR, "four filters");
  if (!e.empty()) return e;
  s = good;
  s[kStreamHeaderSize + block_header_size(s, kStreamHeaderSize) - 5] = 0x01;
  fix_block_header_crc(&s, kStreamHeaderSize);
  return expect(s, kSampleSize * 2, XZ_OPTIONS_ERROR, "non-zero header padding");
}

std::string bad_dictionary_property() {
  // Block header of a single-threaded LZMA2-only stream: size, flags, 0x21, 0x01, dict.
  bytes s = sample_stream("--check=crc32 --lzma2=preset=1");
  s[kStreamHeaderSize + 4] = 41;
  fix_block_header_crc(&s, kStreamHeaderSize);
  return expect(s, kSampleSize * 2, XZ_OPTIONS_ERROR, "dictionary property 41");
}

std::string bad_footer() {
  const bytes good = sample_stream();
  const size_t footer = good.size() - kStreamFooterSize;
  struct {
    size_t offset;
    uint8_t flip;
    bool fix_crc;
  } edits[] = {{footer + 10, 0x01, false}, {footer + 11, 0x80, false}, {footer + 4, 0x01, true},
               {footer + 8, 0x01, true},   {footer + 9, 0x04, true},   {footer, 0x01, false}};
  for (const auto &edit : edits) {
    bytes s = good;
    s[edit.offset] ^= edit.flip;
    if (edit.fix_crc) write_le32(s.data() + footer, crc32(s.data() + footer + 4, 6));
    std::string e = expect(s, kSampleSize * 2, XZ_DATA_ERROR, "bad footer");
    if (!e.empty()) return e + " (offset " + std::to_string(edit.offset - footer) + ")";
  }
  return "";
}

std::string index_mismatch() {
  const bytes good = sample_stream("--check=crc32 --block-size=4000");
  if (good.empty()) return "xz failed";
  std::vector<index_record> records;
  if (!read_index(good, &records) || records.size() < 3) return "fixture has too few blocks";
  struct variant {
    const char *what;
    uint64_t count;
    std::vector<index_record> records;
  };
  std::vector<variant> variants;
  variants.push_back({"unchanged", records.size(), records});
  auto r = records;
  r[1].uncompressed += 1;
  variants.push_back({"uncompressed size", records.size(), r});
  r = records;
  r[0].unpadded += 4;
  variants.push_back({"unpadded size", records.size(), r});
  r = records;
  std::swap(r[0], r[1]);
  variants.push_back({"records swapped", records.size(), r});
  r = records;
  r.pop_back();
  variants.push_back({"record missing", r.size(), r});
  r = records;
  r.push_back(records.back());
  variants.push_back({"record added", r.size(), r});
  variants.push_back({"count too large", records.size() + 1, records});
  for (const auto &v : variants) {
    const bool unchanged = strcmp(v.what, "unchanged") == 0;
    decode_result decoded = decode(with_index(good, v.count, v.records), kSampleSize * 2);
    std::string h = check_hygiene(decoded, 0);
    if (!h.empty()) return h;
    if (decoded.ret != (unchanged ? XZ_STREAM_END : XZ_DATA_ERROR)) return fail(v.what, 0, decoded.ret);
  }
  return "";
}

// Flips one bit at every offset: the decoder may fail in any of the error
// ways, but must never report success with wrong output.
std::string flipped_bits_with(const std::string &options, bool checked) {
  const bytes data = sample_data();
  const bytes good = xz_compress(data, options);
  if (good.empty()) return "xz failed";
  for (size_t i = 0; i < good.size(); ++i) {
    bytes s = good;
    s[i] ^= uint8_t(1u << (i % 8));
    decode_result r = decode(s, data.size());
    std::string h = check_hygiene(r, i);
    if (!h.empty()) return h;
    if (r.ret == XZ_STREAM_END) {
      if (checked && r.out != data) return fail("wrong data reported as success", i, r.ret);
      continue;
    }
    if (r.ret != XZ_DATA_ERROR && r.ret != XZ_BUF_ERROR && r.ret != XZ_FORMAT_ERROR &&
        r.ret != XZ_OPTIONS_ERROR)
      return fail("unexpected result for a flipped bit", i, r.ret);
  }
  return "";
}

std::string flipped_bits() { return flipped_bits_with("--check=crc32 --arm --lzma2=preset=6", true); }

std::string flipped_bits_unchecked() {
  return flipped_bits_with("--check=none --lzma2=preset=0 --block-size=5000", false);
}

std::string truncations() {
  const bytes data = sample_data();
  const bytes good = xz_compress(data, "--check=crc32 --arm --lzma2 --block-size=4000");
  if (good.empty()) return "xz failed";
  for (size_t n = 0; n < good.size(); ++n) {
    bytes s(good.begin(), good.begin() + n);
    decode_result r = decode(s, data.size());
    std::string h = check_hygiene(r, n);
    if (!h.empty()) return h;
    if (r.ret != XZ_DATA_ERROR && r.ret != XZ_BUF_ERROR) return fail("truncated to", n, r.ret);
  }
  return "";
}

std::string output_too_small() {
  const bytes data = sample_data();
  for (const char *options : {"--check=crc32 --arm --lzma2", "--check=crc32 -T2 --block-size=3000",
                              "--check=none -0"}) {
    const bytes s = xz_compress(data, options);
    if (s.empty()) return std::string("xz refused ") + options;
    for (size_t out_size : {size_t(0), size_t(1), data.size() / 2, data.size() - 1}) {
      decode_result r = decode(s, out_size);
      std::string h = check_hygiene(r, out_size);
      if (!h.empty()) return h;
      if (r.ret != XZ_BUF_ERROR) return fail(options, out_size, r.ret);
    }
    decode_result r = decode(s, data.size());
    if (r.ret != XZ_STREAM_END || r.out != data) return fail("exact output size", 0, r.ret);
  }
  return "";
}

std::string lzma2_chunk_rules() {
  struct lzma2_case {
    const char *what;
    bytes lzma2;
    size_t out_size;
    xz_ret want;
  };
  const lzma2_case cases[] = {
      {"copy chunks", {0x01, 0x00, 0x02, 'a', 'b', 'c', 0x02, 0x00, 0x00, 'd', 0x00}, 4,
       XZ_STREAM_END},
      {"copy chunk filling the output exactly", {0x01, 0x00, 0x03, 'a', 'b', 'c', 'd', 0x00}, 4,
       XZ_STREAM_END},
      {"empty block", {0x00}, 4, XZ_STREAM_END},
      {"first chunk without dictionary reset", {0x02, 0x00, 0x00, 'a', 0x00}, 4, XZ_DATA_ERROR},
      {"invalid control byte", {0x01, 0x00, 0x00, 'a', 0x03, 0x00}, 4, XZ_DATA_ERROR},
      {"control 0x7f", {0x01, 0x00, 0x00, 'a', 0x7f, 0x00}, 4, XZ_DATA_ERROR},
      {"copy chunk beyond the output", {0x01, 0x00, 0x04, 'a', 'b', 'c', 'd', 'e', 0x00}, 4,
       XZ_BUF_ERROR},
      {"copy chunk cut short", {0x01, 0x00, 0x04, 'a', 'b'}, 8, XZ_DATA_ERROR},
      {"missing end marker", {0x01, 0x00, 0x00, 'a'}, 8, XZ_DATA_ERROR},
      {"LZMA chunk without properties", {0x01, 0x00, 0x00, 'a', 0xa0, 0x00, 0x00, 0x00, 0x04,
                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 8, XZ_DATA_ERROR},
      {"LZMA chunk after a dictionary-reset copy needs properties",
       {0x01, 0x00, 0x00, 'a', 0x80, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       8, XZ_DATA_ERROR},
      {"properties byte 225", {0xe0, 0x00, 0x00, 0x00, 0x04, 225, 0, 0, 0, 0, 0, 0x00}, 8,
       XZ_DATA_ERROR},
      {"lc + lp = 5", {0xe0, 0x00, 0x00, 0x00, 0x04, 3 + 9 * 2, 0, 0, 0, 0, 0, 0x00}, 8,
       XZ_DATA_ERROR},
      {"range coder first byte not zero", {0xe0, 0x00, 0x00, 0x00, 0x04, 0x5d, 1, 0, 0, 0, 0, 0},
       8, XZ_DATA_ERROR},
      {"LZMA chunk shorter than the range coder start",
       {0xe0, 0x00, 0x00, 0x00, 0x03, 0x5d, 0, 0, 0, 0, 0x00}, 8, XZ_DATA_ERROR},
      {"LZMA chunk beyond the output", {0xe0, 0x00, 0x10, 0x00, 0x04, 0x5d, 0, 0, 0, 0, 0, 0x00},
       8, XZ_BUF_ERROR},
      {"LZMA chunk whose compressed bytes run out",
       {0xe0, 0x00, 0x07, 0x00, 0x04, 0x5d, 0, 0, 0, 0, 0, 0x00}, 8, XZ_DATA_ERROR},
  };
  for (const auto &c : cases) {
    decode_result r = decode(wrap_lzma2(c.lzma2), c.out_size);
    std::string h = check_hygiene(r, 0);
    if (!h.empty()) return std::string(c.what) + ": " + h;
    if (r.ret != c.want) return fail(c.what, 0, r.ret);
  }
  return "";
}

// A match reaching back across a dictionary reset must fail even though
// the bytes it names are present in the output buffer.
std::string match_across_dictionary_reset() {
  bytes data = random_data(100000, 11);
  data.insert(data.end(), data.begin() + 60000, data.begin() + 100000);
  const bytes good = xz_compress(data, "--check=crc32 --lzma2=preset=6,lc=0,lp=0,pb=0");
  std::vector<chunk_info> chunks;
  if (!lzma2_chunks(good, &chunks)) return "cannot walk the chunks";
  size_t target = 0;
  for (size_t i = 1; i < chunks.size() && target == 0; ++i)
    if ((chunks[i].control & 0xe0) == 0xc0 && chunks[i - 1].control <= 0x02)
      target = chunks[i].offset;
  if (target == 0) return "fixture lacks an LZMA chunk after a copy chunk";
  decode_result r = decode(good, data.size());
  if (r.ret != XZ_STREAM_END || r.out != data) return fail("unpatched fixture", 0, r.ret);
  bytes s = good;
  s[target] |= 0x20;  // the same chunk, now starting a new dictionary
  return expect(s, data.size(), XZ_DATA_ERROR, "match across a dictionary reset");
}

}  // namespace

const bad_input_case kBadInputCases[] = {
    {"WrongMagic", wrong_magic},
    {"UnsupportedCheckTypes", unsupported_check_types},
    {"ReservedStreamFlags", reserved_stream_flags},
    {"UnsupportedFilters", unsupported_filters},
    {"ReservedBlockFlags", reserved_block_flags},
    {"BadDictionaryProperty", bad_dictionary_property},
    {"BadFooter", bad_footer},
    {"IndexMismatch", index_mismatch},
    {"FlippedBits", flipped_bits},
    {"FlippedBitsUnchecked", flipped_bits_unchecked},
    {"Truncations", truncations},
    {"OutputTooSmall", output_too_small},
    {"Lzma2ChunkRules", lzma2_chunk_rules},
    {"MatchAcrossDictionaryReset", match_across_dictionary_reset},
};
const size_t kBadInputCaseCount = sizeof(kBadInputCases) / sizeof(kBadInputCases[0]);

}  // namespace xz_test
