// UEFI hand-over details.  The memory map is read first: after
// SetVirtualAddressMap the system table's own pointers may be virtual, and
// the runtime descriptors translate them back.
#include "uefi_report.h"

namespace {
constexpr uint64_t system_table_signature = 0x5453595320494249ull;  // "IBI SYST"
constexpr uint32_t system_table_size = 72;                          // EFI_SYSTEM_TABLE with 32-bit pointers
constexpr uint32_t offset_header_size = 12;
constexpr uint32_t offset_revision = 8;
constexpr uint32_t offset_table_count = 64;
constexpr uint32_t offset_table_pointer = 68;
constexpr uint32_t config_entry_size = 20;  // EFI_GUID + 32-bit VendorTable
constexpr uint32_t max_config_tables = 64;

constexpr uint32_t min_descriptor_size = 40;
constexpr uint32_t max_descriptor_size = 0x1000;
constexpr uint32_t max_descriptors = 1024;
constexpr uint32_t memory_type_limit = 16;  // types 0..15 are defined
constexpr uint64_t memory_runtime = 1ull << 63;
constexpr uint64_t uefi_page_size = 0x1000;

struct descriptor {
  uint32_t type;
  uint64_t physical;
  uint64_t virtual_start;
  uint64_t pages;
  uint64_t attributes;
};

struct memory_map {
  uintptr_t start;
  uint32_t size;
  uint32_t descriptor_size;
  uint32_t count;
  bool usable;  // every descriptor could be read
};

bool read_u32(uintptr_t address, uint32_t* out) { return (address & 3) == 0 && probe_read_word(address, out); }

bool read_u64(uintptr_t address, uint64_t* out) {
  uint32_t low = 0, high = 0;
  if (!read_u32(address, &low) || !read_u32(address + 4, &high)) return false;
  *out = (uint64_t{high} << 32) | low;
  return true;
}

// A /chosen number of 4 or 8 bytes, big-endian.
bool chosen_number(const tree_info& info, const char* name, uint64_t* out) {
  const property_ref* property = find_chosen(info, name);
  if (!property || (property->length != 4 && property->length != 8)) return false;
  *out = fdt_cells(property->value, property->length / 4);
  return true;
}

bool read_descriptor(const memory_map& map, uint32_t index, descriptor& d) {
  uintptr_t at = map.start + index * map.descriptor_size;
  return read_u32(at, &d.type) && read_u64(at + 8, &d.physical) && read_u64(at + 16, &d.virtual_start) &&
         read_u64(at + 24, &d.pages) && read_u64(at + 32, &d.attributes);
}

// The physical address of `address`: translated through a runtime
// descriptor whose virtual range holds it, else taken as physical.
uint64_t to_physical(const memory_map& map, uint64_t address) {
  if (!map.usable) return address;
  for (uint32_t i = 0; i < map.count; ++i) {
    descriptor d{};
    if (!read_descriptor(map, i, d) || !(d.attributes & memory_runtime) || d.virtual_start == d.physical) continue;
    uint64_t length = d.pages * uefi_page_size;
    if (address >= d.virtual_start && address - d.virtual_start < length)
      return d.physical + (address - d.virtual_start);
  }
  return address;
}

// Checks and prints the memory map: "mmap.check" is "ok" or the first
// fault found.
memory_map put_memory_map(report_line& line, const tree_info& info) {
  memory_map map{};
  uint64_t start = 0, size = 0, descriptor_size = 0, version = 0;
  if (!chosen_number(info, "kevra,uefi-mmap-start", &start)) return map;
  put_key_hex(line, "mmap", start);
  bool sized = chosen_number(info, "kevra,uefi-mmap-size", &size) &&
               chosen_number(info, "kevra,uefi-mmap-desc-size", &descriptor_size) &&
               chosen_number(info, "kevra,uefi-mmap-desc-ver", &version);
  if (sized) {
    put_key_hex(line, "mmap.size", size);
    put_key_hex(line, "mmap.desc-size", descriptor_size);
    put_key_hex(line, "mmap.desc-ver", version);
  }
  const char* fault = nullptr;
  if (!sized)
    fault = "properties";
  else if (start > UINTPTR_MAX || (start & 7) != 0)
    fault = "address";
  else if (descriptor_size < min_descriptor_size || (descriptor_size & 7) != 0 || descriptor_size > max_descriptor_size)
    fault = "desc-size";
  uint32_t count = 0;
  if (fault == nullptr) {
    // Counted by subtraction (no division in the probe), bounded by the limit.
    uint64_t rest = size;
    while (rest >= descriptor_size && count <= max_descriptors) {
      rest -= descriptor_size;
      ++count;
    }
    if (size == 0 || rest != 0 || count > max_descriptors || start + size > uint64_t{UINTPTR_MAX} + 1) fault = "size";
  }
  if (fault == nullptr) {
    map.start = static_cast<uintptr_t>(start);
    map.size = static_cast<uint32_t>(size);
    map.descriptor_size = static_cast<uint32_t>(descriptor_size);
    map.count = count;
    map.usable = true;
    put_key(line, "mmap.count");
    put_decimal(line, map.count);
    uint32_t runtime = 0;
    uint64_t previous_end = 0;
    bool sorted = true;
    for (uint32_t i = 0; i < map.count && fault == nullptr; ++i) {
      descriptor d{};
      if (!read_descriptor(map, i, d)) {
        fault = "unreadable";
        map.usable = false;
        break;
      }
      uint64_t length = d.pages * uefi_page_size;
      if (d.type >= memory_type_limit)
        fault = "type";
      else if ((d.physical & (uefi_page_size - 1)) != 0 || d.pages == 0 || d.pages > (1ull << 52) ||
               d.physical + length < d.physical)
        fault = "range";
      if (i > 0 && d.physical < previous_end) sorted = false;
      previous_end = d.physical + length;
      if (d.attributes & memory_runtime) ++runtime;
    }
    // Overlaps matter whatever the order: compare every pair once.
    for (uint32_t i = 0; i < map.count && fault == nullptr; ++i) {
      descriptor a{};
      read_descriptor(map, i, a);
      for (uint32_t j = i + 1; j < map.count && fault == nullptr; ++j) {
        descriptor b{};
        read_descriptor(map, j, b);
        if (a.physical < b.physical + b.pages * uefi_page_size && b.physical < a.physical + a.pages * uefi_page_size)
          fault = "overlap";
      }
    }
    put_key(line, "mmap.sorted");
    put_char(line, sorted ? '1' : '0');
    put_key(line, "mmap.runtime-count");
    put_decimal(line, runtime);
    // Runtime regions: physical+size@virtual, in map order.
    put_key(line, "mmap.runtime");
    bool first = true;
    for (uint32_t i = 0; i < map.count && map.usable; ++i) {
      descriptor d{};
      if (!read_descriptor(map, i, d) || !(d.attributes & memory_runtime)) continue;
      if (!first) put_char(line, ',');
      first = false;
      put_hex(line, d.physical);
      put_char(line, '+');
      put_hex(line, d.pages * uefi_page_size);
      put_char(line, '@');
      put_hex(line, d.virtual_start);
      put_char(line, ':');
      put_decimal(line, d.type);
    }
    if (first) put_text(line, "none");
  }
  put_key(line, "mmap.check");
  put_text(line, fault ? fault : "ok");
  return map;
}

void put_guid(report_line& line, const uint8_t* g) {
  // 8-4-4-4-12, the first three fields stored little-endian.
  static constexpr uint8_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (uint32_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) put_char(line, '-');
    put_hex_byte(line, g[order[i]]);
  }
}

