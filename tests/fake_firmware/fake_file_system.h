// Volumes of files behind EFI_SIMPLE_FILE_SYSTEM_PROTOCOL for unit tests,
// installed into the fake firmware through its public handle API.
// fake_firmware_reset() forgets every volume and open file.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "fake_firmware.h"

struct fake_file {
  std::vector<uint8_t> content;
  uint64_t reported_size;      // FileSize that GetInfo reports
  EFI_STATUS get_info_status;  // returned instead of the record when not success
  UINTN info_bytes;            // bytes GetInfo needs; SIZE_OF_EFI_FILE_INFO + name when 0
  UINTN read_chunk;            // most bytes one Read delivers; 0 for no limit
  uint32_t fail_read;          // the nth Read of this file (1-based) fails ...
  EFI_STATUS read_status;      // ... with this status
  bool reads_deliver_nothing;  // every Read succeeds with 0 bytes
  uint32_t reads;
};

struct fake_volume {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol;  // first: the interface points here
  EFI_STATUS open_volume_status;
  std::map<std::u16string, fake_file> files;
  std::vector<std::u16string> opened;  // every name Open was asked for, in order
  std::vector<UINT64> open_modes;
  uint32_t volume_opens;
  uint32_t live_handles;  // root and files opened and not yet closed
};

// A volume on the handle (EFI_SIMPLE_FILE_SYSTEM_PROTOCOL installed there).
fake_volume* fake_add_volume(EFI_HANDLE device);
// Adds a file whose reported size is its content's size.
fake_file& fake_add_file(fake_volume* volume, const std::u16string& name, const std::vector<uint8_t>& content);
