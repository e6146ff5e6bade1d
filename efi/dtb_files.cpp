// Device-tree files named in the load options.  See include/efi/dtb_files.h.

#include "efi/dtb_files.h"

#include "efi/console.h"
#include "efi/memory.h"
#include "efi/settings.h"

namespace {

constexpr CHAR16 unit_nul = 0x0000;
constexpr CHAR16 unit_line_feed = 0x000a;
constexpr CHAR16 unit_blank = 0x0020;
constexpr CHAR16 unit_slash = 0x002f;
constexpr CHAR16 unit_backslash = 0x005c;

constexpr uint32_t page_mask = page_size - 1;

CHAR16 unit_at(const option_scan& scan, uint32_t index) {
  return static_cast<CHAR16>(scan.text[2 * index] | (scan.text[2 * index + 1] << 8));
}

uint32_t page_rounded(uint32_t bytes) { return (bytes + page_mask) & ~page_mask; }

// The page buffer the files are gathered in.
struct gathered_files {
  uint32_t address;  // 0 until a file contributed a byte
  uint32_t total;    // bytes of the files read so far
};

// Pages for new_total bytes: under the soft limit first when it lies below
// the hard one, under the hard one after EFI_OUT_OF_RESOURCES.
EFI_STATUS allocate_files_buffer(uint32_t new_total, uint32_t soft_limit, uint32_t hard_limit, uint32_t* address) {
  if (soft_limit < hard_limit) {
    const EFI_STATUS status = allocate_pages_below(new_total, address, soft_limit);
    if (status != EFI_OUT_OF_RESOURCES) return status;
  }
  return allocate_pages_below(new_total, address, hard_limit);
}

// Makes room for size more bytes after files.total.  The old buffer stays
// the current one on failure.
EFI_STATUS grow_files_buffer(gathered_files& files, uint64_t size, uint32_t soft_limit, uint32_t hard_limit,
                             uint32_t* new_total) {
  // A total past the last whole page of 32-bit address space cannot be
  // placed, nor rounded up in 32 bits.
  if (size > max_option_files_bytes - files.total) return EFI_OUT_OF_RESOURCES;
  *new_total = files.total + static_cast<uint32_t>(size);
  if (page_rounded(*new_total) <= page_rounded(files.total)) return EFI_SUCCESS;

  uint32_t address = 0;
  const EFI_STATUS status = allocate_files_buffer(*new_total, soft_limit, hard_limit, &address);
  if (status != EFI_SUCCESS) return status;
  if (files.address != 0) {
    __builtin_memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(address)),
                     reinterpret_cast<const void*>(static_cast<uintptr_t>(files.address)), files.total);
    release_page_span(files.total, files.address);
  }
  files.address = address;
  return EFI_SUCCESS;
}

// Reads size bytes of the file to destination.  A Read that reports
// success but delivers nothing, or more than was asked, ends the loop as a
// failed read.
EFI_STATUS read_whole_file(EFI_FILE_PROTOCOL* file, uint8_t* destination, uint32_t size) {
  uint32_t done = 0;
  while (done < size) {
    UINTN count = size - done;
    const EFI_STATUS status = file->Read(file, &count, destination + done);
    if (status != EFI_SUCCESS) return status;
    if (count == 0) return EFI_END_OF_FILE;
    if (count > size - done) return EFI_DEVICE_ERROR;
    done += static_cast<uint32_t>(count);
  }
  return EFI_SUCCESS;
}

}  // namespace

void load_options_hook(const void** text, uint32_t* size) {
  (void)text;
  (void)size;
}

bool find_option_word(option_scan& scan, const void* word, uint32_t word_bytes) {
  const uint32_t word_units = word_bytes / 2;
  for (uint32_t p = scan.position; p < scan.units && scan.units - p > word_units; p++) {
    if (__builtin_memcmp(scan.text + 2 * p, word, word_bytes) == 0) {
      scan.position = p;
      return true;
    }
  }
  scan.position = scan.units;
  return false;
}

