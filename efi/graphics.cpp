// Graphics mode selection.  See include/efi/graphics.h.

#include "efi/graphics.h"

#include "efi/console.h"
#include "efi/settings.h"

namespace {

constexpr uint32_t bits_per_byte = 8;
// The two 8-bit-per-colour formats: four one-byte components per pixel.
constexpr uint32_t direct_color_depth = 32;
constexpr uint8_t direct_color_width = 8;
constexpr uint32_t direct_color_bytes = 4;
constexpr uint8_t byte_0_shift = 0;
constexpr uint8_t byte_1_shift = 8;
constexpr uint8_t byte_2_shift = 16;
constexpr uint8_t byte_3_shift = 24;

// MaxMode comes from the firmware; a walk over all 2^32 mode numbers would
// hang the boot, so searches, the automatic choice and the list stop here.
constexpr uint32_t mode_walk_limit = 1024;

constexpr uint32_t key_wait_microseconds = 10000000;
constexpr uint64_t timer_units_per_microsecond = 10;  // 100 ns units
constexpr UINTN key_wait_event_count = 2;
constexpr UINTN key_event_index = 0;

uint32_t trailing_zeros(uint32_t value) {
  uint32_t count = 0;
  while ((value & 1u) == 0) {
    value >>= 1;
    count++;
  }
  return count;
}

// Number of the highest set bit; value must not be 0.
uint32_t highest_bit(uint32_t value) {
  uint32_t bit = 0;
  while ((value >>= 1) != 0) bit++;
  return bit;
}

bool format_is_usable(EFI_GRAPHICS_PIXEL_FORMAT format) {
  // Compared as a signed number, as the firmware's enum is.
  return static_cast<int32_t>(format) <= static_cast<int32_t>(PixelBitMask);
}

// A handle's current mode is usable only with a mode record to read.
bool gop_is_usable(const EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  return gop->Mode != nullptr && gop->Mode->Info != nullptr && format_is_usable(gop->Mode->Info->PixelFormat);
}

uint32_t info_depth(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info) {
  return mode_pixel_depth(info.PixelFormat, info.PixelInformation);
}

// The fields of one mode that a choice needs, copied out of the buffer
// QueryMode hands out, which is freed at once.  False when QueryMode fails
// or its buffer is too short to hold them.
bool query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, uint32_t number, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* out) {
  UINTN size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
  EFI_STATUS status = gop->QueryMode(gop, number, &size, &info);
  if (EFI_ERROR(status) || info == nullptr) return false;
  bool complete = size >= sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  if (complete) *out = *info;
  boot_services()->FreePool(info);
  return complete;
}

uint32_t walk_end(const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode) {
  return mode->MaxMode < mode_walk_limit ? mode->MaxMode : mode_walk_limit;
}

EFI_GRAPHICS_OUTPUT_PROTOCOL* choose_gop(EFI_GUID* gop_guid, EFI_HANDLE* handles, uint32_t count) {
  EFI_BOOT_SERVICES* boot = boot_services();
  EFI_GRAPHICS_OUTPUT_PROTOCOL* first_usable = nullptr;
  for (uint32_t i = 0; i < count; i++) {
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = nullptr;
    if (EFI_ERROR(boot->HandleProtocol(handles[i], gop_guid, reinterpret_cast<void**>(&gop)))) continue;
    if (gop == nullptr || !gop_is_usable(gop)) continue;
    void* console_tag = nullptr;
    if (!EFI_ERROR(boot->HandleProtocol(handles[i], &console_tag_protocol_guid, &console_tag))) return gop;
    if (first_usable == nullptr) first_usable = gop;
  }
  return first_usable;
}

uint32_t pick_numbered_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, uint32_t current) {
  uint32_t number = fb_request.mode_or_width;
  if (number == current) return current;
  if (number >= gop->Mode->MaxMode) {
    stub_print(STUB_LEVEL_ERROR "ERROR: Requested mode is invalid\n");
    return current;
  }
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
  if (!query_mode(gop, number, &info)) {
    stub_print(STUB_LEVEL_ERROR "ERROR: Couldn't get mode information\n");
    return current;
  }
  if (!format_is_usable(info.PixelFormat)) {
    stub_print(STUB_LEVEL_ERROR "ERROR: Invalid PixelFormat\n");
    return current;
  }
  return number;
}

bool matches_request(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info) {
  return info.HorizontalResolution == fb_request.mode_or_width && info.VerticalResolution == fb_request.height &&
         (fb_request.want_format < 0 || fb_request.want_format == static_cast<int32_t>(info.PixelFormat)) &&
         (fb_request.want_depth == fb_any_depth || fb_request.want_depth == info_depth(info));
}

