// unpack_kernel and xz_unpack with the real decoder over streams made by the
// host's xz (see make_fixtures.py), the heap and globals reached through a
// test data_pointer_table, and halts observed through the test hooks.

#include <gtest/gtest.h>

#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "boot/data_pointers.h"
#include "boot/halt.h"
#include "boot/unpack.h"
#include "halt_capture.h"

using bytes = std::vector<uint8_t>;

namespace {
// The table slots point at these, so a test can see what the code under test does to its heap
// without touching the image's own globals. They outlive each fixture object, which is why SetUp
// has to reset them.
uintptr_t test_heap_start;
uintptr_t test_heap_limit;
uintptr_t test_heap_next;
int32_t test_heap_live_count;
uint32_t test_crc32_lookup[CRC32_LOOKUP_ENTRIES];
}  // namespace

extern "C" {
void* data_pointer_table[DPT_SLOT_COUNT];
}

namespace {

constexpr size_t unpack_heap_bytes = 0x10000;
alignas(8) uint8_t test_heap[unpack_heap_bytes];

// Fill value of the output buffer. A stray write shows up only if it stores some other value.
constexpr uint8_t untouched = 0xa5;
constexpr size_t guard_bytes = 4096;

const char* const start_text = "Uncompressing Kevra...";
const char* const done_text = " done, booting the kernel.\n";
const char* const out_of_memory = "XZ decompressor ran out of memory";
const char* const wrong_magic = "Input is not in the XZ format (wrong magic bytes)";
const char* const unsupported = "Input was encoded with settings that are not supported by this XZ decoder";
const char* const corrupt = "XZ-compressed data is corrupt";
const char* const decoder_bug = "Bug in the XZ decompressor";

bytes read_fixture(const char* name) {
  std::ifstream in(std::string(BOOT_UNPACK_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Read once, on first use, and shared by reference; tests that need a damaged stream change a
// copy.
const bytes& kernel() {
  static const bytes k = read_fixture("kernel.bin");
  return k;
}

const bytes& kernel_xz() {
  static const bytes s = read_fixture("kernel.xz");
  return s;
}

// The payload as the image lays it out: the stream, then the size word.
bytes payload(bytes stream, uint32_t size_word) {
  // Least significant byte first: 0x00012345 is appended as 45 23 01 00.
  for (int i = 0; i < 4; ++i) stream.push_back(static_cast<uint8_t>(size_word >> (8 * i)));
  return stream;
}

// Global because the callback is a plain function pointer with no context argument. The text is
// copied, so the comparison does not depend on the pointer staying valid.
std::vector<std::string> callback_messages;
void record_message(const char* message) { callback_messages.emplace_back(message); }

class BootUnpack : public ::testing::Test {
 protected:
  void SetUp() override {
    test_heap_start = test_heap_limit = test_heap_next = 0;
    test_heap_live_count = 0;
    // Entries left by an earlier test would let the table check pass without a fresh fill.
    for (uint32_t& entry : test_crc32_lookup) entry = 0;
    callback_messages.clear();
    data_pointer_table[DPT_HALT_WITH_MESSAGE] = reinterpret_cast<void*>(&halt_with_message);
    data_pointer_table[DPT_HEAP_START] = &test_heap_start;
    data_pointer_table[DPT_HEAP_LIMIT] = &test_heap_limit;
    data_pointer_table[DPT_HEAP_NEXT] = &test_heap_next;
    data_pointer_table[DPT_HEAP_LIVE_COUNT] = &test_heap_live_count;
    data_pointer_table[DPT_CRC32_LOOKUP] = test_crc32_lookup;
  }

  // The table holds raw pointers into the vector, so the payload is copied into a member that
  // lives as long as the test. Call this before unpack, and again whenever the payload changes.
  void set_payload(const bytes& p) {
    current_payload = p;
    data_pointer_table[DPT_PAYLOAD_START] = current_payload.data();
    data_pointer_table[DPT_PAYLOAD_END] = current_payload.data() + current_payload.size();
  }

  // Runs unpack_kernel into a buffer of the kernel's size plus a guard;
  // true when it halted.
  bool unpack(size_t heap_bytes = unpack_heap_bytes) {
    // Refilled on each run, so guard_untouched judges only the latest one. The buffer is allocated
    // out here because a halt leaves the lambda by longjmp, which must not skip a destructor.
    output.assign(kernel().size() + guard_bytes, untouched);
    const auto heap = reinterpret_cast<uintptr_t>(test_heap);
    // A halt jumps out before the assignment, so result then keeps its earlier value.
    return halt_capture::ends_in_halt([&] { result = unpack_kernel(output.data(), heap, heap + heap_bytes); });
  }

  // Checks from this offset to the end of the buffer, guard included; 0 demands that nothing was
  // written at all.
  bool guard_untouched(size_t from) const {
    for (size_t i = from; i < output.size(); ++i) {
      if (output[i] != untouched) return false;
    }
    return true;
  }

  bytes current_payload;
  bytes output;
  // Neither 0 nor -1, the values the tests expect from the unpack calls, so a result that was
  // never assigned cannot pass for one of them.
  int result = -2;
};

TEST_F(BootUnpack, PayloadUnpacksToTheKernelDestination) {
  set_payload(payload(kernel_xz(), static_cast<uint32_t>(kernel().size())));
  ASSERT_FALSE(unpack());
  EXPECT_EQ(result, 0);
  EXPECT_EQ(halt_capture::console, std::string(start_text) + done_text);
  EXPECT_TRUE(std::equal(kernel().begin(), kernel().end(), output.begin()));
  EXPECT_TRUE(guard_untouched(kernel().size()));
}

TEST_F(BootUnpack, HeapIsSetAndEmptyAgainAfterwards) {
  set_payload(payload(kernel_xz(), static_cast<uint32_t>(kernel().size())));
  ASSERT_FALSE(unpack());
  const auto heap = reinterpret_cast<uintptr_t>(test_heap);
  EXPECT_EQ(test_heap_start, heap);
  EXPECT_EQ(test_heap_limit, heap + unpack_heap_bytes);
  EXPECT_EQ(test_heap_live_count, 0);
  EXPECT_EQ(test_heap_next, heap) << "the decoder allocated from the heap and gave everything back";
  // The image's own globals are reached only through the table.
  EXPECT_EQ(heap_start, 0u);
  EXPECT_EQ(heap_limit, 0u);
  EXPECT_EQ(heap_next, 0u);
}

TEST_F(BootUnpack, Crc32TableFilledThroughTheTable) {
  set_payload(payload(kernel_xz(), static_cast<uint32_t>(kernel().size())));
  ASSERT_FALSE(unpack());
  for (uint32_t i = 0; i < CRC32_LOOKUP_ENTRIES; ++i) {
    uint32_t c = i;
    // The reflected CRC-32 worked bit by bit, independent of the code under test. For i = 128
    // seven steps only shift it down to 1, and the eighth yields 0xedb88320.
    for (int step = 0; step < 8; ++step) c = (c >> 1) ^ ((c & 1) ? 0xedb88320u : 0u);
    ASSERT_EQ(test_crc32_lookup[i], c) << i;
  }
  // Entry 1 is looked at because entry 0 is zero in a filled table too and would prove nothing.
  EXPECT_EQ(crc32_lookup[1], 0u) << "the image's own table is not named directly";
}

TEST_F(BootUnpack, EmptyKernelUnpacks) {
  set_payload(payload(read_fixture("empty.xz"), 0));
  ASSERT_FALSE(unpack());
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(guard_untouched(0));
}

TEST_F(BootUnpack, LargerSizeWordIsOnlyABound) {
  // The end of the stream, not the size word, decides how much is written, so the largest possible
  // word must still leave the guard alone.
  set_payload(payload(kernel_xz(), 0xffffffff));
  ASSERT_FALSE(unpack());
  EXPECT_TRUE(std::equal(kernel().begin(), kernel().end(), output.begin()));
  EXPECT_TRUE(guard_untouched(kernel().size()));
}

// One failing payload: how it is made and the message it halts with.
struct failure_case {
  const char* name;
  // A function rather than ready bytes: the fixtures are then read when the test runs, not while
  // the static table is being initialised.
  bytes (*make)();
  const char* message;
  size_t heap_bytes;
  // Bytes from this offset on must keep the fill value. It is 0 where the halt has to come before
  // any output, and an upper limit where part of the kernel may already be out.
  size_t writable;  // output bytes the decoder may write
};

uint32_t kernel_size() { return static_cast<uint32_t>(kernel().size()); }

// Takes the vector by value, so the cached fixture stays intact. The XOR with a nonzero constant
// guarantees that the byte really changes.
bytes flipped(bytes b, size_t at) {
  b[at] ^= 0x5a;
  return b;
}

// The place of the flip selects the check that fails: byte 0 belongs to the header magic, the
// middle to the compressed data, and the last byte to the footer magic, which is reached only
// after all data is decoded. With a size word one too small, the writable limit drops by one as
// well.
const failure_case failure_cases[] = {
    {"wrong_magic", [] { return payload(flipped(kernel_xz(), 0), kernel_size()); }, wrong_magic, unpack_heap_bytes, 0},
    {"sha256_check", [] { return payload(read_fixture("kernel-sha256.xz"), kernel_size()); }, unsupported,
     unpack_heap_bytes, 0},
    {"delta_filter", [] { return payload(read_fixture("kernel-delta.xz"), kernel_size()); }, unsupported,
     unpack_heap_bytes, 0},
    {"corrupt_data", [] { return payload(flipped(kernel_xz(), kernel_xz().size() / 2), kernel_size()); }, corrupt,
     unpack_heap_bytes, 192 * 1024},
    {"corrupt_footer", [] { return payload(flipped(kernel_xz(), kernel_xz().size() - 1), kernel_size()); }, corrupt,
     unpack_heap_bytes, 192 * 1024},
    {"truncated_stream",
     [] {
       // The size word still follows the cut stream, so the payload keeps its layout and only the
       // stream is incomplete.
       bytes s = kernel_xz();
       s.resize(s.size() / 2);
       return payload(s, kernel_size());
     },
     corrupt, unpack_heap_bytes, 192 * 1024},
    {"stream_longer_than_size_word", [] { return payload(kernel_xz(), kernel_size() - 1); }, corrupt, unpack_heap_bytes,
     192 * 1024 - 1},
    {"size_word_zero", [] { return payload(kernel_xz(), 0); }, corrupt, unpack_heap_bytes, 0},
    {"heap_too_small", [] { return payload(kernel_xz(), kernel_size()); }, out_of_memory, 1024, 0},
    {"heap_too_small_for_the_second_block", [] { return payload(kernel_xz(), kernel_size()); }, out_of_memory, 2048, 0},
};

// Without this, GoogleTest would print a failing parameter as raw bytes.
void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

// BootUnpack already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class BootUnpackFailure : public BootUnpack, public ::testing::WithParamInterface<failure_case> {};

TEST_P(BootUnpackFailure, HaltsWithTheDecoderMessage) {
  const failure_case& c = GetParam();
  set_payload(c.make());
  EXPECT_TRUE(unpack(c.heap_bytes));
  // The start text comes first and the done text is absent, since the halt cuts the run short.
  EXPECT_EQ(halt_capture::console, start_text + halt_capture::halt_text(c.message));
  EXPECT_TRUE(guard_untouched(c.writable)) << "nothing written beyond the unpacked size";
  EXPECT_EQ(test_heap_live_count, 0) << "decoder state given back before the halt";
}

INSTANTIATE_TEST_SUITE_P(Payloads, BootUnpackFailure, ::testing::ValuesIn(failure_cases),
                         [](const auto& test) { return std::string(test.param.name); });

// With a callback that returns, unpack_kernel adds its own message and goes on.
TEST_F(BootUnpack, ReturningCallbackGetsBothMessagesInOrder) {
  // Replaces the slot that SetUp filled, so it has to come after SetUp. Messages now go to
  // callback_messages and not to the console, and the run finishes with 0 and the done text
  // although decoding failed.
  data_pointer_table[DPT_HALT_WITH_MESSAGE] = reinterpret_cast<void*>(&record_message);
  set_payload(payload(flipped(kernel_xz(), 0), kernel_size()));
  ASSERT_FALSE(unpack());
  EXPECT_EQ(result, 0);
  EXPECT_EQ(callback_messages, (std::vector<std::string>{wrong_magic, "decompressor returned an error"}));
  EXPECT_EQ(halt_capture::console, std::string(start_text) + done_text);
}

// The stream is followed by the size word, placed at the start of a page
// that cannot be read: decoding must stop at the footer.
TEST_F(BootUnpack, BytesBehindTheStreamAreNotRead) {
  const bytes& stream = kernel_xz();
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages and adds one for the fence. With 4096-byte pages a 5000-byte stream
  // needs 2 + 1 pages; the fence starts at 8192 and the stream at 3192, so its last byte touches
  // the fence.
  const size_t pages = (stream.size() + page - 1) / page + 1;
  auto* area =
      static_cast<uint8_t*>(mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(area, MAP_FAILED);
  uint8_t* fence = area + (pages - 1) * page;
  uint8_t* in = fence - stream.size();
  std::copy(stream.begin(), stream.end(), in);
  ASSERT_EQ(mprotect(fence, page, PROT_NONE), 0);

  // xz_unpack is called directly here, without unpack_kernel to set up the heap, so the test
  // supplies start and limit itself. The next pointer stays at the 0 from SetUp.
  test_heap_start = reinterpret_cast<uintptr_t>(test_heap);
  test_heap_limit = test_heap_start + unpack_heap_bytes;
  output.assign(kernel().size(), untouched);
  // The input length counts the four unreadable bytes of the size word, so the length alone would
  // not keep the decoder out of them; touching one faults at once.
  EXPECT_EQ(xz_unpack(in, stream.size() + 4, output.data(), output.size(), record_message), 0);
  EXPECT_TRUE(callback_messages.empty());
  EXPECT_EQ(output, kernel());
  munmap(area, pages * page);
}

TEST_F(BootUnpack, XzUnpackReportsOnceAndReturnsMinusOne) {
  test_heap_start = reinterpret_cast<uintptr_t>(test_heap);
  test_heap_limit = test_heap_start + unpack_heap_bytes;
  const bytes bad = flipped(kernel_xz(), 0);
  output.assign(kernel().size(), untouched);
  // The failure reaches the caller as -1 here, while unpack_kernel returns 0 once a callback has
  // returned.
  EXPECT_EQ(xz_unpack(bad.data(), bad.size(), output.data(), output.size(), record_message), -1);
  EXPECT_EQ(callback_messages, std::vector<std::string>{wrong_magic});
}

TEST_F(BootUnpack, XzUnpackOutputBoundIsExact) {
  test_heap_start = reinterpret_cast<uintptr_t>(test_heap);
  test_heap_limit = test_heap_start + unpack_heap_bytes;
  const bytes& s = kernel_xz();
  output.assign(kernel().size(), untouched);
  EXPECT_EQ(xz_unpack(s.data(), s.size(), output.data(), kernel().size(), record_message), 0);
  // The second run reuses the heap of the first, which works only if that run gave its blocks
  // back. One byte less of room must fail, and the single message shows that the exact fit
  // reported nothing.
  EXPECT_EQ(xz_unpack(s.data(), s.size(), output.data(), kernel().size() - 1, record_message), -1);
  EXPECT_EQ(callback_messages, std::vector<std::string>{corrupt});
}

// Codes that are no expected failure, XZ_OK among them, share the text for a decoder bug with
// values outside the enumeration such as 9 and -1.
TEST(BootUnpackMessages, EveryDecoderResultHasItsMessage) {
  const struct {
    int result;
    const char* message;
  } rows[] = {
      {XZ_OK, decoder_bug},
      {XZ_UNSUPPORTED_CHECK, decoder_bug},
      {XZ_MEM_ERROR, out_of_memory},
      {XZ_MEMLIMIT_ERROR, decoder_bug},
      {XZ_FORMAT_ERROR, wrong_magic},
      {XZ_OPTIONS_ERROR, unsupported},
      {XZ_DATA_ERROR, corrupt},
      {XZ_BUF_ERROR, corrupt},
      {9, decoder_bug},
      {-1, decoder_bug},
  };
  for (const auto& row : rows) {
    // Several rows share a text, so the result code is printed to tell which row failed.
    EXPECT_STREQ(xz_result_message(static_cast<xz_ret>(row.result)), row.message) << row.result;
  }
}

TEST(BootXzEnvironment, FreeingNoBlockCountsNothing) {
  int32_t live = 1;
  uintptr_t next = 0x1234;
  uintptr_t start = 0x1000;
  data_pointer_table[DPT_HEAP_LIVE_COUNT] = &live;
  data_pointer_table[DPT_HEAP_NEXT] = &next;
  data_pointer_table[DPT_HEAP_START] = &start;
  xz_free(nullptr);
  EXPECT_EQ(live, 1);
  // Any non-null pointer will do as the block here. Freeing the last live one takes the count from
  // 1 to 0 and moves next from 0x1234 back to start, 0x1000, which is how the heap becomes
  // reusable.
  xz_free(&live);
  EXPECT_EQ(live, 0);
  EXPECT_EQ(next, start);
  data_pointer_table[DPT_CRC32_LOOKUP] = test_crc32_lookup;
  EXPECT_EQ(xz_crc32_table(), test_crc32_lookup);
}

// The halts themselves.
struct halt_case {
  const char* name;
  void (*halt)();
  const char* message;
};

// The lambdas create no objects with destructors, as leaving by longjmp requires. The stack
// guard's text ends in a newline of its own, so three newlines precede the closing line in that
// case.
const halt_case halt_cases[] = {
    {"with_message", [] { halt_with_message("any text"); }, "any text"},
    {"with_empty_message", [] { halt_with_message(""); }, ""},
    {"division_by_zero", [] { divide_by_zero_halt(); }, "Attempting division by 0!"},
    {"overflow_hides_the_function_name", [] { overflow_halt("fdt_get_string"); }, "detected buffer overflow"},
    {"overflow_without_a_name", [] { overflow_halt(""); }, "detected buffer overflow"},
    {"stack_guard", [] { stack_guard_halt(); }, "stack-protector: Kernel stack is corrupted\n"},
};

void PrintTo(const halt_case& c, std::ostream* os) { *os << c.name; }

class BootHalt : public ::testing::TestWithParam<halt_case> {};

TEST_P(BootHalt, WritesTheFramedMessageAndNeverReturns) {
  // A halt function that returned would make this false, so the check covers both the jump and the
  // missing return.
  EXPECT_TRUE(halt_capture::ends_in_halt(GetParam().halt));
  EXPECT_EQ(halt_capture::console, halt_capture::halt_text(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(Halts, BootHalt, ::testing::ValuesIn(halt_cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(BootConsole, WritesEveryCharacterBeforeTheNul) {
  // The 'c' behind the first NUL would show up if the writer ran past the terminator. The empty
  // string after it must add nothing.
  const char text[] = {'a', '\n', 'b', '\0', 'c', '\0'};
  EXPECT_FALSE(halt_capture::ends_in_halt([&] {
    boot_console_write(text);
    boot_console_write("");
  }));
  EXPECT_EQ(halt_capture::console, "a\nb");
}

}  // namespace
