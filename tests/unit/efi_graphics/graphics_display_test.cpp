// configure_display: handle choice, each request kind, the record fill and
// the failure rows.

#include <string>
#include <vector>

#include "graphics_fixture.h"

namespace {

// ---- Handle choice ----------------------------------------------------------

struct output_spec {
  bool tagged;
  bool usable;  // current mode usable, else PixelBltOnly
};

struct choice_case {
  const char* name;
  std::vector<output_spec> outputs;
  int chosen;  // index into outputs, -1: none
};

void PrintTo(const choice_case& c, std::ostream* out) { *out << c.name; }

const choice_case choice_cases[] = {
    {"single_untagged", {{false, true}}, 0},
    {"tagged_wins_over_earlier_untagged", {{false, true}, {true, true}}, 1},
    {"first_tagged_wins", {{true, true}, {true, true}}, 0},
    {"first_untagged_without_tag", {{false, true}, {false, true}}, 0},
    {"unusable_tagged_passed_over", {{true, false}, {false, true}}, 1},
    {"unusable_tagged_then_untagged_then_tagged", {{true, false}, {false, true}, {true, true}}, 2},
    {"unusable_first_untagged", {{false, false}, {false, true}}, 1},
    {"only_unusable", {{true, false}, {false, false}}, -1},
};

class EfiGraphicsChoice : public EfiGraphics, public testing::WithParamInterface<choice_case> {};

TEST_P(EfiGraphicsChoice, PicksOutput) {
  const choice_case& c = GetParam();
  for (size_t i = 0; i < c.outputs.size(); i++) {
    fake_gop_mode only = c.outputs[i].usable ? rgb(800, 600) : blt(800, 600);
    fake_add_gop({only}, 0, 0x10000000u * (i + 1), c.outputs[i].tagged);
  }
  EFI_STATUS status = run();
  if (c.chosen < 0) {
    EXPECT_EQ(status, EFI_NOT_FOUND);
    EXPECT_TRUE(record_is_zero());
  } else {
    ASSERT_EQ(status, EFI_SUCCESS);
    EXPECT_EQ(record.fb_base_low, 0x10000000u * (c.chosen + 1));
  }
  EXPECT_EQ(fake_live_pool_count(), 0u);
  EXPECT_EQ(fake_console_text(), "");
}

INSTANTIATE_TEST_SUITE_P(Handles, EfiGraphicsChoice, testing::ValuesIn(choice_cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(EfiGraphics, ChoiceSkipsHandleWhoseProtocolFails) {
  fake_add_gop({rgb(800, 600)}, 0, 0x10000000u, true);
  fake_add_gop({rgb(800, 600)}, 0, 0x20000000u, false);
  // The flow's size query makes no HandleProtocol call: the first one is the
  // first output's.
  fake_fail_call(fake_service::HandleProtocol, 1, EFI_DEVICE_ERROR);
  ASSERT_EQ(run(), EFI_SUCCESS);
  EXPECT_EQ(record.fb_base_low, 0x20000000u);
}

TEST_F(EfiGraphics, ChoiceOutputWithoutModeRecordIsUnusable) {
  fake_gop* broken = fake_add_gop({rgb(800, 600)}, 0, 0x10000000u, true);
  broken->mode.Info = nullptr;
  fake_add_gop({rgb(800, 600)}, 0, 0x20000000u, false);
  ASSERT_EQ(run(), EFI_SUCCESS);
  EXPECT_EQ(record.fb_base_low, 0x20000000u);
}

// ---- Failure rows -------------------------------------------------------------

TEST_F(EfiGraphics, FailureHandleListAllocation) {
  fake_add_gop({rgb(800, 600)}, 0, default_fb_base, true);
  fake_fail_call(fake_service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(run(), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(record_is_zero());
  EXPECT_EQ(fake_call_count(fake_service::LocateHandle), 1u) << "only the flow's size query";
  EXPECT_EQ(fake_live_pool_count(), 0u);
  EXPECT_EQ(fake_console_text(), "");
}

TEST_F(EfiGraphics, FailureLocateHandle) {
  fake_add_gop({rgb(800, 600)}, 0, default_fb_base, true);
  // Call 1 is the flow's size query.
  fake_fail_call(fake_service::LocateHandle, 2, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(run(), EFI_BUFFER_TOO_SMALL);
  EXPECT_TRUE(record_is_zero());
  EXPECT_EQ(fake_live_pool_count(), 0u);
  EXPECT_EQ(fake_call_count(fake_service::HandleProtocol), 0u);
}

EFI_LOCATE_HANDLE real_locate_handle;

// A firmware that fills the list but claims a larger size than it was given.
EFI_STATUS EFIAPI overstating_locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, VOID* key,
                                            UINTN* size, EFI_HANDLE* buffer) {
  EFI_STATUS status = real_locate_handle(type, protocol, key, size, buffer);
  if (status == EFI_SUCCESS) *size += 64 * sizeof(EFI_HANDLE);
  return status;
}

TEST_F(EfiGraphics, FailureOverstatedListSizeStaysInsideList) {
  fake_add_gop({blt(800, 600)}, 0, 0x10000000u, false);
  fake_add_gop({rgb(800, 600)}, 0, 0x20000000u, false);
  real_locate_handle = fake_boot_services()->LocateHandle;
  UINTN size = 0;
  real_locate_handle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size, nullptr);
  fake_boot_services()->LocateHandle = overstating_locate_handle;
  EFI_GUID guid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
  ASSERT_EQ(configure_display(&record, &guid, size), EFI_SUCCESS);
  EXPECT_EQ(record.fb_base_low, 0x20000000u);
  // Exactly the two listed handles were asked for the graphics protocol
  // (and the usable one for the console tag).
  EXPECT_EQ(fake_call_count(fake_service::HandleProtocol), 3u);
}

std::vector<fake_allocation> pools_at_list_fill;

void note_pools(uint32_t call) {
  if (call != 2) return;  // call 1 is the flow's size query
  pools_at_list_fill.clear();
  for (const auto& allocation : fake_live_allocations())
    if (allocation.pool) pools_at_list_fill.push_back(allocation);
}

TEST_F(EfiGraphics, HandleListIsLoaderDataOfTheCallersSize) {
  fake_add_gop({rgb(800, 600)}, 0, 0x10000000u, false);
  fake_add_gop({rgb(800, 600)}, 0, 0x20000000u, false);
  fake_add_gop({rgb(800, 600)}, 0, 0x30000000u, true);
  fake_set_hook(fake_service::LocateHandle, note_pools);
  ASSERT_EQ(run(), EFI_SUCCESS);
  ASSERT_EQ(pools_at_list_fill.size(), 1u);
  EXPECT_EQ(pools_at_list_fill[0].type, EfiLoaderData);
  EXPECT_EQ(pools_at_list_fill[0].bytes, 3 * sizeof(EFI_HANDLE));
  EXPECT_EQ(record.fb_base_low, 0x30000000u);
  EXPECT_EQ(fake_live_pool_count(), 0u);
}

TEST_F(EfiGraphics, InstalledRecordIsFilledInPlace) {
  fake_add_gop({bgr(1920, 1080)}, 0, default_fb_base, true);
  display_info_record* installed = create_display_info_table();
  ASSERT_NE(installed, nullptr);
  UINTN size = sizeof(EFI_HANDLE);
  EFI_GUID guid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
  ASSERT_EQ(configure_display(installed, &guid, size), EFI_SUCCESS);
  EXPECT_EQ(fake_config_table(display_info_table_guid), installed);
  EXPECT_EQ(installed->fb_width, 1920u);
  EXPECT_EQ(installed->fb_flags, fb_flag_filled);
  EXPECT_EQ(fake_live_pool_count(), 1u) << "only the record stays";
}

// ---- Requests -------------------------------------------------------------------

// Modes of the request table.
std::vector<fake_gop_mode> request_modes() {
  return {
      rgb(1024, 768),                     // 0
      bitmask(640, 480, fake_masks_565),  // 1
      blt(800, 600),                      // 2
      bgr(1280, 1024),                    // 3
      bgr(1024, 768),                     // 4
      bitmask(1920, 1080, masks_8888),    // 5
  };
}

struct request_case {
  const char* name;
  const char* suboptions;  // parsed into fb_request
  uint32_t current;
  std::vector<uint32_t> failing_queries;
  std::vector<uint32_t> set_modes;  // SetMode calls expected
  const char* messages;             // console text expected
};

void PrintTo(const request_case& c, std::ostream* out) { *out << c.name; }

const request_case request_cases[] = {
    {"none_keeps_mode", "", 3, {}, {}, ""},
    {"mode_current_no_call", "mode=3", 3, {}, {}, ""},
    {"mode_switch", "mode=4", 0, {}, {4}, ""},
    {"mode_switch_hexadecimal", "mode=0x5", 0, {}, {5}, ""},
    {"mode_at_max_invalid", "mode=6", 0, {}, {}, "EFI stub: ERROR: Requested mode is invalid\r\n"},
    {"mode_huge_invalid", "mode=0xffffffff", 0, {}, {}, "EFI stub: ERROR: Requested mode is invalid\r\n"},
    {"mode_query_fails", "mode=3", 0, {3}, {}, "EFI stub: ERROR: Couldn't get mode information\r\n"},
    {"mode_unusable", "mode=2", 0, {}, {}, "EFI stub: ERROR: Invalid PixelFormat\r\n"},
    {"res_current_matches", "1024x768", 0, {}, {}, ""},
    {"res_any_layout_first_match", "1024x768", 1, {}, {0}, ""},
    {"res_bgr", "1024x768-bgr", 0, {}, {4}, ""},
    {"res_rgb", "1024x768-rgb", 4, {}, {0}, ""},
    {"res_depth_32_direct_colour", "1024x768-32", 3, {}, {0}, ""},
    {"res_depth_32_bitmask", "1920x1080-32", 0, {}, {5}, ""},
    {"res_depth_16_bitmask", "640x480-16", 0, {}, {1}, ""},
    {"res_depth_mismatch", "640x480-24", 0, {}, {}, "EFI stub: ERROR: Couldn't find requested mode\r\n"},
    {"res_format_mismatch", "640x480-rgb", 0, {}, {}, "EFI stub: ERROR: Couldn't find requested mode\r\n"},
    {"res_unusable_passed_over", "800x600", 0, {}, {}, "EFI stub: ERROR: Couldn't find requested mode\r\n"},
    {"res_failed_query_passed_over", "1024x768", 1, {0}, {4}, ""},
    {"res_no_such_size", "1600x1200", 0, {}, {}, "EFI stub: ERROR: Couldn't find requested mode\r\n"},
    {"auto_largest_area", "auto", 0, {}, {5}, ""},
    {"auto_failed_query_passed_over", "auto", 0, {5}, {3}, ""},
    {"list_keeps_mode", "list", 0, {}, {}, nullptr},
};

class EfiGraphicsRequest : public EfiGraphics, public testing::WithParamInterface<request_case> {};

TEST_P(EfiGraphicsRequest, CarriesOut) {
  const request_case& c = GetParam();
  fake_gop* gop = fake_add_gop(request_modes(), c.current, default_fb_base, true);
  for (uint32_t mode : c.failing_queries) gop->failing_queries.insert(mode);
  parse_fb_suboptions(c.suboptions);

  ASSERT_EQ(run(), EFI_SUCCESS);
  EXPECT_EQ(gop->set_modes, c.set_modes);
  if (c.messages != nullptr) { EXPECT_EQ(fake_console_text(), c.messages); }
  // The record describes the mode now in force.
  uint32_t now = c.set_modes.empty() ? c.current : c.set_modes.back();
  EXPECT_EQ(gop->mode.Mode, now);
  EXPECT_EQ(record.fb_width, gop->modes[now].width);
  EXPECT_EQ(record.fb_height, gop->modes[now].height);
  EXPECT_EQ(fake_live_pool_count(), 0u) << "handle list and every QueryMode buffer freed";
}

INSTANTIATE_TEST_SUITE_P(Kinds, EfiGraphicsRequest, testing::ValuesIn(request_cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(EfiGraphics, RequestResolutionMatchedByCurrentModeMakesNoQuery) {
  fake_gop* gop = fake_add_gop(request_modes(), 4, default_fb_base, true);
  parse_fb_suboptions("1024x768-bgr");
  ASSERT_EQ(run(), EFI_SUCCESS);
  EXPECT_TRUE(gop->queries.empty());
  EXPECT_TRUE(gop->set_modes.empty());
}

TEST_F(EfiGraphics, RequestResolutionSearchSkipsCurrentAndStopsAtMatch) {
  fake_gop* gop = fake_add_gop(request_modes(), 1, default_fb_base, true);
  parse_fb_suboptions("1280x1024");
  ASSERT_EQ(run(), EFI_SUCCESS);
  EXPECT_EQ(gop->queries, (std::vector<uint32_t>{0, 2, 3}));
  EXPECT_EQ(gop->set_modes, (std::vector<uint32_t>{3}));
}

TEST_F(EfiGraphics, RequestModeShortInformationCountsAsFailedQuery) {
  fake_gop* gop = fake_add_gop(request_modes(), 0, default_fb_base, true);
  gop->query_info_size = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION) - 4;
  parse_fb_suboptions("mode=3");
  ASSERT_EQ(run(), EFI_SUCCESS);
  EXPECT_EQ(fake_console_text(), "EFI stub: ERROR: Couldn't get mode information\r\n");
  EXPECT_TRUE(gop->set_modes.empty());
  EXPECT_EQ(fake_live_pool_count(), 0u);
}

TEST_F(EfiGraphics, RequestMessagesFollowPrintLevel) {
  fake_add_gop(request_modes(), 0, default_fb_base, true);
  print_level_limit = 3;
  parse_fb_suboptions("mode=9");
  ASSERT_EQ(run(), EFI_SUCCESS);
  EXPECT_EQ(fake_console_text(), "");
}

struct auto_case {
  const char* name;
  std::vector<fake_gop_mode> modes;
  uint32_t current;
  uint32_t chosen;
};

void PrintTo(const auto_case& c, std::ostream* out) { *out << c.name; }

const auto_case auto_cases[] = {
    {"area_before_depth", {rgb(1024, 768), bitmask(1280, 1024, fake_masks_565)}, 0, 1},
    {"deeper_on_equal_area", {bitmask(640, 480, fake_masks_565), rgb(640, 480)}, 0, 1},
    {"shallower_on_equal_area_loses", {rgb(640, 480), bitmask(640, 480, fake_masks_565)}, 0, 0},
    {"current_kept_on_tie", {rgb(800, 600), bgr(800, 600)}, 1, 1},
    {"lower_number_kept_on_tie", {rgb(640, 480), rgb(800, 600), bgr(800, 600)}, 0, 1},
    {"unusable_larger_passed_over", {rgb(640, 480), blt(1920, 1080)}, 0, 0},
    {"smaller_after_larger", {rgb(640, 480), rgb(1920, 1080), rgb(800, 600)}, 0, 1},
    // 65536 x 65536 wraps to area 0 in 32 bits, as the firmware's numbers do.
    {"area_is_32_bit", {rgb(640, 480), rgb(65536, 65536)}, 0, 0},
};

class EfiGraphicsAuto : public EfiGraphics, public testing::WithParamInterface<auto_case> {};

TEST_P(EfiGraphicsAuto, PicksMode) {
  const auto_case& c = GetParam();
  fake_gop* gop = fake_add_gop(c.modes, c.current, default_fb_base, true);
  parse_fb_suboptions("auto");
  ASSERT_EQ(run(), EFI_SUCCESS);
  EXPECT_EQ(gop->mode.Mode, c.chosen);
  if (c.chosen == c.current)
    EXPECT_TRUE(gop->set_modes.empty());
  else
    EXPECT_EQ(gop->set_modes, (std::vector<uint32_t>{c.chosen}));
  EXPECT_EQ(fake_live_pool_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Choices, EfiGraphicsAuto, testing::ValuesIn(auto_cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(EfiGraphics, ModeWalksAreBoundedWhateverMaxModeSays) {
  const struct {
    const char* suboptions;
    uint32_t chosen;
  } cases[] = {{"auto", 1}, {"800x600", 1}, {"1600x1200", 0}, {"list", 0}};
  for (const auto& c : cases) {
    SetUp();
    fake_gop* gop = fake_add_gop({rgb(640, 480), rgb(800, 600)}, 0, default_fb_base, true);
    gop->mode.MaxMode = 0xffffffffu;
    parse_fb_suboptions(c.suboptions);
    ASSERT_EQ(run(), EFI_SUCCESS) << c.suboptions;
    EXPECT_EQ(gop->mode.Mode, c.chosen) << c.suboptions;
    EXPECT_GE(gop->queries.size(), 1u) << c.suboptions;
    EXPECT_LE(gop->queries.size(), 1024u) << c.suboptions;
    EXPECT_EQ(fake_live_pool_count(), 0u) << c.suboptions;
  }
}

// ---- Switching --------------------------------------------------------------------

TEST_F(EfiGraphics, SwitchFailureStillFillsRecord) {
  fake_gop* gop = fake_add_gop(request_modes(), 0, default_fb_base, true);
  gop->set_mode_status = EFI_DEVICE_ERROR;
  parse_fb_suboptions("mode=3");
  ASSERT_EQ(run(), EFI_SUCCESS);
  EXPECT_EQ(fake_console_text(), "EFI stub: ERROR: Failed to set requested mode\r\n");
  EXPECT_EQ(gop->set_modes, (std::vector<uint32_t>{3}));
  EXPECT_EQ(record.fb_width, 1024u);
  EXPECT_EQ(record.fb_flags, fb_flag_filled);
}

TEST_F(EfiGraphics, SwitchFailureRecordDescribesWhatFirmwareReports) {
  fake_gop* gop = fake_add_gop(request_modes(), 0, default_fb_base, true);
  gop->set_mode_status = EFI_DEVICE_ERROR;
  gop->switch_despite_failure = true;
  parse_fb_suboptions("mode=3");
  ASSERT_EQ(run(), EFI_SUCCESS);
  EXPECT_EQ(record.fb_width, 1280u);
  EXPECT_EQ(record.fb_height, 1024u);
  EXPECT_EQ(record.red_shift, 16u);
}

// ---- Record fill ------------------------------------------------------------------

struct fill_case {
  const char* name;
  fake_gop_mode mode;
  EFI_PHYSICAL_ADDRESS base;
  display_info_record expected;  // only the fields configure_display writes
};

void PrintTo(const fill_case& c, std::ostream* out) { *out << c.name; }

display_info_record filled(uint16_t width, uint16_t height, uint16_t bpp, uint16_t line_bytes, uint32_t bytes,
                           const uint8_t (&components)[8], uint64_t base) {
  display_info_record r = {};
  r.video_kind = video_kind_firmware_framebuffer;
  r.fb_width = width;
  r.fb_height = height;
  r.fb_bpp = bpp;
  r.fb_line_bytes = line_bytes;
  r.fb_bytes = bytes;
  r.red_width = components[0];
  r.red_shift = components[1];
  r.green_width = components[2];
  r.green_shift = components[3];
  r.blue_width = components[4];
  r.blue_shift = components[5];
  r.spare_width = components[6];
  r.spare_shift = components[7];
  r.page_count = 1;
  r.fb_base_low = static_cast<uint32_t>(base);
  r.fb_base_high = static_cast<uint32_t>(base >> 32);
  r.fb_flags = r.fb_base_high != 0 ? 3 : 1;
  return r;
}

const fill_case fill_cases[] = {
    {"rgb", rgb(1024, 768), 0x80000000u,
     filled(1024, 768, 32, 4096, 4096 * 768, {8, 0, 8, 8, 8, 16, 8, 24}, 0x80000000u)},
    {"bgr_full_hd", bgr(1920, 1080), 0x80000000u,
     filled(1920, 1080, 32, 7680, 7680 * 1080, {8, 16, 8, 8, 8, 0, 8, 24}, 0x80000000u)},
    {"bgr_wide_scan_line",
     {1920, 1080, PixelBlueGreenRedReserved8BitPerColor, fake_no_masks, 2048},
     0x80000000u,
     filled(1920, 1080, 32, 8192, 8192 * 1080, {8, 16, 8, 8, 8, 0, 8, 24}, 0x80000000u)},
    {"bitmask_565", bitmask(640, 480, fake_masks_565), 0x80000000u,
     filled(640, 480, 16, 1280, 1280 * 480, {5, 11, 6, 5, 5, 0, 0, 0}, 0x80000000u)},
    {"bitmask_8888", bitmask(800, 600, masks_8888), 0x80000000u,
     filled(800, 600, 32, 3200, 3200 * 600, {8, 16, 8, 8, 8, 0, 8, 24}, 0x80000000u)},
    // The fill sums the widths; a gap does not count here (the depth rule
    // of the request would say 16).
    {"bitmask_with_gap", bitmask(640, 480, {0xf000, 0, 0x000f, 0}), 0x80000000u,
     filled(640, 480, 8, 640, 640 * 480, {4, 12, 0, 0, 4, 0, 0, 0}, 0x80000000u)},
    {"base_at_4_gib", rgb(640, 480), 0x100000000ull,
     filled(640, 480, 32, 2560, 2560 * 480, {8, 0, 8, 8, 8, 16, 8, 24}, 0x100000000ull)},
    {"base_at_2_gib", rgb(640, 480), 0x80000000u,
     filled(640, 480, 32, 2560, 2560 * 480, {8, 0, 8, 8, 8, 16, 8, 24}, 0x80000000u)},
    {"base_high_and_low", rgb(640, 480), 0x1234567890ull,
     filled(640, 480, 32, 2560, 2560 * 480, {8, 0, 8, 8, 8, 16, 8, 24}, 0x1234567890ull)},
    // Sizes beyond 16 bits keep their low 16 bits; the byte count uses the
    // stored values.
    {"sixteen_bit_fields",
     {70000, 480, PixelRedGreenBlueReserved8BitPerColor, fake_no_masks, 20000},
     0x80000000u,
     filled(70000 & 0xffff, 480, 32, 80000 & 0xffff, (80000 & 0xffff) * 480, {8, 0, 8, 8, 8, 16, 8, 24}, 0x80000000u)},
};

class EfiGraphicsRecord : public EfiGraphics, public testing::WithParamInterface<fill_case> {};

TEST_P(EfiGraphicsRecord, Fill) {
  const fill_case& c = GetParam();
  fake_add_gop({c.mode}, 0, c.base, true);
  ASSERT_EQ(run(), EFI_SUCCESS);
  const auto* got = reinterpret_cast<const uint8_t*>(&record);
  const auto* want = reinterpret_cast<const uint8_t*>(&c.expected);
  for (uint32_t offset = 0; offset < display_info_record_size; offset++)
    EXPECT_EQ(got[offset], want[offset]) << "byte 0x" << std::hex << offset;
}

INSTANTIATE_TEST_SUITE_P(Formats, EfiGraphicsRecord, testing::ValuesIn(fill_cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(EfiGraphics, RecordUnwrittenBytesStayZero) {
  fake_add_gop({bitmask(640, 480, fake_masks_565)}, 0, 0x100000000ull, true);
  memset(&record, 0, sizeof(record));
  ASSERT_EQ(run(), EFI_SUCCESS);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  const std::pair<uint32_t, uint32_t> zero_ranges[] = {{0x00, 0x0e}, {0x10, 0x11}, {0x20, 0x23},
                                                       {0x2e, 0x31}, {0x34, 0x35}, {0x3e, 0x3f}};
  for (auto [first, last] : zero_ranges)
    for (uint32_t offset = first; offset <= last; offset++) EXPECT_EQ(bytes[offset], 0) << std::hex << offset;
  // Little-endian at their odd offsets.
  EXPECT_EQ(bytes[0x32], 1);
  EXPECT_EQ(bytes[0x33], 0);
  EXPECT_EQ(bytes[0x36], 3);
  EXPECT_EQ(bytes[0x3a], 1);
}

}  // namespace
