// Round trips through streams made by the host xz, and the decoder's
// interface contract: modes, heap use, bytes behind the stream.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "xz/xz.h"
#include "xz_test_env.h"
#include "xz_test_support.h"

namespace {

using xz_test::bytes;

// Limit in bytes for heap_peak, which decode() measures above what was live before it started. The
// round trips and the heap test share it, so a decoder state that grows past it fails in both.
constexpr size_t kHeapPeakLimit = 29720;

enum class data_kind { random, text, zeros, arm, mixed };

// Seeds are fixed, so a failing case can be repeated with identical bytes. The arm kind can come
// back shorter than asked, because arm_code() truncates but does not pad. The empty result at the
// end is reached just for a value outside the enum.
bytes make_data(data_kind kind, size_t size) {
  switch (kind) {
    case data_kind::random:
      return xz_test::random_data(size, 1);
    case data_kind::text:
      return xz_test::text_data(size, 2);
    case data_kind::zeros:
      return xz_test::zero_data(size);
    case data_kind::arm:
      return xz_test::arm_code(size);
    case data_kind::mixed: {
      // Incompressible stretches between text make the encoder switch
      // between LZMA and copy chunks, with state resets in between; 7-bit
      // noise compresses just enough to need several LZMA chunks in a row.
      bytes d;
      // One cycle of three parts adds 300000 bytes. For size 400000 the total grows to 50000,
      // 200000, 300000, 350000 and 500000, and the final resize cuts the last random part to
      // 50000. The index doubles as the seed, so repeated kinds of part differ.
      for (uint32_t i = 0; d.size() < size; ++i) {
        bytes part;
        switch (i % 3) {
          case 0:
            part = xz_test::text_data(50000, i);
            break;
          case 1:
            part = xz_test::random_data(150000, i);
            break;
          default:
            part = xz_test::random_data(100000, i);
            for (auto& b : part) b &= 0x7f;
        }
        d.insert(d.end(), part.begin(), part.end());
      }
      d.resize(size);
      return d;
    }
  }
  return {};
}

struct roundtrip_case {
  const char* name;
  data_kind kind;
  size_t size;
  const char* options;
  uint8_t dict_prop;  // expected LZMA2 dictionary byte, 0xff when not checked
};

// The dictionary byte encodes a size of (2 or 3) << (byte / 2 + 11), with 3 for odd bytes: 0x00
// gives 2 << 11 = 4 KiB and 0x1c gives 2 << 25 = 64 MiB. The block size 70001 is no multiple of
// four, so full blocks end in the middle of an ARM instruction word, and 300000 bytes make four
// such blocks and one of 19996.
const roundtrip_case kRoundTrips[] = {
    {"Preset0Text", data_kind::text, 300000, "-0 --check=crc32", 0xff},
    {"Preset6Text", data_kind::text, 300000, "-6 --check=crc32", 0xff},
    {"Preset9eArm", data_kind::arm, 400000, "-9e --check=crc32", 0xff},
    {"Dict4KiB", data_kind::text, 200000, "--check=crc32 --lzma2=preset=6,dict=4KiB", 0x00},
    {"Dict64MiB", data_kind::text, 100000, "--check=crc32 --lzma2=preset=6,dict=64MiB,mf=hc4", 0x1c},
    {"ArmFilterArmCode", data_kind::arm, 600000, "--check=crc32 --arm --lzma2=preset=6", 0xff},
    {"ArmFilterRandom", data_kind::random, 100000, "--check=crc32 --arm --lzma2=preset=1", 0xff},
    {"ArmFilterStartZero", data_kind::arm, 100000, "--check=crc32 --arm=start=0 --lzma2", 0xff},
    {"ArmFilterCheckNone", data_kind::arm, 200000, "--check=none --arm --lzma2=preset=9e", 0xff},
    {"CheckNone", data_kind::text, 100000, "--check=none -6", 0xff},
    {"Zeros", data_kind::zeros, 1 << 20, "--check=crc32 -6", 0xff},
    {"Random", data_kind::random, 200000, "--check=crc32 -6", 0xff},
    {"MixedChunks", data_kind::mixed, 400000, "--check=crc32 -6", 0xff},
    {"MixedChunksArm", data_kind::mixed, 400000, "--check=crc32 --arm --lzma2=preset=6", 0xff},
    {"SeveralBlocks", data_kind::text, 300000, "--check=crc32 --block-size=64KiB -6", 0xff},
    {"SeveralBlocksArm", data_kind::arm, 300000, "--check=crc32 --arm --lzma2 --block-size=70001", 0xff},
    {"BlocksWithSizes", data_kind::mixed, 300000, "--check=crc32 -T2 --block-size=100000 -6", 0xff},
    {"LiteralContextBits", data_kind::arm, 200000, "--check=crc32 --lzma2=lc=4,lp=0,pb=4", 0xff},
    {"LiteralPositionBits", data_kind::arm, 200000, "--check=crc32 --lzma2=lc=1,lp=3,pb=0", 0xff},
    {"NoContextBits", data_kind::text, 200000, "--check=crc32 --lzma2=lc=0,lp=0,pb=0", 0xff},
    {"Empty", data_kind::zeros, 0, "--check=crc32", 0xff},
    {"EmptyCheckNone", data_kind::zeros, 0, "--check=none", 0xff},
    {"OneByte", data_kind::text, 1, "--check=crc32 --arm --lzma2", 0xff},
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const roundtrip_case& c, std::ostream* os) { *os << c.name << " (" << c.options << ")"; }

class XzRoundTrip : public testing::TestWithParam<roundtrip_case> {};

TEST_P(XzRoundTrip, DecodesWhatXzEncoded) {
  const roundtrip_case& c = GetParam();
  const bytes data = make_data(c.kind, c.size);
  // Stops the ARM cases when the library file could not be read or is smaller than the case asks
  // for.
  ASSERT_EQ(data.size(), c.size);
  const bytes stream = xz_test::xz_compress(data, c.options);
  // Even empty data compresses to a stream with header, index and footer, so an empty result means
  // that the xz command failed.
  ASSERT_FALSE(stream.empty()) << "xz " << c.options;
  // The fixed offsets hold for a block header without the optional size fields and with LZMA2 as
  // its first filter. A row that sets dict_prop must therefore not use --arm or options that store
  // block sizes.
  if (c.dict_prop != 0xff) {
    // Block header: size byte, flags, filter id 0x21, property size 1, dictionary.
    ASSERT_EQ(stream[xz_test::kStreamHeaderSize + 2], 0x21);
    ASSERT_EQ(stream[xz_test::kStreamHeaderSize + 4], c.dict_prop);
  }

  // The output buffer has exactly the size of the data, so the decoder has to finish with no spare
  // room.
  xz_test::decode_result r = xz_test::decode(stream, data.size());
  EXPECT_EQ(r.ret, XZ_STREAM_END);
  EXPECT_EQ(r.in_pos, stream.size());
  EXPECT_EQ(r.out_pos, data.size());
  EXPECT_TRUE(r.out == data);
  EXPECT_TRUE(r.guards_intact);
  EXPECT_LE(r.heap_peak, kHeapPeakLimit);
  EXPECT_EQ(r.heap_live, 0u);
}

INSTANTIATE_TEST_SUITE_P(Xz, XzRoundTrip, testing::ValuesIn(kRoundTrips),
                         [](const testing::TestParamInfo<roundtrip_case>& test) {
                           // The name becomes part of the test name, so it must be unique in the
                           // table and consist of letters and digits.
                           return std::string(test.param.name);
                         });

// The fixtures must really contain what the round trips claim to cover.
TEST(XzFixtures, MixedDataHasCopyChunksAndStateResets) {
  // Repeats the data and options of the MixedChunks row by hand; a change to that row has to be
  // made here too.
  const bytes stream = xz_test::xz_compress(make_data(data_kind::mixed, 400000), "--check=crc32 -6");
  std::vector<xz_test::chunk_info> chunks;
  // The walk covers the first block, so the counts below describe the whole stream as long as the
  // options do not split it into several blocks.
  ASSERT_TRUE(xz_test::lzma2_chunks(stream, &chunks));
  std::string controls;
  for (const auto& c : chunks) controls += " " + std::to_string(c.control);
  SCOPED_TRACE("controls:" + controls);
  int copies = 0, state_resets = 0, continued = 0, dict_resets = 0;
  for (const auto& c : chunks) {
    // 0x01 is a copy chunk that also resets the dictionary, so it counts in both of the first two
    // counters. LZMA chunks continue the old state from 0x80, reset it from 0xa0 and also reset
    // the dictionary from 0xe0. The end marker 0x00 matches no counter.
    if (c.control == 0x01 || c.control == 0x02) ++copies;
    if (c.control >= 0xe0 || c.control == 0x01) ++dict_resets;
    if (c.control >= 0xa0 && c.control < 0xe0) ++state_resets;
    if (c.control >= 0x80 && c.control < 0xa0) ++continued;
  }
  EXPECT_GT(copies, 0);
  EXPECT_GT(state_resets, 0);
  EXPECT_GT(continued, 0);
  // The first chunk has to reset the dictionary; the chunks after it must build on that same
  // dictionary.
  EXPECT_EQ(dict_resets, 1);
  // The list includes the end marker, so more than five entries means at least five data chunks.
  EXPECT_GT(chunks.size(), 5u);
}

// Single-call mode uses the output buffer as the dictionary, hence the dictionary limit of 0. The
// live-byte check after the two refused modes shows that a refusal leaves no allocation behind.
TEST(XzInterface, OnlySingleCallModeIsSupported) {
  EXPECT_EQ(xz_dec_init(XZ_PREALLOC, 1 << 20), nullptr);
  EXPECT_EQ(xz_dec_init(XZ_DYNALLOC, 1 << 20), nullptr);
  EXPECT_EQ(xz_test_heap_live_bytes(), 0u);
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  ASSERT_NE(s, nullptr);
  xz_dec_end(s);
  EXPECT_EQ(xz_test_heap_live_bytes(), 0u);
}

// The failure switch is global, so it must be turned off again or later tests in the process would
// inherit it. EXPECT instead of ASSERT lets that last call run even when the check fails.
TEST(XzInterface, InitFailsWhenTheHeapIsExhausted) {
  xz_test_heap_fail(1);
  EXPECT_EQ(xz_dec_init(XZ_SINGLE, 0), nullptr);
  xz_test_heap_fail(0);
}

// Entry 128 is the polynomial itself: 0x80 needs seven shifts to bring its bit to the bottom, and
// the eighth step shifts it out and XORs the polynomial in.
TEST(XzInterface, CrcTableIsTheReflectedStandardTable) {
  xz_crc32_init();
  const uint32_t* t = xz_crc32_table();
  EXPECT_EQ(t[0], 0u);
  EXPECT_EQ(t[1], 0x77073096u);
  EXPECT_EQ(t[128], 0xedb88320u);
  EXPECT_EQ(t[255], 0x2d02ef8du);
}

// A 32 MiB dictionary against a limit below 30 KB shows that the dictionary does not come from the
// heap. The check for a peak above zero catches counters that are not connected to the decoder's
// allocator.
TEST(XzHeap, PeakFitsTheUnpackHeapAndIsGivenBack) {
  const bytes data = xz_test::arm_code(300000);
  const bytes stream = xz_test::xz_compress(data, "--check=crc32 --arm --lzma2=preset=9e,dict=32MiB");
  xz_test::decode_result r = xz_test::decode(stream, data.size());
  ASSERT_EQ(r.ret, XZ_STREAM_END);
  printf("xz-heap-peak bytes=%zu\n", r.heap_peak);
  RecordProperty("xz_heap_peak_bytes", int(r.heap_peak));
  EXPECT_GT(r.heap_peak, 0u);
  EXPECT_LE(r.heap_peak, kHeapPeakLimit);
  EXPECT_EQ(r.heap_live, 0u);
}

// The boot image hands in the stream followed by its size word; decoding
// must stop at the footer.  The stream ends on a page boundary with the
// next page inaccessible, so any read behind the footer would fault.
TEST(XzInterface, BytesBehindTheFooterAreNotRead) {
  const bytes data = xz_test::text_data(50000, 9);
  const bytes stream = xz_test::xz_compress(data, "--check=crc32 --arm --lzma2");
  ASSERT_FALSE(stream.empty());
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages. With 4096-byte pages a stream of 5000 bytes gets a span of 8192 and
  // starts at offset 3192, so its last byte touches the protected page.
  const size_t span = (stream.size() + page - 1) / page * page;
  auto* map =
      static_cast<uint8_t*>(mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(map, MAP_FAILED);
  ASSERT_EQ(mprotect(map + span, page, PROT_NONE), 0);
  uint8_t* in = map + span - stream.size();
  memcpy(in, stream.data(), stream.size());

  bytes out(data.size());
  xz_crc32_init();
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  ASSERT_NE(s, nullptr);
  constexpr size_t kSizeWord = 4;
  // The input size claims four bytes that lie in the protected page. The decoder is thus allowed
  // to read them by its arguments, and the fault reveals it if it does.
  xz_buf b = {in, 0, stream.size() + kSizeWord, out.data(), 0, out.size()};
  EXPECT_EQ(xz_dec_run(s, &b), XZ_STREAM_END);
  xz_dec_end(s);
  EXPECT_EQ(b.in_pos, stream.size());
  EXPECT_EQ(b.out_pos, data.size());
  EXPECT_TRUE(out == data);
  munmap(map, span + page);
}

TEST(XzInterface, SecondStreamBehindTheFirstIsLeftAlone) {
  const bytes data = xz_test::text_data(20000, 4);
  bytes stream = xz_test::xz_compress(data, "--check=crc32");
  const size_t first = stream.size();
  // Four arbitrary bytes followed by the magic of another stream, so neither junk nor a plausible
  // new header may move in_pos past the first footer.
  const bytes garbage = {0xde, 0xad, 0xbe, 0xef, 0xfd, '7', 'z', 'X', 'Z', 0x00};
  stream.insert(stream.end(), garbage.begin(), garbage.end());
  // The 100 spare output bytes make sure that decoding ends because of the footer and not because
  // the output is full.
  xz_test::decode_result r = xz_test::decode(stream, data.size() + 100);
  EXPECT_EQ(r.ret, XZ_STREAM_END);
  EXPECT_EQ(r.in_pos, first);
  EXPECT_TRUE(r.out == data);
}

TEST(XzInterface, DecodesAtTheGivenPositions) {
  const bytes data = xz_test::text_data(10000, 5);
  const bytes stream = xz_test::xz_compress(data, "--check=crc32");
  bytes in(7, 0x55);
  in.insert(in.end(), stream.begin(), stream.end());
  bytes out(data.size() + 13, 0x77);
  xz_crc32_init();
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  ASSERT_NE(s, nullptr);
  // The sizes are end positions counted from the start of each buffer, not lengths from the given
  // position. Output thus runs from 13 to data.size() + 13, and the 13 bytes in front must keep
  // their 0x77.
  xz_buf b = {in.data(), 7, in.size(), out.data(), 13, out.size()};
  EXPECT_EQ(xz_dec_run(s, &b), XZ_STREAM_END);
  xz_dec_end(s);
  EXPECT_EQ(b.in_pos, in.size());
  EXPECT_EQ(b.out_pos, out.size());
  EXPECT_TRUE(bytes(out.begin(), out.begin() + 13) == bytes(13, 0x77));
  EXPECT_TRUE(bytes(out.begin() + 13, out.end()) == data);
}

}  // namespace
