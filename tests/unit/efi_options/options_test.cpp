// parse_boot_options: which parameters set which settings, the private
// copy, the 1023-byte window and the allocation failure.

#include <gtest/gtest.h>

#include <string>

#include "efi/graphics.h"
#include "efi/options.h"
#include "efi/settings.h"
#include "fake_firmware.h"
#include "option_toolkit.h"

namespace {

struct settings_snapshot {
  int32_t level;
  uint8_t noinitrd;
  uint8_t novamap;
  uint8_t pci_dma;

  bool operator==(const settings_snapshot&) const = default;
};

std::ostream& operator<<(std::ostream& out, const settings_snapshot& s) {
  return out << "{level " << s.level << ", noinitrd " << int(s.noinitrd) << ", novamap " << int(s.novamap)
             << ", disable_early_pci_dma " << int(s.pci_dma) << "}";
}

constexpr settings_snapshot defaults = {default_print_level_limit, 0, 0, 0};

settings_snapshot current() { return {print_level_limit, opt_noinitrd, opt_novamap, opt_disable_early_pci_dma}; }

void reset_settings() {
  print_level_limit = default_print_level_limit;
  opt_noinitrd = 0;
  opt_novamap = 0;
  opt_disable_early_pci_dma = 0;
  opt_reserve_flag = 0;
  fb_request = {};
}

class EfiOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_firmware_reset();
    reset_settings();
  }
  void TearDown() override { reset_settings(); }
};

struct option_case {
  std::string line;
  settings_snapshot expected;
};

TEST_F(EfiOptions, ParametersSetTheirSettings) {
  const option_case cases[] = {
      {"", defaults},
      {" \t  ", defaults},
      {"root=/dev/vda rw console=ttyAMA0", defaults},
      {"quiet", {4, 0, 0, 0}},
      {"quiet=0", {4, 0, 0, 0}},
      {"Quiet", defaults},
      {"quiet efi=debug", {10, 0, 0, 0}},
      {"efi=debug quiet", {4, 0, 0, 0}},
      {"noinitrd", {7, 1, 0, 0}},
      {"noinitrd=no", {7, 1, 0, 0}},
      {"nokaslr", defaults},
      {"nokaslr=1 noinitrd", {7, 1, 0, 0}},
      {"efi=novamap", {7, 0, 1, 0}},
      {"efi=novamap efi=nochunk", defaults},
      {"efi=novamap efi=", defaults},
      {"efi=nochunk", defaults},
      {"efi=disable_early_pci_dma", {7, 0, 0, 1}},
      {"efi=no_disable_early_pci_dma,disable_early_pci_dma", defaults},
      {"efi=disable_early_pci_dma,no_disable_early_pci_dma", defaults},
      {"efi=disable_early_pci_dma efi=debug", {10, 0, 0, 1}},
      {"efi=disable_early_pci_dma efi=no_disable_early_pci_dma", defaults},
      {"efi=xdebug", defaults},
      {"efi=debugx", defaults},
      {"efi=novamap,,debug", {10, 0, 1, 0}},
      {"efi=nochunk,novamap", {7, 0, 1, 0}},
      {"efi", defaults},
      {"efi quiet", {4, 0, 0, 0}},
      {"efi novamap", defaults},
      {"video", defaults},
      {"video=efifb:list", defaults},
      {"video=vesafb:mode=1", defaults},
      {"-- quiet", defaults},
      {"noinitrd -- quiet efi=debug", {7, 1, 0, 0}},
      {"--=1 quiet", {4, 0, 0, 0}},
      {"\"efi=debug\"", {10, 0, 0, 0}},
      {"efi=\"debug\"", {10, 0, 0, 0}},
      {"efi=\"debug, novamap\"", {10, 0, 0, 0}},
      {"efi=\"novamap debug\"", defaults},
      {"=quiet", defaults},
      {"quiet\xa0noinitrd", {4, 1, 0, 0}},
      {"quiet\tnoinitrd\r\nefi=novamap", {4, 1, 1, 0}},
      {"\"quiet\"", {4, 0, 0, 0}},
      {"\"quiet", {4, 0, 0, 0}},
      {"\"no initrd\"", defaults},
  };
  for (const option_case& c : cases) {
    reset_settings();
    EXPECT_EQ(parse_boot_options(c.line.c_str()), EFI_SUCCESS) << c.line;
    EXPECT_EQ(current(), c.expected) << "line: " << c.line;
  }
}

