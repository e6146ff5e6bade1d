// xz_unpack against a scripted stand-in for the decoder: the calls it makes,
// in order, the buffer record it hands over, and the message for every
// result the decoder can give.

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "boot/data_pointers.h"
#include "boot/unpack.h"

extern "C" {
// Each test loads `next`, calls xz_unpack once, then compares what the fake decoder functions and
// record_message left in `calls`, `seen` and `messages`. These are globals because the C functions
// take no test context. They therefore have to be emptied, and `next` set, before every call to
// xz_unpack.
void* data_pointer_table[DPT_SLOT_COUNT];
}

namespace {

struct script {
  xz_dec* state = nullptr;  // what xz_dec_init returns
  xz_ret result = XZ_STREAM_END;
};

script next;
std::vector<std::string> calls;
// A copy of the record, not a pointer to it, so the checks can read it after xz_unpack has
// returned.
xz_buf seen{};
std::vector<std::string> messages;

// Any address serves as the state: the stand-in never dereferences it.
xz_dec* const some_state = reinterpret_cast<xz_dec*>(0x1234);

void record_message(const char* message) { messages.emplace_back(message); }

}  // namespace

extern "C" {
void xz_crc32_init(void) { calls.emplace_back("crc32_init"); }

xz_dec* xz_dec_init(xz_mode mode, uint32_t dict_max) {
  calls.push_back("dec_init " + std::to_string(mode) + " " + std::to_string(dict_max));
  return next.state;
}

xz_ret xz_dec_run(xz_dec* s, xz_buf* b) {
  // A wrong pointer is logged as different text, so it surfaces as a mismatch in the `calls`
  // comparison.
  calls.emplace_back(s == some_state ? "dec_run" : "dec_run with another state");
  seen = *b;
  return next.result;
}

void xz_dec_end(xz_dec* s) { calls.emplace_back(s == some_state ? "dec_end" : "dec_end with another state"); }
}

namespace {

const char* const out_of_memory = "XZ decompressor ran out of memory";
const char* const decoder_bug = "Bug in the XZ decompressor";

struct mapping_case {
  const char* name;
  // Held as int so that the table can include 42, which is no named result; the test casts it to
  // xz_ret.
  int result;
  const char* message;  // nullptr: success
};

const mapping_case mapping_cases[] = {
    {"stream_end_is_success", XZ_STREAM_END, nullptr},
    {"ok_is_a_bug", XZ_OK, decoder_bug},
    {"unsupported_check_is_a_bug", XZ_UNSUPPORTED_CHECK, decoder_bug},
    {"mem_error", XZ_MEM_ERROR, out_of_memory},
    {"memlimit_error_is_a_bug", XZ_MEMLIMIT_ERROR, decoder_bug},
    {"format_error", XZ_FORMAT_ERROR, "Input is not in the XZ format (wrong magic bytes)"},
    {"options_error", XZ_OPTIONS_ERROR, "Input was encoded with settings that are not supported by this XZ decoder"},
    {"data_error", XZ_DATA_ERROR, "XZ-compressed data is corrupt"},
    {"buf_error", XZ_BUF_ERROR, "XZ-compressed data is corrupt"},
    {"unknown_result_is_a_bug", 42, decoder_bug},
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const mapping_case& c, std::ostream* os) { *os << c.name; }

class BootXzUnpackMapping : public ::testing::TestWithParam<mapping_case> {
 protected:
  // `next` is not reset here; the test body assigns it.
  void SetUp() override {
    calls.clear();
    messages.clear();
    seen = xz_buf{};
  }
};

TEST_P(BootXzUnpackMapping, OneRunThenEndThenTheResult) {
  const mapping_case& c = GetParam();
  next = {some_state, static_cast<xz_ret>(c.result)};
  const uint8_t in[8] = {};
  uint8_t out[4];
  // 0x1000 exceeds the 4 bytes of `out`, but the fake decoder writes nothing; the number only has
  // to reappear in out_size.
  EXPECT_EQ(xz_unpack(in, sizeof in, out, 0x1000, record_message), c.message ? -1 : 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"crc32_init", "dec_init 0 0", "dec_run", "dec_end"}));
  // Compares addresses, not contents: the caller's buffer must be handed over directly.
  EXPECT_EQ(seen.in, in);
  EXPECT_EQ(seen.in_pos, 0u);
  EXPECT_EQ(seen.in_size, sizeof in);
  EXPECT_EQ(seen.out, out);
  EXPECT_EQ(seen.out_pos, 0u);
  EXPECT_EQ(seen.out_size, 0x1000u);
  if (c.message)
    EXPECT_EQ(messages, std::vector<std::string>{c.message});
  else
    EXPECT_TRUE(messages.empty());
}

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Results, BootXzUnpackMapping, ::testing::ValuesIn(mapping_cases),
                         [](const auto& test) { return std::string(test.param.name); });

// Without the fixture there is no SetUp, so the logs are cleared by hand.
TEST(BootXzUnpackMappingInit, NoStateReportsOutOfMemoryAndRunsNothing) {
  calls.clear();
  messages.clear();
  next = {nullptr, XZ_STREAM_END};
  const uint8_t in[8] = {};
  uint8_t out[4];
  EXPECT_EQ(xz_unpack(in, sizeof in, out, sizeof out, record_message), -1);
  // With no state there is nothing to run or release, so the list stops after dec_init.
  EXPECT_EQ(calls, (std::vector<std::string>{"crc32_init", "dec_init 0 0"}));
  EXPECT_EQ(messages, std::vector<std::string>{out_of_memory});
}

}  // namespace
