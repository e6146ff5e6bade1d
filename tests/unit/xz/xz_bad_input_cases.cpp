#include "xz_bad_input_cases.h"

#include <stdio.h>
#include <string.h>

#include "lzma_chunk_encoder.h"
#include "xz_test_support.h"

namespace xz_test {

namespace {

constexpr size_t kSampleSize = 6000;

const char* ret_name(xz_ret r) {
  static const char* const names[] = {
      "XZ_OK",           "XZ_STREAM_END",    "XZ_UNSUPPORTED_CHECK", "XZ_MEM_ERROR", "XZ_MEMLIMIT_ERROR",
      "XZ_FORMAT_ERROR", "XZ_OPTIONS_ERROR", "XZ_DATA_ERROR",        "XZ_BUF_ERROR"};
  return unsigned(r) < 9 ? names[r] : "?";
}

std::string fail(const char* what, size_t at, xz_ret got) {
  char text[160];
  snprintf(text, sizeof(text), "%s at %zu: got %s", what, at, ret_name(got));
  return text;
}

// Every decode must keep its writes inside the buffer and give the heap back.
std::string check_hygiene(const decode_result& r, size_t at) {
  if (!r.guards_intact) return fail("write outside the output buffer", at, r.ret);
  if (r.heap_live != 0) return fail("heap not empty after xz_dec_end", at, r.ret);
  return "";
}

std::string expect(const bytes& stream, size_t out_size, xz_ret want, const char* what, size_t out_misalign = 0) {
  decode_result r = decode(stream, out_size, out_misalign);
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

bytes sample_stream(const std::string& options = "--check=crc32 --arm --lzma2=preset=6") {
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
  for (const char* check : {"crc64", "sha256"}) {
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
  for (const char* filters : {"--x86 --lzma2", "--armthumb --lzma2", "--powerpc --lzma2", "--delta=dist=4 --lzma2",
                              "--arm --delta --lzma2", "--arm=start=16 --lzma2", "--sparc --lzma2"}) {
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
  for (const auto& edit : edits) {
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
    const char* what;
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
  for (const auto& v : variants) {
    const bool unchanged = strcmp(v.what, "unchanged") == 0;
    decode_result decoded = decode(with_index(good, v.count, v.records), kSampleSize * 2);
    std::string h = check_hygiene(decoded, 0);
    if (!h.empty()) return h;
    if (decoded.ret != (unchanged ? XZ_STREAM_END : XZ_DATA_ERROR)) return fail(v.what, 0, decoded.ret);
  }
  return "";
}

// Flips one bit at every offset.  In the compressed data the decoder may
// fail in any of the error ways but must never report wrong output as
// success; every other byte is a container field (headers, padding, check,
// index, footer) that a CRC or a fixed value guards, so a flip there is an
// error whatever the output.
std::string flipped_bits_with(const std::string& options, bool checked) {
  const bytes data = sample_data();
  const bytes good = xz_compress(data, options);
  if (good.empty()) return "xz failed";
  std::vector<byte_span> spans;
  if (!compressed_spans(good, &spans)) return "cannot find the compressed data";
  std::vector<bool> in_data(good.size(), false);
  for (const auto& span : spans)
    for (size_t i = 0; i < span.size; ++i) in_data[span.offset + i] = true;
  for (size_t i = 0; i < good.size(); ++i) {
    bytes s = good;
    s[i] ^= uint8_t(1u << (i % 8));
    decode_result r = decode(s, data.size());
    std::string h = check_hygiene(r, i);
    if (!h.empty()) return h;
    if (r.ret == XZ_STREAM_END) {
      if (!in_data[i]) return fail("flipped container field reported as success", i, r.ret);
      if (checked && r.out != data) return fail("wrong data reported as success", i, r.ret);
      continue;
    }
    if (r.ret != XZ_DATA_ERROR && r.ret != XZ_BUF_ERROR && r.ret != XZ_FORMAT_ERROR && r.ret != XZ_OPTIONS_ERROR)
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
  for (const char* options :
       {"--check=crc32 --arm --lzma2", "--check=crc32 -T2 --block-size=3000", "--check=none -0"}) {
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
    const char* what;
    bytes lzma2;
    size_t out_size;
    xz_ret want;
  };
  const lzma2_case cases[] = {
      {"copy chunks", {0x01, 0x00, 0x02, 'a', 'b', 'c', 0x02, 0x00, 0x00, 'd', 0x00}, 4, XZ_STREAM_END},
      {"copy chunk filling the output exactly", {0x01, 0x00, 0x03, 'a', 'b', 'c', 'd', 0x00}, 4, XZ_STREAM_END},
      {"empty block", {0x00}, 4, XZ_STREAM_END},
      {"first chunk without dictionary reset", {0x02, 0x00, 0x00, 'a', 0x00}, 4, XZ_DATA_ERROR},
      {"invalid control byte", {0x01, 0x00, 0x00, 'a', 0x03, 0x00}, 4, XZ_DATA_ERROR},
      {"control 0x7f", {0x01, 0x00, 0x00, 'a', 0x7f, 0x00}, 4, XZ_DATA_ERROR},
      {"copy chunk beyond the output", {0x01, 0x00, 0x04, 'a', 'b', 'c', 'd', 'e', 0x00}, 4, XZ_BUF_ERROR},
      {"copy chunk cut short", {0x01, 0x00, 0x04, 'a', 'b'}, 8, XZ_DATA_ERROR},
      {"missing end marker", {0x01, 0x00, 0x00, 'a'}, 8, XZ_DATA_ERROR},
      {"LZMA chunk without properties",
       {0x01, 0x00, 0x00, 'a', 0xa0, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       8,
       XZ_DATA_ERROR},
      {"LZMA chunk after a dictionary-reset copy needs properties",
       {0x01, 0x00, 0x00, 'a', 0x80, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       8,
       XZ_DATA_ERROR},
      {"properties byte 225", {0xe0, 0x00, 0x00, 0x00, 0x04, 225, 0, 0, 0, 0, 0, 0x00}, 8, XZ_DATA_ERROR},
      {"lc + lp = 5", {0xe0, 0x00, 0x00, 0x00, 0x04, 3 + 9 * 2, 0, 0, 0, 0, 0, 0x00}, 8, XZ_DATA_ERROR},
      {"range coder first byte not zero", {0xe0, 0x00, 0x00, 0x00, 0x04, 0x5d, 1, 0, 0, 0, 0, 0}, 8, XZ_DATA_ERROR},
      {"LZMA chunk shorter than the range coder start",
       {0xe0, 0x00, 0x00, 0x00, 0x03, 0x5d, 0, 0, 0, 0, 0x00},
       8,
       XZ_DATA_ERROR},
      {"LZMA chunk beyond the output", {0xe0, 0x00, 0x10, 0x00, 0x04, 0x5d, 0, 0, 0, 0, 0, 0x00}, 8, XZ_BUF_ERROR},
      {"LZMA chunk whose compressed bytes run out",
       {0xe0, 0x00, 0x07, 0x00, 0x04, 0x5d, 0, 0, 0, 0, 0, 0x00},
       8,
       XZ_DATA_ERROR},
  };
  for (const auto& c : cases) {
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
    if ((chunks[i].control & 0xe0) == 0xc0 && chunks[i - 1].control <= 0x02) target = chunks[i].offset;
  if (target == 0) return "fixture lacks an LZMA chunk after a copy chunk";
  decode_result r = decode(good, data.size());
  if (r.ret != XZ_STREAM_END || r.out != data) return fail("unpatched fixture", 0, r.ret);
  bytes s = good;
  s[target] |= 0x20;  // the same chunk, now starting a new dictionary
  return expect(s, data.size(), XZ_DATA_ERROR, "match across a dictionary reset");
}

// Hand-made streams, each broken in exactly one way that only one check of
// the decoder can see.  build(false) gives the same stream without the
// fault, which must decode; build(true) must fail.  Check type none where
// the block's CRC32 would otherwise catch the fault for the check under test.
struct crafted_stream {
  bytes stream;
  bytes data;  // what the stream without the fault decodes to
};

lzma_symbol literal(uint8_t byte) { return {lzma_symbol::literal, byte, 0, 0}; }
lzma_symbol match(uint32_t distance, uint32_t length) { return {lzma_symbol::match, 0, distance, length}; }
lzma_symbol short_rep() { return {lzma_symbol::short_rep, 0, 0, 0}; }

bytes with_end_marker(bytes chunks) {
  chunks.push_back(0x00);
  return chunks;
}

// "abc", then a match of two bytes three back: "abcab".
const bytes kAbcab = {'a', 'b', 'c', 'a', 'b'};
const std::vector<lzma_symbol> kAbcabSymbols = {literal('a'), literal('b'), literal('c'), match(3, 2)};

bytes copy_chunk(const bytes& data) {
  bytes chunk = {0x01, uint8_t((data.size() - 1) >> 8), uint8_t(data.size() - 1)};
  chunk.insert(chunk.end(), data.begin(), data.end());
  return chunk;
}

crafted_stream lzma_chunk_wrong_check(bool broken) {
  const uint32_t check = crc32(kAbcab.data(), kAbcab.size()) ^ (broken ? 1u : 0u);
  return {xz_stream(with_end_marker(lzma2_chunk(kAbcabSymbols)), kAbcab.size(), kCheckCrc32, check), kAbcab};
}

// A copy chunk is stored as it stands: for its bytes the CRC32 is the only guard.
crafted_stream copy_chunk_flipped_byte(bool broken) {
  const bytes data = text_data(40, 1);
  bytes stored = data;
  if (broken) stored[17] ^= 0x04;
  return {xz_stream(with_end_marker(copy_chunk(stored)), data.size(), kCheckCrc32, crc32(data.data(), data.size())),
          data};
}

crafted_stream index_crc_wrong(bool broken) {
  const bytes data = text_data(40, 2);
  bytes s = xz_stream(with_end_marker(copy_chunk(data)), data.size(), kCheckCrc32, crc32(data.data(), data.size()));
  if (broken) s[s.size() - kStreamFooterSize - 4] ^= 0x01;  // the index's CRC32 field
  return {s, data};
}

crafted_stream range_decoder_ends_non_zero(bool broken) {
  return {xz_stream(with_end_marker(lzma2_chunk(kAbcabSymbols, broken ? 1 : 0)), kAbcab.size(), kCheckNone, 0), kAbcab};
}

// After "abc" a distance of 4 names the byte before the output.
crafted_stream match_before_output(bool broken) {
  const std::vector<lzma_symbol> symbols = {literal('a'), literal('b'), literal('c'), match(broken ? 4 : 3, 2)};
  return {xz_stream(with_end_marker(lzma2_chunk(symbols)), kAbcab.size(), kCheckNone, 0), kAbcab};
}

// A short repeat uses the distance of the last match, 1 after a state reset:
// as the first symbol it names the byte before the output.
crafted_stream short_rep_before_output(bool broken) {
  const bytes data = {'a', 'a'};
  std::vector<lzma_symbol> symbols = {literal('a'), short_rep()};
  if (broken) symbols.erase(symbols.begin());
  const size_t unpacked = symbols.size();  // one byte each
  return {xz_stream(with_end_marker(lzma2_chunk(symbols)), unpacked, kCheckNone, 0), data};
}

// The input ends one byte before the copy chunk's last byte.
crafted_stream copy_chunk_past_input(bool broken) {
  const bytes data = text_data(40, 3);
  const bytes s = xz_stream(with_end_marker(copy_chunk(data)), data.size(), kCheckNone, 0);
  if (!broken) return {s, data};
  constexpr size_t kCopyChunkHeader = 3;
  const size_t chunk_end = kStreamHeaderSize + block_header_size(s, kStreamHeaderSize) + kCopyChunkHeader + data.size();
  return {bytes(s.begin(), s.begin() + chunk_end - 1), data};
}

struct crafted_case {
  const char* what;
  crafted_stream (*build)(bool broken);
};

const crafted_case kCraftedCases[] = {
    {"LZMA chunk decodes, block CRC32 wrong", lzma_chunk_wrong_check},
    {"copy chunk with a flipped byte, block CRC32 of the original", copy_chunk_flipped_byte},
    {"index CRC32 wrong", index_crc_wrong},
    {"range decoder ends with code 1", range_decoder_ends_non_zero},
    {"match reaching one byte before the output", match_before_output},
    {"short repeat reaching one byte before the output", short_rep_before_output},
    {"copy chunk one byte longer than the input", copy_chunk_past_input},
};

// Names every case that fails, so a broken check shows which cases guard it.
std::string crafted_streams() {
  std::string failures;
  for (const auto& c : kCraftedCases) {
    const crafted_stream good = c.build(false);
    decode_result r = decode(good.stream, good.data.size());
    std::string e;
    if (r.ret != XZ_STREAM_END || r.out != good.data)
      e = fail((std::string(c.what) + ", without the fault").c_str(), 0, r.ret);
    else
      e = expect(c.build(true).stream, good.data.size(), XZ_DATA_ERROR, c.what);
    if (!e.empty()) failures += (failures.empty() ? "" : "; ") + e;
  }
  return failures;
}

// A bit coded against a probability at its extreme narrows the range by
// six bits, so a symbol reads most of a byte for each such bit.  The longest
// symbol is a match of a high length from the top distance slot: 22 modelled
// bits and 26 direct ones.  Batches of symbols before it drive each of its
// probabilities to the extreme against it, deepest bit first: each batch
// leaves its path one bit earlier than the batch before, so it moves only
// probabilities that later batches drive back.  Only the distance slots a
// valid match reaches can be trained: the top slot's first two bits.
constexpr uint32_t kTrainingBatch = 160;  // saturates a probability from either extreme
constexpr uint32_t kLongestLength = 273;
constexpr uint32_t kHighLengthBase = 18;  // first length of the 8-bit length tree
constexpr uint32_t kMidLength = 10;
constexpr uint32_t kLowLength = 2;
constexpr uint32_t kLongDistanceLength = 5;         // the shortest match with the long match's slot tree
constexpr uint32_t kAlignSlotBase = 128;            // first distance less one of slot 14
constexpr uint32_t kSecondSlotBitDistance = 65537;  // slot 32: the top slot's first bit, not its second
constexpr uint32_t kTopSlotDistance = 0xfffffff1u;  // slot 63, align bits 0
constexpr uint32_t kAlignBits = 4;
constexpr uint32_t kHighLengthBits = 8;
// What this training gets out of the longest symbol; the decoder's input
// margin must cover it.  No symbol reads more than 20 bytes: no probability
// comes nearer certainty than 31/2048, so a modelled bit narrows the range
// by at most six bits, and a symbol has 22 of them and 26 direct bits.
constexpr size_t kLongestSymbolReads = 18;

void repeat(std::vector<lzma_symbol>* symbols, uint32_t times, const std::vector<lzma_symbol>& unit) {
  for (uint32_t i = 0; i < times; ++i) symbols->insert(symbols->end(), unit.begin(), unit.end());
}

// The training with `extra` literals more in its last batch, one literal
// against that batch, then the long match.
std::vector<lzma_symbol> longest_symbol_after_training(uint32_t extra) {
  // Zeros enough for the second slot bit's distance.
  std::vector<lzma_symbol> s = {literal(0)};
  repeat(&s, kSecondSlotBitDistance / kLongestLength + 1, {match(1, kLongestLength)});
  repeat(&s, kTrainingBatch, {match(kSecondSlotBitDistance, kLongDistanceLength)});
  for (uint32_t bit = kAlignBits; bit-- > 0;)
    repeat(&s, kTrainingBatch, {match(kAlignSlotBase + (1u << bit) + 1, kLowLength)});
  // The long match's length tree holds 0: each batch has a one at `depth`.
  for (uint32_t depth = kHighLengthBits; depth-- > 0;)
    repeat(&s, kTrainingBatch, {match(1, kHighLengthBase + (0x80u >> depth))});
  repeat(&s, kTrainingBatch, {match(1, kMidLength)});
  repeat(&s, kTrainingBatch, {match(1, kLowLength)});
  // Repeats, then literals, in the state the long match is decoded in.
  repeat(&s, kTrainingBatch, {literal(0), literal(0), literal(0), short_rep()});
  repeat(&s, kTrainingBatch + extra, {literal(0)});
  s.push_back(literal(1));
  s.push_back(match(kTopSlotDistance, kHighLengthBase));
  return s;
}

// Whether the long match's bits cross one byte boundary more depends on
// the range it starts on: the literal against its training before it leaves
// the range narrowest when it comes soon after the range was last widened.
// A trained literal narrows the range by about a fifth of a bit, so of the
// extra counts that sweep it through a byte's worth, the one after which the
// match reads the most is kept.
constexpr uint32_t kExtraLiteralsMax = 48;

struct encoded_symbols {
  std::vector<lzma_symbol> symbols;
  bytes chunk;                // empty if the encoder refused a symbol
  std::vector<size_t> input;  // as lzma2_chunk gives it
};

encoded_symbols longest_symbol_chunk() {
  encoded_symbols best;
  for (uint32_t extra = 0; extra < kExtraLiteralsMax; ++extra) {
    encoded_symbols e;
    e.symbols = longest_symbol_after_training(extra);
    e.chunk = lzma2_chunk(e.symbols, 0, &e.input);
    if (e.chunk.empty()) return e;
    const size_t reads = e.input.back() - e.input[e.input.size() - 2];
    if (best.chunk.empty() || reads > best.input.back() - best.input[best.input.size() - 2]) best = e;
  }
  return best;
}

size_t chunk_unpacked(const bytes& chunk) {
  return ((size_t(chunk[0] & 0x1f) << 16) | (size_t(chunk[1]) << 8) | chunk[2]) + 1;
}

// The stream through `chunk` cut to `packed` compressed bytes, and nothing
// behind it: the chunk ends where the input does.
bytes stream_ending_in_chunk(const bytes& chunk, size_t packed) {
  bytes cut(chunk.begin(), chunk.begin() + ptrdiff_t(kLzmaChunkHeaderSize + packed));
  cut[3] = uint8_t((packed - 1) >> 8);
  cut[4] = uint8_t(packed - 1);
  bytes s = xz_stream(cut, chunk_unpacked(chunk), kCheckNone, 0);
  s.resize(kStreamHeaderSize + block_header_size(s, kStreamHeaderSize) + cut.size());
  return s;
}

// The decoder reads a chunk's compressed bytes without a bounds test while
// a margin is left, so the margin must hold the longest symbol: cut inside
// it at every byte, at the end of the input, the chunk must fail without a
// read behind the cut.
std::string longest_symbol_cut_at_input_end() {
  const encoded_symbols longest = longest_symbol_chunk();
  if (longest.chunk.empty()) return "encoder refused the long match";
  // The training must decode as the encoder meant it, or the cuts below
  // would fail early and prove nothing.
  const bytes trained = lzma2_chunk({longest.symbols.begin(), longest.symbols.end() - 1});
  decode_result r = decode(wrap_lzma2(with_end_marker(trained)), chunk_unpacked(trained));
  if (r.ret != XZ_STREAM_END || r.out_pos != chunk_unpacked(trained))
    return fail("training without the long match", 0, r.ret);

  const bytes& chunk = longest.chunk;
  const size_t start = longest.input[longest.input.size() - 2], end = longest.input.back();
  if (end - start < kLongestSymbolReads) return "the long match reads only " + std::to_string(end - start) + " bytes";
  for (size_t cut = start; cut <= end; ++cut) {
    r = decode(stream_ending_in_chunk(chunk, cut), chunk_unpacked(chunk));
    std::string h = check_hygiene(r, cut - start);
    if (!h.empty()) return h;
    if (r.ret != XZ_DATA_ERROR) return fail("long match cut after byte", cut - start, r.ret);
  }
  return "";
}

// The block check runs over the output wherever the caller put it, and the
// CRC's word loads need a word boundary first: a block of 12000 bytes, and
// blocks of 4 KiB, the shortest whose CRC takes the word loads.
std::string check_at_every_output_alignment() {
  const bytes data = sample_data();
  for (const char* options : {"--check=crc32 --lzma2=preset=1", "--check=crc32 --block-size=4096 --lzma2=preset=1"}) {
    const bytes good = xz_compress(data, options);
    std::vector<byte_span> spans;
    if (good.empty() || !compressed_spans(good, &spans)) return std::string("xz refused ") + options;
    bytes bad = good;
    bad[(spans[0].offset + spans[0].size + 3) / 4 * 4] ^= 0x01;  // the first block's check
    for (size_t misalign = 0; misalign < sizeof(uint32_t); ++misalign) {
      decode_result r = decode(good, data.size(), misalign);
      std::string h = check_hygiene(r, misalign);
      if (!h.empty()) return h;
      if (r.ret != XZ_STREAM_END || r.out != data) return fail(options, misalign, r.ret);
      std::string e = expect(bad, data.size(), XZ_DATA_ERROR, "wrong check", misalign);
      if (!e.empty()) return e + " (" + options + ")";
    }
  }
  return "";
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
    {"CraftedStreams", crafted_streams},
    {"LongestSymbolCutAtInputEnd", longest_symbol_cut_at_input_end},
    {"CheckAtEveryOutputAlignment", check_at_every_output_alignment},
};
const size_t kBadInputCaseCount = sizeof(kBadInputCases) / sizeof(kBadInputCases[0]);

}  // namespace xz_test
