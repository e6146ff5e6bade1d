// A RAM disk offered through EFI_LOAD_FILE2_PROTOCOL on a device path, for
// unit tests, installed into the fake firmware through its public handle
// API.  fake_firmware_reset() forgets every provider.
#pragma once

#include <stdint.h>

#include <map>
#include <vector>

#include "fake_firmware.h"

struct fake_load_file_call {
  const EFI_DEVICE_PATH_PROTOCOL* file_path;
  BOOLEAN boot_policy;
  UINTN buffer_size;  // as passed in
  void* buffer;
};

// Replaces what the nth call does: return status after writing size into
// *BufferSize, copying the content first when copy is set.
struct fake_load_file_step {
  EFI_STATUS status;
  UINTN size;
  bool copy;
};

struct fake_load_file_provider {
  EFI_LOAD_FILE2_PROTOCOL protocol;  // first: the interface points here
  EFI_HANDLE handle;
  std::vector<uint8_t> path;  // the device path installed on the handle
  std::vector<uint8_t> content;
  // By default a call with too small a buffer (or none) answers
  // EFI_BUFFER_TOO_SMALL with the size, and otherwise copies the content.
  std::map<uint32_t, fake_load_file_step> steps;  // by 1-based call
  std::vector<fake_load_file_call> calls;
};

// A new handle with the device path and EFI_LOAD_FILE2_PROTOCOL.
fake_load_file_provider* fake_add_load_file_provider(const std::vector<uint8_t>& path,
                                                     const std::vector<uint8_t>& content);
