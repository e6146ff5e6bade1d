// The fake graphics output.  See fake_gop.h.

#include "fake_gop.h"

#include <memory>

#include "fake_state.h"

namespace {

// Any interface will do for the tag: nothing reads it.
uint32_t console_tag_interface;

// Finds the output whose embedded protocol has this address. An unknown pointer gives nullptr,
// which both service functions answer with EFI_INVALID_PARAMETER.
fake_gop* owner_of(EFI_GRAPHICS_OUTPUT_PROTOCOL* protocol) {
  for (auto& output : fake_state.graphics_outputs)
    if (&output->protocol == protocol) return output.get();
  return nullptr;
}

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info_of(const fake_gop_mode& mode) {
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info = {};
  info.HorizontalResolution = mode.width;
  info.VerticalResolution = mode.height;
  info.PixelFormat = mode.format;
  info.PixelInformation = mode.masks;
  // A width of 800 with pixels_per_line 0 gives 800 pixels per scan line; an explicit 832 stays
  // 832.
  info.PixelsPerScanLine = mode.pixels_per_line != 0 ? mode.pixels_per_line : mode.width;
  return info;
}

EFI_STATUS EFIAPI fake_query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 number, UINTN* size,
                                  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
  fake_gop* gop = owner_of(This);
  if (gop == nullptr || size == nullptr || info == nullptr) return EFI_INVALID_PARAMETER;
  // Recorded before the range check, so the trace also shows requests for modes that do not exist.
  gop->queries.push_back(number);
  if (number >= gop->modes.size()) return EFI_INVALID_PARAMETER;
  if (gop->failing_queries.count(number) != 0) return EFI_DEVICE_ERROR;
  void* buffer = nullptr;
  // The caller owns this buffer and has to free it with FreePool, or it stays among the live
  // allocations. A fault set on AllocatePool also makes this query fail.
  EFI_STATUS status =
      fake_boot_services()->AllocatePool(EfiBootServicesData, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), &buffer);
  if (EFI_ERROR(status)) return status;
  *static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(buffer) = info_of(gop->modes[number]);
  *size = gop->query_info_size;
  *info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fake_set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 number) {
  fake_gop* gop = owner_of(This);
  if (gop == nullptr) return EFI_INVALID_PARAMETER;
  gop->set_modes.push_back(number);
  // This check must come before any switch, because fake_gop_switch indexes modes without one.
  if (number >= gop->modes.size()) return EFI_UNSUPPORTED;
  if (gop->set_mode_status != EFI_SUCCESS) {
    if (gop->switch_despite_failure) fake_gop_switch(gop, number);
    return gop->set_mode_status;
  }
  fake_gop_switch(gop, number);
  return EFI_SUCCESS;
}

}  // namespace

// The mode number must be below modes.size(). Callers holding protocol.Mode see the change at
// once, since the info is overwritten in place; the framebuffer base and size stay as they were.
void fake_gop_switch(fake_gop* gop, uint32_t mode) {
  gop->mode.Mode = mode;
  gop->info = info_of(gop->modes[mode]);
}

fake_gop* fake_add_gop(const std::vector<fake_gop_mode>& modes, uint32_t current, EFI_PHYSICAL_ADDRESS fb_base,
                       bool console_tag) {
  auto output = std::make_unique<fake_gop>();
  // Taken before the move empties the unique_ptr. The object itself stays put when the vector
  // grows, so the pointers between its own members remain valid.
  fake_gop* gop = output.get();
  fake_state.graphics_outputs.push_back(std::move(output));

  gop->modes = modes;
  gop->query_info_size = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  gop->set_mode_status = EFI_SUCCESS;
  gop->switch_despite_failure = false;
  gop->protocol.QueryMode = fake_query_mode;
  gop->protocol.SetMode = fake_set_mode;
  gop->protocol.Blt = nullptr;
  gop->protocol.Mode = &gop->mode;
  gop->mode.MaxMode = static_cast<UINT32>(modes.size());
  gop->mode.Info = &gop->info;
  gop->mode.SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  gop->mode.FrameBufferBase = fb_base;
  gop->mode.FrameBufferSize = 0;
  if (current < modes.size()) {
    fake_gop_switch(gop, current);
  } else {
    // An out-of-range current mode is allowed: with 2 modes and current 5, Mode reads 5, MaxMode
    // reads 2 and the info is all zeros.
    gop->mode.Mode = current;
    gop->info = {};
  }

  gop->handle = fake_create_handle();
  fake_install_protocol(gop->handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &gop->protocol);
  if (console_tag) fake_install_protocol(gop->handle, console_tag_protocol_guid, &console_tag_interface);
  return gop;
}
