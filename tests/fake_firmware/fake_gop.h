// A fake graphics output for unit tests, installed into the fake firmware
// through its public handle API.
//
// QueryMode hands out its information buffers from the fake firmware's
// pool (through AllocatePool, so the buffers are tracked and the calls are
// counted there); SetMode switches the current mode unless told to fail.
// fake_firmware_reset() forgets every fake output.
#pragma once

#include <stdint.h>

#include <set>
#include <vector>

#include "uefi/uefi.h"

struct fake_gop_mode {
  uint32_t width;
  uint32_t height;
  EFI_GRAPHICS_PIXEL_FORMAT format;
  EFI_PIXEL_BITMASK masks;
  uint32_t pixels_per_line;  // 0: the width
};

inline constexpr EFI_PIXEL_BITMASK fake_no_masks = {0, 0, 0, 0};
inline constexpr EFI_PIXEL_BITMASK fake_masks_565 = {0xf800, 0x07e0, 0x001f, 0};

struct fake_gop {
  EFI_GRAPHICS_OUTPUT_PROTOCOL protocol;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode;     // protocol.Mode points here
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;  // mode.Info points here
  EFI_HANDLE handle;
  std::vector<fake_gop_mode> modes;

  // Behaviour.
  std::set<uint32_t> failing_queries;  // QueryMode fails with EFI_DEVICE_ERROR
  UINTN query_info_size;               // SizeOfInfo QueryMode reports
  EFI_STATUS set_mode_status;          // SetMode's status when not success
  bool switch_despite_failure;         // a failing SetMode still switches

  // Trace.
  std::vector<uint32_t> queries;
  std::vector<uint32_t> set_modes;
};

// A new output on a new handle with the modes, current mode and framebuffer
// base; with console_tag the handle also carries console_tag_protocol_guid.
// MaxMode is the number of modes.
fake_gop* fake_add_gop(const std::vector<fake_gop_mode>& modes, uint32_t current, EFI_PHYSICAL_ADDRESS fb_base,
                       bool console_tag);

// Makes mode the current one, as a successful SetMode would.
void fake_gop_switch(fake_gop* gop, uint32_t mode);
