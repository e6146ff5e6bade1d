// Fuzzes the "efifb:" parser and configure_display over a graphics output
// whose modes come from the input: any MaxMode, current mode, pixel format,
// masks and QueryMode information size.  QueryMode hands out buffers of
// exactly the size it reports, so the sanitizers catch a read past one.
//
// Input: an "efifb:" text up to the first NUL (at most 64 bytes), then
// MaxMode (16 bits, most modes fail to query), current mode, and 18-byte
// mode records: width, height (16 bits each), format (8 bits), info size
// (8 bits), red, green, blue masks (32 bits each; reserved = their
// complement's low byte pattern).  configure_display must return success,
// free every buffer, call SetMode at most once and only with a mode below
// MaxMode, and fill a record that describes the mode then current.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "efi/graphics.h"
#include "host_pool_firmware.h"

namespace {

constexpr size_t max_text = 64;
constexpr size_t mode_record_bytes = 18;
constexpr size_t max_modes = 64;

struct fuzz_gop {
  EFI_GRAPHICS_OUTPUT_PROTOCOL protocol;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION current;
  std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> infos;
  std::vector<uint8_t> info_sizes;
  uint32_t set_mode_calls;
  uint32_t query_calls;
};

fuzz_gop gop;
uint8_t handle_object;
uint32_t tag_interface;

uint32_t read16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t read32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

EFI_STATUS EFIAPI query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL*, UINT32 number, UINTN* size,
                             EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
  gop.query_calls++;
  if (number >= gop.infos.size()) return EFI_INVALID_PARAMETER;
  uint8_t reported = gop.info_sizes[number];
  void* buffer = nullptr;
  if (host_allocate_pool(EfiBootServicesData, reported, &buffer) != EFI_SUCCESS) return EFI_OUT_OF_RESOURCES;
  memcpy(buffer, &gop.infos[number], reported < sizeof(gop.infos[number]) ? reported : sizeof(gop.infos[number]));
  *size = reported;
  *info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL*, UINT32 number) {
  gop.set_mode_calls++;
  if (number >= gop.mode.MaxMode) abort();
  if (number >= gop.infos.size()) return EFI_UNSUPPORTED;
  gop.mode.Mode = number;
  gop.current = gop.infos[number];
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI locate_handle(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID*, VOID*, UINTN* size, EFI_HANDLE* buffer) {
  if (*size < sizeof(EFI_HANDLE)) {
    *size = sizeof(EFI_HANDLE);
    return EFI_BUFFER_TOO_SMALL;
  }
  buffer[0] = &handle_object;
  *size = sizeof(EFI_HANDLE);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI handle_protocol(EFI_HANDLE, const EFI_GUID* guid, VOID** interface) {
  if (efi_guid_equal(*guid, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID)) {
    *interface = &gop.protocol;
    return EFI_SUCCESS;
  }
  *interface = &tag_interface;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI stall(UINTN) { return EFI_SUCCESS; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host_firmware_reset();
  host_firmware.boot_services.LocateHandle = locate_handle;
  host_firmware.boot_services.HandleProtocol = handle_protocol;
  host_firmware.boot_services.Stall = stall;  // no ConIn: a list ends in the stall

  size_t text_length = 0;
  while (text_length < size && text_length < max_text && data[text_length] != 0) text_length++;
  char* text = static_cast<char*>(malloc(text_length + 1));
  memcpy(text, data, text_length);
  text[text_length] = '\0';
  fb_request = {};
  parse_fb_suboptions(text);
  free(text);
  if (fb_request.kind > FB_REQ_LIST) abort();
  if (fb_request.want_format < -1 || fb_request.want_format > 1) abort();

  size_t offset = text_length < size ? text_length + 1 : size;
  if (size - offset < 3) return 0;
  gop = {};
  gop.mode.MaxMode = read16(data + offset);
  uint32_t current = data[offset + 2];
  offset += 3;
  while (size - offset >= mode_record_bytes && gop.infos.size() < max_modes) {
    const uint8_t* r = data + offset;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info = {};
    info.HorizontalResolution = read16(r);
    info.VerticalResolution = read16(r + 2);
    info.PixelFormat = static_cast<EFI_GRAPHICS_PIXEL_FORMAT>(static_cast<int8_t>(r[4]));
    info.PixelInformation = {read32(r + 6), read32(r + 10), read32(r + 14), ~read32(r + 6) & 0xff000000u};
    info.PixelsPerScanLine = info.HorizontalResolution;
    gop.infos.push_back(info);
    gop.info_sizes.push_back(r[5]);
    offset += mode_record_bytes;
  }
  if (gop.infos.empty()) return 0;
  current %= gop.infos.size();
  gop.protocol.QueryMode = query_mode;
  gop.protocol.SetMode = set_mode;
  gop.protocol.Mode = &gop.mode;
  gop.mode.Mode = current;
  gop.current = gop.infos[current];
  gop.mode.Info = &gop.current;
  gop.mode.FrameBufferBase = 0x80000000u;

  display_info_record record = {};
  EFI_GUID guid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
  EFI_STATUS status = configure_display(&record, &guid, sizeof(EFI_HANDLE));
  if (host_firmware.live_pool_allocations != 0) abort();
  if (gop.set_mode_calls > 1) abort();
  if (gop.query_calls > 1024 + 1) abort();
  bool usable = static_cast<int32_t>(gop.infos[current].PixelFormat) <= 2;
  if (!usable) {
    if (status != EFI_NOT_FOUND || record.video_kind != 0) abort();
    return 0;
  }
  if (status != EFI_SUCCESS) abort();
  if (record.fb_width != static_cast<uint16_t>(gop.current.HorizontalResolution)) abort();
  if (record.fb_height != static_cast<uint16_t>(gop.current.VerticalResolution)) abort();
  if ((record.fb_flags & fb_flag_filled) == 0) abort();
  return 0;
}
