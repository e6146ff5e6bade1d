// A fake firmware with graphics outputs, and configure_display run the way
// the boot flow runs it.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "efi/graphics.h"
#include "efi/settings.h"
#include "fake_firmware.h"
#include "fake_gop.h"

// The four masks together cover bits 0 to 31, so a mode with them has depth 32 and is listed as
// "-32".
inline constexpr EFI_PIXEL_BITMASK masks_8888 = {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000};

inline fake_gop_mode rgb(uint32_t width, uint32_t height) {
  return {width, height, PixelRedGreenBlueReserved8BitPerColor, fake_no_masks, 0};
}
inline fake_gop_mode bgr(uint32_t width, uint32_t height) {
  return {width, height, PixelBlueGreenRedReserved8BitPerColor, fake_no_masks, 0};
}
inline fake_gop_mode bitmask(uint32_t width, uint32_t height, EFI_PIXEL_BITMASK masks) {
  return {width, height, PixelBitMask, masks, 0};
}
inline fake_gop_mode blt(uint32_t width, uint32_t height) { return {width, height, PixelBltOnly, fake_no_masks, 0}; }

inline constexpr EFI_PHYSICAL_ADDRESS default_fb_base = 0x80000000u;

class EfiGraphics : public testing::Test {
 protected:
  // Some tests call this again inside a loop, so it has to bring every global that
  // configure_display depends on back to a known start, not just the fake firmware.
  void SetUp() override {
    fake_firmware_reset();
    fb_request = {};
    print_level_limit = default_print_level_limit;
    // The memset clears padding bytes along with the members, because record_is_zero compares the
    // whole object with memcmp.
    memset(&record, 0, sizeof(record));
  }

  // The size query of the boot flow, then the call.
  EFI_STATUS run() {
    // With no buffer and a size of 0 the call can only report the bytes needed.
    // EFI_BUFFER_TOO_SMALL is therefore the good answer, and size then goes on to
    // configure_display.
    UINTN size = 0;
    EFI_STATUS query =
        fake_boot_services()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size, nullptr);
    EXPECT_EQ(query, EFI_BUFFER_TOO_SMALL);
    EFI_GUID guid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
    return configure_display(&record, &guid, size);
  }

  bool record_is_zero() const {
    static const display_info_record zero = {};
    return memcmp(&record, &zero, sizeof(record)) == 0;
  }

  display_info_record record;
};
