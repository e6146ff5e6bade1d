// State shared by the source files of fake_firmware_ext_b.
#pragma once

#include <memory>
#include <vector>

#include "fake_services_b.h"

// The root directory (file == nullptr) or one open file of a volume.
struct fake_file_handle {
  EFI_FILE_PROTOCOL protocol;  // first: the interface points here
  fake_volume* volume;
  fake_file* file;
  uint64_t position;
  bool open;
};

struct fake_services_b_records {
  std::vector<std::unique_ptr<fake_load_file_provider>> load_file_providers;
  std::vector<std::unique_ptr<fake_volume>> volumes;
  std::vector<std::unique_ptr<fake_file_handle>> file_handles;
  std::vector<std::unique_ptr<fake_tcg2>> tcg2s;
};

extern fake_services_b_records fake_services_b_state;