uint32_t pick_resolution_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, uint32_t current) {
  if (matches_request(*gop->Mode->Info)) return current;
  uint32_t end = walk_end(gop->Mode);
  for (uint32_t number = 0; number < end; number++) {
    if (number == current) continue;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
    if (!query_mode(gop, number, &info)) continue;
    if (format_is_usable(info.PixelFormat) && matches_request(info)) return number;
  }
  stub_print(STUB_LEVEL_ERROR "ERROR: Couldn't find requested mode\n");
  return current;
}

uint32_t pick_largest_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, uint32_t current) {
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = gop->Mode->Info;
  uint32_t best = current;
  uint32_t best_area = info->HorizontalResolution * info->VerticalResolution;
  uint32_t best_depth = info_depth(*info);
  uint32_t end = walk_end(gop->Mode);
  for (uint32_t number = 0; number < end; number++) {
    if (number == current) continue;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION candidate;
    if (!query_mode(gop, number, &candidate) || !format_is_usable(candidate.PixelFormat)) continue;
    uint32_t area = candidate.HorizontalResolution * candidate.VerticalResolution;
    uint32_t depth = info_depth(candidate);
    if (area < best_area) continue;
    if (area > best_area || depth > best_depth) {
      best = number;
      best_area = area;
      best_depth = depth;
    }
  }
  return best;
}

void print_mode_line(uint32_t number, uint32_t current, const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info) {
  // Words as inline literals: a table of pointers would hold link-time
  // addresses in data.
  const char* word = "xxx";
  uint32_t depth = 0;
  char unusable_mark = format_is_usable(info.PixelFormat) ? ' ' : '-';
  switch (static_cast<uint32_t>(info.PixelFormat)) {
    case PixelRedGreenBlueReserved8BitPerColor:
      word = "rgb";
      break;
    case PixelBlueGreenRedReserved8BitPerColor:
      word = "bgr";
      break;
    case PixelBitMask:
      word = "";
      depth = info_depth(info);
      break;
    case PixelBltOnly:
      word = "blt";
      break;
    default:
      break;
  }
  stub_print("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", number, number == current ? '*' : ' ', unusable_mark,
             info.HorizontalResolution, info.VerticalResolution, word, depth);
}

void list_modes(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, uint32_t current) {
  // Where the walk bound cuts MaxMode, the header names the modes listed.
  const uint32_t end = walk_end(gop->Mode);
  stub_print("Available graphics modes are 0-%u\n", end - 1);
  console_write("  * = current mode\n  - = unusable mode\n");
  for (uint32_t number = 0; number < end; number++) {
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
    if (query_mode(gop, number, &info)) print_mode_line(number, current, info);
  }
  console_write("\nPress any key to continue (or wait 10 seconds)\n");

  EFI_INPUT_KEY key;
  EFI_STATUS status = wait_key_or_timeout(key_wait_microseconds, &key);
  if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
    stub_print(STUB_LEVEL_ERROR "ERROR: Unable to read key, continuing in 10 seconds\n");
    boot_services()->Stall(key_wait_microseconds);
  }
}

uint32_t carry_out_request(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  uint32_t current = gop->Mode->Mode;
  switch (fb_request.kind) {
    case FB_REQ_MODE:
      return pick_numbered_mode(gop, current);
    case FB_REQ_RES:
      return pick_resolution_mode(gop, current);
    case FB_REQ_AUTO:
      return pick_largest_mode(gop, current);
    case FB_REQ_LIST:
      list_modes(gop, current);
      return current;
    default:
      return current;
  }
}