TEST_F(EfiOptions, EfiValueClearsTheReserveFlag) {
  const struct {
    const char* line;
    int32_t clear;
  } cases[] = {{"efi=nochunk", 1}, {"efi=", 1}, {"efi", 0}, {"quiet", 0}};
  for (const auto& c : cases) {
    opt_reserve_flag = 1;
    ASSERT_EQ(parse_boot_options(c.line), EFI_SUCCESS);
    EXPECT_EQ(reserve_flag_is_clear(), c.clear) << c.line;
  }
}

TEST_F(EfiOptions, ReadsOnlyTheFirst1023Bytes) {
  const struct {
    std::string line;
    settings_snapshot expected;
  } cases[] = {
      {std::string(1017, 'x') + " quiet", {4, 0, 0, 0}},  // ends at byte 1023
      {std::string(1018, 'x') + " quiet", defaults},      // "quie"
      {std::string(1016, 'x') + " quiet noinitrd", {4, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    reset_settings();
    EXPECT_EQ(parse_boot_options(c.line.c_str()), EFI_SUCCESS);
    EXPECT_EQ(current(), c.expected) << c.line.size() << " bytes";
  }
}

TEST_F(EfiOptions, NullTextIsSuccessWithoutAllocation) {
  EXPECT_EQ(parse_boot_options(nullptr), EFI_SUCCESS);
  EXPECT_EQ(fake_call_count(fake_service::AllocatePool), 0u);
  EXPECT_EQ(current(), defaults);
}

TEST_F(EfiOptions, WorksOnAPrivateCopyAndFreesIt) {
  char line[] = "efi=\"debug\" \"quiet\" a=b";
  const std::string before(line);
  ASSERT_EQ(parse_boot_options(line), EFI_SUCCESS);
  EXPECT_EQ(std::string(line), before);
  EXPECT_EQ(fake_call_count(fake_service::AllocatePool), 1u);
  EXPECT_EQ(fake_call_count(fake_service::FreePool), 1u);
  EXPECT_TRUE(fake_live_allocations().empty());
}

TEST_F(EfiOptions, AllocationFailureChangesNothing) {
  fake_fail_call(fake_service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(parse_boot_options("quiet noinitrd efi=novamap"), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(current(), defaults);
  EXPECT_EQ(fake_console_text(), "");
}

// Only "video" values that begin "efifb:" (case matters) reach the graphics
// request, with the text after those six bytes; quoted values too.
TEST_F(EfiOptions, VideoEfifbValuesReachTheGraphicsRequest) {
  const struct {
    const char* line;
    uint32_t kind;
    uint32_t mode_or_width;
    uint32_t height;
  } cases[] = {
      {"video=efifb:mode=3", FB_REQ_MODE, 3, 0},
      {"video=efifb:1024x768", FB_REQ_RES, 1024, 768},
      {"video=\"efifb:list\"", FB_REQ_LIST, 0, 0},
      {"video=efifb:auto -- video=efifb:mode=1", FB_REQ_AUTO, 0, 0},
      {"video=efifb:mode=2 video=efifb:junk", FB_REQ_MODE, 2, 0},
      {"video=efifb:", FB_REQ_NONE, 0, 0},
      {"video=EFIFB:mode=3", FB_REQ_NONE, 0, 0},
      {"video=efifbmode=3", FB_REQ_NONE, 0, 0},
      {"video=vesafb:mode=1", FB_REQ_NONE, 0, 0},
      {"Video=efifb:mode=3", FB_REQ_NONE, 0, 0},
      {"video efifb:mode=3", FB_REQ_NONE, 0, 0},
  };
  for (const auto& c : cases) {
    reset_settings();
    ASSERT_EQ(parse_boot_options(c.line), EFI_SUCCESS) << c.line;
    EXPECT_EQ(fb_request.kind, c.kind) << c.line;
    EXPECT_EQ(fb_request.mode_or_width, c.mode_or_width) << c.line;
    EXPECT_EQ(fb_request.height, c.height) << c.line;
    EXPECT_EQ(current(), defaults) << c.line;
  }
}

// Each "video" option continues from what the earlier ones left.
TEST_F(EfiOptions, LaterVideoOptionsKeepFieldsTheyDoNotWrite) {
  ASSERT_EQ(parse_boot_options("video=efifb:1024x768-bgr video=efifb:mode=2"), EFI_SUCCESS);
  EXPECT_EQ(fb_request.kind, FB_REQ_MODE);
  EXPECT_EQ(fb_request.mode_or_width, 2u);
  EXPECT_EQ(fb_request.height, 768u);
  EXPECT_EQ(fb_request.want_format, 1);
}

}  // namespace
