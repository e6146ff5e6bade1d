// The mode list of "efifb:list" and the key wait behind it.

#include <string>
#include <vector>

#include "fake_state.h"
#include "graphics_fixture.h"

namespace {

// A template rather than finished text: header() puts the number of the last mode walked in place
// of "%s".
constexpr char list_header[] =
    "Available graphics modes are 0-%s\r\n"
    "  * = current mode\r\n"
    "  - = unusable mode\r\n";
constexpr char list_prompt[] = "\r\nPress any key to continue (or wait 10 seconds)\r\n";

// Replaces the two characters of "%s" with the given number, so header("2") begins "Available
// graphics modes are 0-2". The placeholder is part of list_header, so find always succeeds.
std::string header(const char* last) {
  std::string text = list_header;
  return text.replace(text.find("%s"), 2, last);
}

// The list of the modes that add_example_output offers.
constexpr char example_mode_lines[] =
    "Mode   0 * : Resolution 1024x768-rgb\r\n"
    "Mode   1   : Resolution 640x480-16\r\n"
    "Mode   2  -: Resolution 800x600-blt\r\n";

class EfiGraphicsList : public EfiGraphics {
 protected:
  // Offers one mode of each kind the list tells apart: mode 0 is current and gets the star, mode 1
  // has 5-6-5 masks and shows their depth of 16, and mode 2 is blt-only and gets the unusable
  // marker.
  fake_gop* add_example_output() {
    return fake_add_gop({rgb(1024, 768), bitmask(640, 480, fake_masks_565), blt(800, 600)}, 0, default_fb_base, true);
  }
};

TEST_F(EfiGraphicsList, ThreeModes) {
  fake_gop* gop = add_example_output();
  parse_fb_suboptions("list");
  ASSERT_EQ(run(), EFI_SUCCESS);
  EXPECT_EQ(fake_console_text(), header("2") + example_mode_lines + list_prompt);
  // Listing selects nothing: no mode is set, and the record still describes the current mode 0.
  EXPECT_TRUE(gop->set_modes.empty());
  EXPECT_EQ(record.fb_width, 1024u);
  EXPECT_EQ(fake_live_pool_count(), 0u);
  EXPECT_EQ(fake_live_event_count(), 0u);
  // The ten seconds pass as a timer event inside WaitForEvent. Stall is only the fallback, so its
  // total stays 0 here.
  EXPECT_EQ(fake_stalled_microseconds(), 0u);
}

// The walk stops at mode 1023 whatever MaxMode says; the header names the
// modes walked.
TEST_F(EfiGraphicsList, HeaderNamesTheModesWalked) {
  const struct {
    uint32_t max_mode;
    const char* last;
  } cases[] = {{2, "1"}, {1024, "1023"}, {1025, "1023"}, {0xffffffffu, "1023"}};
  for (const auto& c : cases) {
    // Each round needs an empty console and a single output, or the text and the outputs of the
    // round before would add to this one.
    SetUp();
    fake_gop* gop = fake_add_gop({rgb(1024, 768), bitmask(640, 480, fake_masks_565)}, 0, default_fb_base, true);
    // Only two modes exist, whatever MaxMode claims. Queries beyond them fail and leave no line,
    // so the lines stay the same while the header follows the walk: the last number is the smaller
    // of MaxMode and 1024, less one, which gives 1023 for 1025.
    gop->mode.MaxMode = c.max_mode;
    parse_fb_suboptions("list");
    ASSERT_EQ(run(), EFI_SUCCESS) << c.max_mode;
    EXPECT_EQ(fake_console_text(), header(c.last) +
                                       "Mode   0 * : Resolution 1024x768-rgb\r\n"
                                       "Mode   1   : Resolution 640x480-16\r\n" +
                                       list_prompt)
        << c.max_mode;
    ASSERT_FALSE(gop->queries.empty()) << c.max_mode;
    // The number of the last query shows where the walk really ended, apart from what the header
    // says.
    EXPECT_EQ(std::to_string(gop->queries.back()), c.last) << c.max_mode;
  }
}

TEST_F(EfiGraphicsList, PrintsWhateverThePrintLevel) {
  add_example_output();
  // At level 0 ordinary messages would be held back. The user asked for the list, so it must
  // appear anyway.
  print_level_limit = 0;
  parse_fb_suboptions("list");
  ASSERT_EQ(run(), EFI_SUCCESS);
  EXPECT_EQ(fake_console_text(), header("2") + example_mode_lines + list_prompt);
}

TEST_F(EfiGraphicsList, WordsMarkersAndFailedQueries) {
  fake_gop* gop = fake_add_gop(
      {
          bgr(1280, 1024),                                                          // 0
          {320, 200, static_cast<EFI_GRAPHICS_PIXEL_FORMAT>(4), fake_no_masks, 0},  // 1: PixelFormatMax
          rgb(1920, 1080),                                                          // 2: query fails
          // Negative formats compare as usable: a blank marker, no depth.
          {640, 480, static_cast<EFI_GRAPHICS_PIXEL_FORMAT>(0xffffffffu), fake_no_masks, 0},  // 3
          bitmask(800, 600, masks_8888),                                                      // 4
          bitmask(800, 600, fake_no_masks),                                                   // 5: depth 0
          rgb(1000, 1000),                                                                    // 6
          rgb(1000, 1000),                                                                    // 7
          rgb(1000, 1000),                                                                    // 8
          rgb(1000, 1000),                                                                    // 9
          rgb(1000, 1000),                                                                    // 10
          rgb(1000, 1000),                                                                    // 11
      },
      11, default_fb_base, true);
  // A failed query drops the line of that mode without ending the walk or renumbering the rest:
  // the expected text goes from mode 1 straight to mode 3.
  gop->failing_queries.insert(2);
  parse_fb_suboptions("list");
  ASSERT_EQ(run(), EFI_SUCCESS);
  // Mode 5 has all masks zero and so no depth to print, yet its dash stays. Mode 1 lies beyond the
  // known formats and is marked unusable.
  std::string expected = header("11") +
                         "Mode   0   : Resolution 1280x1024-bgr\r\n"
                         "Mode   1  -: Resolution 320x200-xxx\r\n"
                         "Mode   3   : Resolution 640x480-xxx\r\n"
                         "Mode   4   : Resolution 800x600-32\r\n"
                         "Mode   5   : Resolution 800x600-\r\n";
  expected +=
      "Mode   6   : Resolution 1000x1000-rgb\r\n"
      "Mode   7   : Resolution 1000x1000-rgb\r\n"
      "Mode   8   : Resolution 1000x1000-rgb\r\n"
      "Mode   9   : Resolution 1000x1000-rgb\r\n"
      "Mode  10   : Resolution 1000x1000-rgb\r\n";
  // The current mode is the last one, so the star is checked at a two-digit number, where the
  // padding is one blank shorter.
  expected += "Mode  11 * : Resolution 1000x1000-rgb\r\n";
  expected += list_prompt;
  EXPECT_EQ(fake_console_text(), expected);
  EXPECT_EQ(fake_live_pool_count(), 0u);
}

TEST_F(EfiGraphicsList, KeyEndsTheWait) {
  add_example_output();
  // The key is queued before the call, so the wait ends at once with one read. The timer that was
  // created for the wait must still be closed.
  fake_queue_key(SCAN_NULL, u'y');
  parse_fb_suboptions("list");
  ASSERT_EQ(run(), EFI_SUCCESS);
  EXPECT_EQ(fake_call_count(fake_service::ReadKeyStroke), 1u);
  EXPECT_EQ(fake_stalled_microseconds(), 0u);
  EXPECT_EQ(fake_live_event_count(), 0u);
}

TEST_F(EfiGraphicsList, WithoutConsoleInputStallsTenSeconds) {
  fake_gop* gop = add_example_output();
  // Without an input protocol there is no key event to wait for. The wait gives up before it
  // creates a timer, and the caller stalls instead, so the user still has time to read the list.
  fake_system_table()->ConIn = nullptr;
  parse_fb_suboptions("list");
  ASSERT_EQ(run(), EFI_SUCCESS);
  std::string text = fake_console_text();
  // Only the end of the console text is compared, as the list itself is checked by the tests
  // above. The size check comes first because substr would otherwise be given a wrapped start
  // position.
  std::string tail = std::string(list_prompt) + "EFI stub: ERROR: Unable to read key, continuing in 10 seconds\r\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(fake_stalled_microseconds(), 10000000u);
  EXPECT_TRUE(gop->set_modes.empty());
  EXPECT_EQ(fake_call_count(fake_service::CreateEvent), 0u);
}

TEST_F(EfiGraphicsList, FailedKeyReadStallsTenSeconds) {
  add_example_output();
  // The queued key makes the wait end through the key event. Without it the timer would end the
  // wait and the failing ReadKeyStroke would never be reached.
  fake_queue_key(SCAN_ESC, 0);
  fake_fail_call(fake_service::ReadKeyStroke, 1, EFI_DEVICE_ERROR);
  parse_fb_suboptions("list");
  ASSERT_EQ(run(), EFI_SUCCESS);
  EXPECT_NE(fake_console_text().find("EFI stub: ERROR: Unable to read key, continuing in 10 seconds\r\n"),
            std::string::npos);
  EXPECT_EQ(fake_stalled_microseconds(), 10000000u);
}

TEST_F(EfiGraphicsList, NotPrintedWithoutListRequest) {
  add_example_output();
  // The last accepted item decides the kind of request, so "mode=0" replaces "list". Neither the
  // list nor its key wait may then run.
  parse_fb_suboptions("list,mode=0");
  ASSERT_EQ(run(), EFI_SUCCESS);
  EXPECT_EQ(fake_console_text(), "");
  EXPECT_EQ(fake_call_count(fake_service::CreateEvent), 0u);
}

// ---- wait_key_or_timeout ------------------------------------------------------

uint64_t seen_trigger_time;
EFI_TIMER_DELAY seen_timer_type;

// Runs as WaitForEvent begins: the timer is the only live event then.
void note_timer(uint32_t) {
  ASSERT_EQ(fake_state.events.size(), 1u);
  seen_trigger_time = fake_state.events.front()->timer.trigger_time;
  seen_timer_type = fake_state.events.front()->timer.type;
}

class EfiGraphicsKeyWait : public EfiGraphics {
 protected:
  void SetUp() override {
    // The base class resets the fake firmware, so it runs first and the hook is set on the fresh
    // state.
    EfiGraphics::SetUp();
    seen_trigger_time = 0;
    // TimerCancel is not the type the wait should use, so a hook that never ran cannot pass for a
    // relative timer.
    seen_timer_type = TimerCancel;
    fake_set_hook(fake_service::WaitForEvent, note_timer);
  }
};

TEST_F(EfiGraphicsKeyWait, KeyWaiting) {
  fake_queue_key(SCAN_UP, u'k');
  EFI_INPUT_KEY key = {};
  // The timeout is in microseconds while UEFI timers count units of 100 ns, hence the factor of
  // ten: 10000000 becomes 100000000.
  EXPECT_EQ(wait_key_or_timeout(10000000, &key), EFI_SUCCESS);
  EXPECT_EQ(key.ScanCode, SCAN_UP);
  EXPECT_EQ(key.UnicodeChar, u'k');
  EXPECT_EQ(seen_timer_type, TimerRelative);
  EXPECT_EQ(seen_trigger_time, 100000000u);
  EXPECT_EQ(fake_live_event_count(), 0u);
}

TEST_F(EfiGraphicsKeyWait, TimerFirst) {
  EFI_INPUT_KEY key = {};
  // No key is queued, so the timer event ends the wait. The console must not be read then, since
  // there is no key to fetch.
  EXPECT_EQ(wait_key_or_timeout(250, &key), EFI_TIMEOUT);
  EXPECT_EQ(seen_trigger_time, 2500u);
  EXPECT_EQ(fake_call_count(fake_service::ReadKeyStroke), 0u);
  EXPECT_EQ(fake_live_event_count(), 0u);
}

TEST_F(EfiGraphicsKeyWait, TriggerTimeIs64Bit) {
  EFI_INPUT_KEY key = {};
  // The product 0xffffffff * 10 is 42949672950. Multiplied in 32 bits it would wrap to 4294967286,
  // a wait of about 429 seconds in place of 4295.
  EXPECT_EQ(wait_key_or_timeout(0xffffffffu, &key), EFI_TIMEOUT);
  EXPECT_EQ(seen_trigger_time, 42949672950ull);
}

TEST_F(EfiGraphicsKeyWait, NoConsoleInput) {
  // The missing input is noticed before any event is created, so there is nothing to close on this
  // path.
  fake_system_table()->ConIn = nullptr;
  EFI_INPUT_KEY key = {};
  EXPECT_EQ(wait_key_or_timeout(10, &key), EFI_UNSUPPORTED);
  EXPECT_EQ(fake_call_count(fake_service::CreateEvent), 0u);
}

// One boot service that fails, and what the wait must have cleaned up by then. The count of
// CloseEvent calls tells whether a timer existed at the time of the failure.
struct wait_failure_case {
  const char* name;
  fake_service service;
  // Needed where the failing service is the key read, which is reached only when the key event
  // ends the wait.
  bool key_queued;
  uint32_t close_calls;
};

// GoogleTest finds this by overload and prints the case name in place of the raw bytes of the
// struct.
void PrintTo(const wait_failure_case& c, std::ostream* out) { *out << c.name; }

class EfiGraphicsKeyWaitFailure : public EfiGraphicsKeyWait, public testing::WithParamInterface<wait_failure_case> {};

TEST_P(EfiGraphicsKeyWaitFailure, ReturnsStatusAndClosesTimer) {
  const wait_failure_case& c = GetParam();
  if (c.key_queued) fake_queue_key(SCAN_NULL, u'a');
  // Only the first call of the service fails. The status must come back unchanged and not turn
  // into EFI_TIMEOUT.
  fake_fail_call(c.service, 1, EFI_DEVICE_ERROR);
  EFI_INPUT_KEY key = {};
  EXPECT_EQ(wait_key_or_timeout(10, &key), EFI_DEVICE_ERROR);
  EXPECT_EQ(fake_call_count(fake_service::CloseEvent), c.close_calls);
  EXPECT_EQ(fake_live_event_count(), 0u);
}

// If CreateEvent fails there is no timer, so no close is expected. From SetTimer on the event
// exists and has to be closed exactly once, even when it was never armed.
const wait_failure_case wait_failure_cases[] = {
    {"create_event", fake_service::CreateEvent, false, 0},
    {"set_timer", fake_service::SetTimer, false, 1},
    {"wait_for_event", fake_service::WaitForEvent, false, 1},
    {"read_key_stroke", fake_service::ReadKeyStroke, true, 1},
};

// The case name becomes part of the test name, so it may hold only letters, digits and
// underscores, and must differ from the others.
INSTANTIATE_TEST_SUITE_P(Services, EfiGraphicsKeyWaitFailure, testing::ValuesIn(wait_failure_cases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