void fill_record(display_info_record* record, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode) {
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = mode->Info;
  record->video_kind = video_kind_firmware_framebuffer;
  record->fb_width = static_cast<uint16_t>(info->HorizontalResolution);
  record->fb_height = static_cast<uint16_t>(info->VerticalResolution);
  record->fb_base_low = static_cast<uint32_t>(mode->FrameBufferBase);
  record->fb_base_high = static_cast<uint32_t>(mode->FrameBufferBase >> 32);
  uint32_t flags = fb_flag_filled;
  if (record->fb_base_high != 0) flags |= fb_flag_base_above_4g;
  record->page_count = display_page_count;

  if (info->PixelFormat == PixelBitMask) {
    const EFI_PIXEL_BITMASK& masks = info->PixelInformation;
    uint8_t position = 0, width = 0;
    mask_pos_size(masks.RedMask, &position, &width);
    record->red_shift = position;
    record->red_width = width;
    mask_pos_size(masks.GreenMask, &position, &width);
    record->green_shift = position;
    record->green_width = width;
    mask_pos_size(masks.BlueMask, &position, &width);
    record->blue_shift = position;
    record->blue_width = width;
    mask_pos_size(masks.ReservedMask, &position, &width);
    record->spare_shift = position;
    record->spare_width = width;
    uint32_t bpp =
        static_cast<uint32_t>(record->red_width) + record->green_width + record->blue_width + record->spare_width;
    record->fb_bpp = static_cast<uint16_t>(bpp);
    record->fb_line_bytes = static_cast<uint16_t>(info->PixelsPerScanLine * bpp / bits_per_byte);
  } else {
    bool rgb = info->PixelFormat == PixelRedGreenBlueReserved8BitPerColor;
    record->red_width = record->green_width = record->blue_width = record->spare_width = direct_color_width;
    record->red_shift = rgb ? byte_0_shift : byte_2_shift;
    record->green_shift = byte_1_shift;
    record->blue_shift = rgb ? byte_2_shift : byte_0_shift;
    record->spare_shift = byte_3_shift;
    record->fb_bpp = direct_color_depth;
    record->fb_line_bytes = static_cast<uint16_t>(info->PixelsPerScanLine * direct_color_bytes);
  }
  record->fb_bytes = static_cast<uint32_t>(record->fb_line_bytes) * record->fb_height;
  record->fb_flags = flags;
}

}  // namespace

uint32_t mode_pixel_depth(EFI_GRAPHICS_PIXEL_FORMAT format, EFI_PIXEL_BITMASK masks) {
  if (format != PixelBitMask) return direct_color_depth;
  uint32_t all = masks.RedMask | masks.GreenMask | masks.BlueMask | masks.ReservedMask;
  if (all == 0) return 0;
  // A span, not a count of bits: a gap between the masks counts.
  return highest_bit(all) + 1 - trailing_zeros(all);
}

void mask_pos_size(uint32_t mask, uint8_t* position, uint8_t* width) {
  if (mask == 0) {
    *position = 0;
    *width = 0;
    return;
  }
  uint32_t low = trailing_zeros(mask);
  *position = static_cast<uint8_t>(low);
  *width = static_cast<uint8_t>(highest_bit(mask) + 1 - low);
}

EFI_STATUS wait_key_or_timeout(uint32_t microseconds, EFI_INPUT_KEY* key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* input = firmware_system_table->ConIn;
  if (input == nullptr) return EFI_UNSUPPORTED;
  EFI_BOOT_SERVICES* boot = boot_services();

  EFI_EVENT timer = nullptr;
  EFI_STATUS status = boot->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
  if (EFI_ERROR(status)) return status;
  status = boot->SetTimer(timer, TimerRelative, microseconds * timer_units_per_microsecond);
  if (EFI_ERROR(status)) {
    boot->CloseEvent(timer);
    return status;
  }

  EFI_EVENT events[key_wait_event_count] = {input->WaitForKey, timer};
  UINTN index = 0;
  status = boot->WaitForEvent(key_wait_event_count, events, &index);
  if (!EFI_ERROR(status)) status = index == key_event_index ? input->ReadKeyStroke(input, key) : EFI_TIMEOUT;
  boot->CloseEvent(timer);
  return status;
}

EFI_STATUS configure_display(display_info_record* record, EFI_GUID* gop_guid, UINTN handle_list_size) {
  EFI_BOOT_SERVICES* boot = boot_services();
  void* list = nullptr;
  EFI_STATUS status = boot->AllocatePool(EfiLoaderData, handle_list_size, &list);
  if (EFI_ERROR(status)) return status;
  EFI_HANDLE* handles = static_cast<EFI_HANDLE*>(list);

  UINTN size = handle_list_size;
  status = boot->LocateHandle(ByProtocol, gop_guid, nullptr, &size, handles);
  if (EFI_ERROR(status)) {
    boot->FreePool(list);
    return status;
  }
  // Never walk past the list we allocated, whatever size the firmware claims.
  if (size > handle_list_size) size = handle_list_size;

  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = choose_gop(gop_guid, handles, static_cast<uint32_t>(size / sizeof(EFI_HANDLE)));
  if (gop == nullptr) {
    boot->FreePool(list);
    return EFI_NOT_FOUND;
  }

  uint32_t target = carry_out_request(gop);
  if (target != gop->Mode->Mode && EFI_ERROR(gop->SetMode(gop, target)))
    stub_print(STUB_LEVEL_ERROR "ERROR: Failed to set requested mode\n");

  fill_record(record, gop->Mode);
  boot->FreePool(list);
  return EFI_SUCCESS;
}