void put_system_table(report_line& line, const tree_info& info, const memory_map& map) {
  uint64_t table = 0;
  if (!chosen_number(info, "kevra,uefi-system-table", &table)) return;
  put_key_hex(line, "efi.systab", table);
  const char* fault = nullptr;
  uint64_t signature = 0;
  uint32_t revision = 0, header_size = 0, count = 0, entries = 0;
  uint64_t physical = 0;  // of the configuration table array
  if (table == 0 || table > UINTPTR_MAX - system_table_size)
    fault = "address";
  else if (!read_u64(static_cast<uintptr_t>(table), &signature) ||
           !read_u32(static_cast<uintptr_t>(table) + offset_revision, &revision) ||
           !read_u32(static_cast<uintptr_t>(table) + offset_header_size, &header_size) ||
           !read_u32(static_cast<uintptr_t>(table) + offset_table_count, &count) ||
           !read_u32(static_cast<uintptr_t>(table) + offset_table_pointer, &entries))
    fault = "unreadable";
  else if (signature != system_table_signature)
    fault = "signature";
  else if (header_size < system_table_size)
    fault = "header-size";
  if (fault == nullptr) {
    put_key_hex(line, "efi.revision", revision);
    put_key(line, "efi.tables.count");
    put_decimal(line, count);
    physical = to_physical(map, entries);
    put_key_hex(line, "efi.tables.at", entries);
    if (physical != entries) put_key_hex(line, "efi.tables.physical", physical);
    if (count > max_config_tables)
      fault = "count";
    else if (physical > UINTPTR_MAX - count * config_entry_size)
      fault = "tables-address";
  }
  if (fault == nullptr) {
    // Each table as GUID@address, in the firmware's order.
    put_key(line, "efi.tables");
    if (count == 0) put_text(line, "none");
    uintptr_t at = static_cast<uintptr_t>(physical);
    for (uint32_t i = 0; i < count && fault == nullptr; ++i, at += config_entry_size) {
      uint32_t words[5];
      for (uint32_t w = 0; w < 5 && fault == nullptr; ++w)
        if (!read_u32(at + 4 * w, &words[w])) fault = "tables-unreadable";
      if (fault) break;
      uint8_t guid[16];
      for (uint32_t b = 0; b < 16; ++b) guid[b] = static_cast<uint8_t>(words[b / 4] >> (8 * (b % 4)));
      if (i) put_char(line, ',');
      put_guid(line, guid);
      put_char(line, '@');
      put_hex(line, words[4]);
    }
  }
  put_key(line, "efi.check");
  put_text(line, fault ? fault : "ok");
}
}  // namespace

void put_uefi(report_line& line, const tree_info& info) {
  memory_map map = put_memory_map(line, info);
  put_system_table(line, info, map);
}
