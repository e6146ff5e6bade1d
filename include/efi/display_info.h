// The display information record left for the kernel: 64 packed bytes in a
// configuration table under display_info_table_guid (efi/settings.h).
//
// The byte layout is shared with the kernel, so every field sits at a fixed
// offset, several of them unaligned.  Bytes nobody writes stay 0 from
// creation.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "uefi/uefi.h"

struct __attribute__((packed)) display_info_record {
  uint8_t unused_00[15];
  uint8_t video_kind;
  uint8_t unused_10[2];
  uint16_t fb_width;
  uint16_t fb_height;
  uint16_t fb_bpp;
  uint32_t fb_base_low;
  uint32_t fb_bytes;
  uint8_t unused_20[4];
  uint16_t fb_line_bytes;
  uint8_t red_width;
  uint8_t red_shift;
  uint8_t green_width;
  uint8_t green_shift;
  uint8_t blue_width;
  uint8_t blue_shift;
  uint8_t spare_width;
  uint8_t spare_shift;
  uint8_t unused_2e[4];
  uint16_t page_count;
  uint8_t unused_34[2];
  uint32_t fb_flags;
  uint32_t fb_base_high;
  uint8_t unused_3e[2];
};

inline constexpr uint32_t display_info_record_size = 64;
static_assert(sizeof(display_info_record) == display_info_record_size);
static_assert(offsetof(display_info_record, video_kind) == 0x0f);
static_assert(offsetof(display_info_record, fb_width) == 0x12);
static_assert(offsetof(display_info_record, fb_bpp) == 0x16);
static_assert(offsetof(display_info_record, fb_base_low) == 0x18);
static_assert(offsetof(display_info_record, fb_bytes) == 0x1c);
static_assert(offsetof(display_info_record, fb_line_bytes) == 0x24);
static_assert(offsetof(display_info_record, red_width) == 0x26);
static_assert(offsetof(display_info_record, spare_shift) == 0x2d);
static_assert(offsetof(display_info_record, page_count) == 0x32);
static_assert(offsetof(display_info_record, fb_flags) == 0x36);
static_assert(offsetof(display_info_record, fb_base_high) == 0x3a);

// A linear framebuffer set up through the firmware's graphics output: the
// only kind of display this system describes.
inline constexpr uint8_t video_kind_firmware_framebuffer = 0x70;
inline constexpr uint16_t display_page_count = 1;
inline constexpr uint32_t fb_flag_filled = 1u << 0;
inline constexpr uint32_t fb_flag_base_above_4g = 1u << 1;

// A zeroed record of EfiRuntimeServicesData pool, already installed as a
// configuration table, or NULL when the allocation or the installation
// failed (nothing then stays allocated); prints nothing.
display_info_record* create_display_info_table();

// Uninstalls the table and frees the record; nothing for NULL.
void drop_display_info_table(display_info_record* record);