uint32_t take_option_name(option_scan& scan, CHAR16* name) {
  uint32_t i = scan.position;
  while (i < scan.units && (unit_at(scan, i) == unit_backslash || unit_at(scan, i) == unit_slash)) i++;
  uint32_t length = 0;
  while (length < option_name_max_units && i < scan.units) {
    const CHAR16 unit = unit_at(scan, i++);
    if (unit == unit_nul || unit == unit_line_feed || unit == unit_blank) break;
    name[length++] = unit == unit_slash ? unit_backslash : unit;
  }
  name[length] = unit_nul;
  scan.position = i;
  return length;
}

EFI_STATUS load_option_files(const EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* option, int32_t option_bytes,
                             uint32_t soft_limit, uint32_t hard_limit, uint32_t* address, uint32_t* size) {
  if (address == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  // An empty word would match everywhere.
  if (option == nullptr || option_bytes <= 0) return EFI_INVALID_PARAMETER;
  EFI_BOOT_SERVICES* services = boot_services();

  const void* text = image->LoadOptions;
  uint32_t text_bytes = image->LoadOptionsSize;
  load_options_hook(&text, &text_bytes);
  option_scan scan = {static_cast<const uint8_t*>(text), text == nullptr ? 0 : text_bytes / 2, 0};
  const uint32_t word_bytes = static_cast<uint32_t>(option_bytes);
  const uint32_t word_units = word_bytes / 2;

  alignas(EFI_FILE_INFO) uint8_t file_info_buffer[file_info_buffer_bytes];
  auto* info = reinterpret_cast<EFI_FILE_INFO*>(file_info_buffer);
  // FileName is declared with one unit; the name runs on into the buffer.
  auto* file_name = reinterpret_cast<CHAR16*>(file_info_buffer + SIZE_OF_EFI_FILE_INFO);
  gathered_files files = {0, 0};
  EFI_FILE_PROTOCOL* root = nullptr;
  EFI_STATUS status = EFI_SUCCESS;

  while (find_option_word(scan, option, word_bytes)) {
    scan.position += word_units;
    take_option_name(scan, file_name);

    if (root == nullptr) {
      void* fs_proto = nullptr;
      status = services->HandleProtocol(image->DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &fs_proto);
      if (status != EFI_SUCCESS) {
        stub_print(STUB_LEVEL_ERROR "ERROR: Failed to handle fs_proto\n");
        return status;
      }
      auto* volume = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(fs_proto);
      status = volume->OpenVolume(volume, &root);
      if (status != EFI_SUCCESS) {
        stub_print(STUB_LEVEL_ERROR "ERROR: Failed to open volume\n");
        return status;
      }
    }

    EFI_FILE_PROTOCOL* file = nullptr;
    status = root->Open(root, &file, file_name, EFI_FILE_MODE_READ, 0);
    if (status != EFI_SUCCESS) {
      stub_print(STUB_LEVEL_ERROR "ERROR: Failed to open file: %ls\n", file_name);
      break;
    }
    UINTN info_size = file_info_buffer_bytes;
    status = file->GetInfo(file, &EFI_FILE_INFO_ID, &info_size, file_info_buffer);
    if (status != EFI_SUCCESS) {
      stub_print(STUB_LEVEL_ERROR "ERROR: Failed to get file info\n");
      file->Close(file);
      break;
    }

    uint32_t new_total = 0;
    status = grow_files_buffer(files, info->FileSize, soft_limit, hard_limit, &new_total);
    if (status != EFI_SUCCESS) {
      stub_print(STUB_LEVEL_ERROR "ERROR: Failed to allocate memory for files\n");
      file->Close(file);
      break;
    }
    status = read_whole_file(file, reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(files.address)) + files.total,
                             new_total - files.total);
    if (status != EFI_SUCCESS) stub_print(STUB_LEVEL_ERROR "ERROR: Failed to read file\n");
    file->Close(file);
    files.total = new_total;
    if (status != EFI_SUCCESS) break;
  }

  if (status != EFI_SUCCESS) {
    root->Close(root);
    release_page_span(files.address == 0 ? 0 : files.total, files.address);
    return status;
  }
  *address = files.address;
  *size = files.total;
  if (root != nullptr) root->Close(root);
  return EFI_SUCCESS;
}
