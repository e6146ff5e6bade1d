// Graphics mode selection: the "video=efifb:" request and its execution on
// the firmware's graphics output, ending in the display information record.
#pragma once

#include <stdint.h>

#include "efi/display_info.h"
#include "uefi/uefi.h"

enum fb_request_kind : uint32_t {
  FB_REQ_NONE = 0,  // keep the current mode
  FB_REQ_MODE = 1,  // switch to mode_or_width
  FB_REQ_RES = 2,   // first mode of mode_or_width x height (and format/depth)
  FB_REQ_AUTO = 3,  // largest area, then greatest depth
  FB_REQ_LIST = 4,  // print the modes and wait for a key
};

struct fb_request_record {
  uint32_t kind;
  uint32_t mode_or_width;
  uint32_t height;
  int32_t want_format;  // a PixelFormat, or fb_any_format
  uint8_t want_depth;   // bits per pixel, or fb_any_depth
};

inline constexpr int32_t fb_any_format = -1;
inline constexpr uint8_t fb_any_depth = 0;

// All zero (FB_REQ_NONE) at load; written by parse_fb_suboptions only.
extern fb_request_record fb_request;

// Reads the comma list after "efifb:" ("mode=N", "WxH[-rgb|-bgr|-D]",
// "auto", "list") into fb_request.  Unreadable items are skipped; each
// accepted item overrides the fields it writes.  Never fails, prints nothing.
void parse_fb_suboptions(const char* text);

// Picks the graphics output (the first usable handle with the console tag,
// else the first usable one), carries out fb_request and fills record from
// the mode then in force.  EFI_SUCCESS once the record is filled, even when
// the request could not be met (a message says so).  The status of
// AllocatePool or LocateHandle, or EFI_NOT_FOUND without a usable graphics
// output: the record is then untouched.  Searches, the automatic choice and
// the list look at the first 1024 modes at most, whatever MaxMode claims; a
// QueryMode buffer shorter than a mode record counts as a failed query.
EFI_STATUS configure_display(display_info_record* record, EFI_GUID* gop_guid, UINTN handle_list_size);

// Helpers of the above, declared for their tests.

// True when text begins with the whole prefix.
bool starts_with(const char* text, const char* prefix);

// 32 for every format but PixelBitMask; for that, the span from the lowest
// to the highest bit set in the OR of the four masks (0 for no bit).
uint32_t mode_pixel_depth(EFI_GRAPHICS_PIXEL_FORMAT format, EFI_PIXEL_BITMASK masks);

// Trailing zero bits of mask, and the bits from there up to its highest set
// bit; both 0 for a zero mask.
void mask_pos_size(uint32_t mask, uint8_t* position, uint8_t* width);

// Waits for a key on ConIn or for the time to pass.  A key: the status of
// ReadKeyStroke into *key; the time: EFI_TIMEOUT.  EFI_UNSUPPORTED without
// ConIn; the status of a failing event service.
EFI_STATUS wait_key_or_timeout(uint32_t microseconds, EFI_INPUT_KEY* key);
