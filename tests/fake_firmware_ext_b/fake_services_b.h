// Additions to the fake firmware (fake_firmware.h): a RAM disk offered
// through EFI_LOAD_FILE2_PROTOCOL on a device path, volumes of files behind
// EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, and EFI_TCG2_PROTOCOL with event logs.
// Everything is installed through the fake's public API; call
// fake_services_b_reset() right after fake_firmware_reset().
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "fake_firmware.h"

void fake_services_b_reset();

// ---- LoadFile2 ------------------------------------------------------------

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

// ---- Files ----------------------------------------------------------------

struct fake_file {
  std::vector<uint8_t> content;
  uint64_t reported_size;          // FileSize that GetInfo reports
  EFI_STATUS get_info_status;      // returned instead of the record when not success
  UINTN info_bytes;                // bytes GetInfo needs; SIZE_OF_EFI_FILE_INFO + name when 0
  UINTN read_chunk;                // most bytes one Read delivers; 0 for no limit
  uint32_t fail_read;              // the nth Read of this file (1-based) fails ...
  EFI_STATUS read_status;          // ... with this status
  bool reads_deliver_nothing;      // every Read succeeds with 0 bytes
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

// ---- TCG2 -----------------------------------------------------------------

struct fake_event_log_answer {
  EFI_STATUS status;
  EFI_PHYSICAL_ADDRESS location;
  EFI_PHYSICAL_ADDRESS last_entry;
};

struct fake_tcg2 {
  EFI_TCG2_PROTOCOL protocol;  // first: the interface points here
  // GetEventLog's answer per format (index 1: TCG 1.2, 2: crypto-agile);
  // EFI_INVALID_PARAMETER with no log by default.
  fake_event_log_answer answers[3];
  std::vector<EFI_TCG2_EVENT_LOG_FORMAT> asked;
};

// A new handle with EFI_TCG2_PROTOCOL.
fake_tcg2* fake_add_tcg2();
