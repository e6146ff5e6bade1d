// Fuzzes load_option_files over hostile load options and a hostile volume,
// with a firmware of its own: the load options lie in a heap block of their
// exact size, so the sanitizers catch a unit read past LoadOptionsSize.
// Checked besides:
//   - the names opened are those of a plain model of the "dtb=" scan, in
//     order (all of them after a success, a prefix after a failure);
//   - every Read lands inside one live page allocation;
//   - every release gives back exactly the pages of an allocation;
//   - after a success one buffer of the right pages is left holding the
//     files back to back, after a failure nothing is; no file stays open.
//
// Input: byte 0 flags, bytes 1-16 eight file sizes (13 bits used), byte 17 the
// read chunk size, byte 18 which allocation fails; the rest is the text,
// one unit per byte, except that 0xff takes the next two bytes as a unit.
//
// Run: tools/fuzz 60 dtb_names

#include "efi/dtb_files.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <map>
#include <string>
#include <vector>

#include "efi/console.h"
#include "efi/memory.h"
#include "efi/settings.h"

namespace {

void check(bool condition) {
  if (!condition) abort();
}

constexpr uint32_t page = 4096;
constexpr uint32_t arena_limit = 64u << 20;
constexpr size_t header_bytes = 19;

enum flag : uint8_t {
  flag_odd_byte = 1,       // LoadOptionsSize counts one byte more
  flag_missing_third = 2,  // the third file opened does not exist
  flag_empty_reads = 4,    // the second file's Reads deliver nothing
  flag_huge_size = 8,      // the fourth file claims 4 GiB and more
  flag_near_limit = 16,    // the fifth file claims nearly 4 GiB
  flag_info_fails = 32,    // GetInfo fails for the sixth file
  flag_no_volume = 64,     // OpenVolume fails
  flag_read_fails = 128,   // the first Read of the seventh file fails
};

struct world {
  uint8_t flags;
  uint16_t sizes[8];
  uint32_t chunk;
  uint32_t failing_allocation;  // 1-based; 0 for none
  uint32_t allocations;
  std::map<uint32_t, uint32_t> live;  // address -> pages
  std::vector<std::u16string> opened;
  uint32_t open_files;
  bool root_open;
};

world w;

uint8_t content_byte(size_t file, uint64_t offset) { return static_cast<uint8_t>(file * 31 + offset * 7 + 1); }

struct open_file {
  EFI_FILE_PROTOCOL protocol;
  size_t index;
  uint64_t size;      // what GetInfo reports
  uint64_t position;  // bytes delivered
  bool open;
};
std::vector<open_file*> files;

uint64_t reported_size(size_t index) {
  if (index == 3 && (w.flags & flag_huge_size)) return 0x100000000ull + w.sizes[3];
  if (index == 4 && (w.flags & flag_near_limit)) return 0xfffff000u - w.sizes[4];
  // Small enough that many names stay fast, large enough to cross pages.
  return w.sizes[index % 8] & 0x1fff;
}

EFI_STATUS EFIAPI file_close(EFI_FILE_PROTOCOL* This) {
  auto* file = reinterpret_cast<open_file*>(This);
  check(file->open);
  file->open = false;
  w.open_files--;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI file_get_info(EFI_FILE_PROTOCOL* This, const EFI_GUID* type, UINTN* size, VOID* buffer) {
  auto* file = reinterpret_cast<open_file*>(This);
  check(file->open && efi_guid_equal(*type, EFI_FILE_INFO_ID));
  check(*size == file_info_buffer_bytes);
  if (file->index == 5 && (w.flags & flag_info_fails)) return EFI_DEVICE_ERROR;
  auto* info = static_cast<EFI_FILE_INFO*>(buffer);
  memset(info, 0, SIZE_OF_EFI_FILE_INFO + 2);
  info->Size = SIZE_OF_EFI_FILE_INFO + 2;
  info->FileSize = file->size;
  return EFI_SUCCESS;
}

bool inside_live_allocation(uintptr_t start, uint64_t bytes) {
  if (start > UINT32_MAX) return false;
  auto it = w.live.upper_bound(static_cast<uint32_t>(start));
  if (it == w.live.begin()) return false;
  --it;
  return start + bytes <= uint64_t{it->first} + uint64_t{it->second} * page;
}

EFI_STATUS EFIAPI file_read(EFI_FILE_PROTOCOL* This, UINTN* size, VOID* buffer) {
  auto* file = reinterpret_cast<open_file*>(This);
  check(file->open);
  if (file->index == 6 && (w.flags & flag_read_fails) && file->position == 0) return EFI_DEVICE_ERROR;
  if (file->index == 1 && (w.flags & flag_empty_reads)) {
    *size = 0;
    return EFI_SUCCESS;
  }
  uint64_t count = *size;
  const uint64_t left = file->size - file->position;
  if (count > left) count = left;
  if (count > w.chunk) count = w.chunk;
  check(inside_live_allocation(reinterpret_cast<uintptr_t>(buffer), count));
  auto* out = static_cast<uint8_t*>(buffer);
  for (uint64_t i = 0; i < count; i++) out[i] = content_byte(file->index, file->position + i);
  file->position += count;
  *size = count;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI root_open(EFI_FILE_PROTOCOL*, EFI_FILE_PROTOCOL** opened, const CHAR16* name, UINT64 mode, UINT64) {
  check(w.root_open && mode == EFI_FILE_MODE_READ);
  const size_t index = w.opened.size();
  std::u16string text(name);
  check(text.size() <= option_name_max_units);
  w.opened.push_back(text);
  if (index == 2 && (w.flags & flag_missing_third)) return EFI_NOT_FOUND;
  auto* file = new open_file{};
  file->protocol.Close = file_close;
  file->protocol.GetInfo = file_get_info;
  file->protocol.Read = file_read;
  file->index = index;
  file->size = reported_size(index);
  file->open = true;
  files.push_back(file);
  w.open_files++;
  *opened = &file->protocol;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI root_close(EFI_FILE_PROTOCOL*) {
  check(w.root_open);
  w.root_open = false;
  return EFI_SUCCESS;
}

EFI_FILE_PROTOCOL root = [] {
  EFI_FILE_PROTOCOL r{};
  r.Open = root_open;
  r.Close = root_close;
  return r;
}();

EFI_STATUS EFIAPI open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*, EFI_FILE_PROTOCOL** out) {
  if (w.flags & flag_no_volume) return EFI_MEDIA_CHANGED;
  check(!w.root_open);
  w.root_open = true;
  *out = &root;
  return EFI_SUCCESS;
}

EFI_SIMPLE_FILE_SYSTEM_PROTOCOL volume = {0x10000, open_volume};
int device_handle_target;

EFI_STATUS EFIAPI handle_protocol(EFI_HANDLE handle, const EFI_GUID* guid, VOID** out) {
  check(handle == &device_handle_target);
  check(efi_guid_equal(*guid, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID));
  *out = &volume;
  return EFI_SUCCESS;
}

EFI_BOOT_SERVICES boot_services = [] {
  EFI_BOOT_SERVICES b{};
  b.HandleProtocol = handle_protocol;
  return b;
}();
EFI_SYSTEM_TABLE system_table = [] {
  EFI_SYSTEM_TABLE s{};
  s.BootServices = &boot_services;
  return s;
}();

// The plain model of the scan.
std::vector<std::u16string> model_names(const std::u16string& text) {
  std::vector<std::u16string> names;
  const std::u16string word = u"dtb=";
  size_t from = 0;
  for (;;) {
    size_t at = text.find(word, from);
    if (at == std::u16string::npos || at + word.size() >= text.size()) return names;
    size_t i = at + word.size();
    while (i < text.size() && (text[i] == u'/' || text[i] == u'\\')) i++;
    std::u16string name;
    while (name.size() < option_name_max_units && i < text.size()) {
      const char16_t unit = text[i++];
      if (unit == 0 || unit == u'\n' || unit == u' ') break;
      name.push_back(unit == u'/' ? u'\\' : unit);
    }
    names.push_back(name);
    from = i;
  }
}

}  // namespace

// dtb_files.cpp's neighbours.
EFI_SYSTEM_TABLE* firmware_system_table = &system_table;
int32_t stub_print(const char*, ...) { return 0; }

EFI_STATUS allocate_pages_below(uint32_t size, uint32_t* address, uint32_t) {
  w.allocations++;
  if (w.allocations == w.failing_allocation) return EFI_OUT_OF_RESOURCES;
  const uint32_t pages = (size + page - 1) / page;
  if (pages == 0) return EFI_INVALID_PARAMETER;
  if (size > arena_limit) return EFI_OUT_OF_RESOURCES;
  void* block =
      mmap(nullptr, size_t{pages} * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  check(block != MAP_FAILED);
  const auto at = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block));
  check(reinterpret_cast<uintptr_t>(block) == at);
  w.live[at] = pages;
  *address = at;
  return EFI_SUCCESS;
}

void release_page_span(uint32_t size, uint32_t address) {
  if (size == 0) return;
  auto it = w.live.find(address);
  check(it != w.live.end());
  check(it->second == (((size - 1) | (page - 1)) + 1) / page);
  munmap(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), size_t{it->second} * page);
  w.live.erase(it);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < header_bytes) return 0;
  w = {};
  w.flags = data[0];
  for (int i = 0; i < 8; i++) w.sizes[i] = static_cast<uint16_t>(data[1 + 2 * i] | data[2 + 2 * i] << 8);
  w.chunk = data[17] == 0 ? UINT32_MAX : data[17] * 97u;
  w.failing_allocation = data[18] & 7;

  std::u16string text;
  for (size_t i = header_bytes; i < size; i++) {
    if (data[i] == 0xff && i + 2 < size) {
      text.push_back(static_cast<char16_t>(data[i + 1] | data[i + 2] << 8));
      i += 2;
    } else {
      text.push_back(data[i]);
    }
  }
  const uint32_t option_bytes = static_cast<uint32_t>(text.size() * 2 + ((w.flags & flag_odd_byte) ? 1 : 0));
  uint8_t* options = new uint8_t[option_bytes];
  memcpy(options, text.data(), text.size() * 2);
  if (w.flags & flag_odd_byte) options[option_bytes - 1] = 'x';

  EFI_LOADED_IMAGE_PROTOCOL image{};
  image.DeviceHandle = &device_handle_target;
  image.LoadOptions = options;
  image.LoadOptionsSize = option_bytes;

  uint32_t address = 0xdeadbeef, total = 0xdeadbeef;
  const EFI_STATUS status = load_option_files(&image, u"dtb=", 8, 0xffffffffu, 0xffffffffu, &address, &total);

  const std::vector<std::u16string> expected = model_names(text);
  check(!w.root_open && w.open_files == 0);
  if (status == EFI_SUCCESS) {
    check(w.opened == expected);
    uint64_t sum = 0;
    for (open_file* f : files) sum += f->size;
    check(sum == total);
    if (total == 0) {
      check(address == 0 && w.live.empty());
    } else {
      check(w.live.size() == 1 && w.live.begin()->first == address);
      check(w.live.begin()->second == (total + page - 1) / page);
      const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
      uint64_t at = 0;
      for (open_file* f : files)
        for (uint64_t i = 0; i < f->size; i++) check(bytes[at++] == content_byte(f->index, i));
      release_page_span(total, address);
    }
  } else {
    check(address == 0xdeadbeef && total == 0xdeadbeef);
    check(w.live.empty());
    check(w.opened.size() <= expected.size());
    for (size_t i = 0; i < w.opened.size(); i++) check(w.opened[i] == expected[i]);
  }

  for (open_file* f : files) delete f;
  files.clear();
  delete[] options;
  return 0;
}
