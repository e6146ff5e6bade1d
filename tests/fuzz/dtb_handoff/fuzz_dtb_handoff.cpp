// Fuzzes tree contents through the EFI stub's tree handling: the firmware's
// tree through tree_from_config_table, or a "dtb=" file, and then through
// build_tree_and_exit_boot, whose final-map callback rewrites /chosen in
// place.  A "dtb=" file lies in a heap block of exactly its size, so the
// sanitizers catch any read past it; the firmware's tree tells its own
// extent, which is kept inside its block.  Checked besides:
//   - the old tree is never written;
//   - after a success the hand-off tree is sound, has no reservations, and
//     /chosen holds the command line and the final map's values;
//   - after a failure before ExitBootServices the 2 MiB buffer and the
//     virtual map are released; after a failed ExitBootServices both stay.
//
// Input: byte 0 flags, the rest the tree.
//
// Run: tools/fuzz 60 dtb_handoff

#include <libfdt.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <vector>

#include "boot/tree_structure_check.h"
#include "efi/config_tables.h"
#include "efi/exit.h"
#include "efi/handoff_tree.h"
#include "efi/memory.h"
#include "host_pool_firmware.h"

namespace {

void check(bool condition) {
  if (!condition) abort();
}

enum flag : uint8_t {
  flag_file = 1,          // a "dtb=" file, else the firmware's table
  flag_ram_disk = 2,      // a RAM disk is named in /chosen
  flag_command_line = 4,  // a command line is written as "bootargs"
  flag_exit_fails = 8,    // leaving boot services fails after the callback
};

constexpr size_t flag_bytes = 1;
constexpr size_t totalsize_at = 4;
constexpr size_t header_bytes = 40;
constexpr uint32_t final_map_entries = 3;
constexpr uint32_t descriptor_version = 1;
constexpr char command_line[] = "console=ttyAMA0 root=/dev/vda";

struct world {
  const void* firmware_tree;
  EFI_MEMORY_DESCRIPTOR* virtual_map;  // as handed to the exit
  bool buffer_live;
  uint8_t flags;
};
world w;

uint8_t* handoff_buffer;  // one 2 MiB block below 4 GiB, mapped once
EFI_MEMORY_DESCRIPTOR final_map[final_map_entries];

void store_be32(uint8_t* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

uint32_t load_be32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

uint64_t load_be64(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint64_t{load_be32(b)} << 32 | load_be32(b + 4);
}

const void* chosen_value(const void* tree, const char* name, int* length) {
  const int chosen = fdt_path_offset(tree, "/chosen");
  check(chosen >= 0);
  const void* value = fdt_getprop(tree, chosen, name, length);
  check(value != nullptr);
  return value;
}

}  // namespace

// handoff_tree.cpp's neighbours.
EFI_SYSTEM_TABLE* firmware_system_table;
int32_t stub_print(const char*, ...) { return 0; }

VOID* find_config_table(const EFI_GUID& guid) {
  return efi_guid_equal(guid, EFI_DTB_TABLE_GUID) ? const_cast<void*>(w.firmware_tree) : nullptr;
}

EFI_STATUS read_memory_map(const memory_map_view& view) {
  const uint32_t bytes = (final_map_entries + spare_descriptors) * sizeof(EFI_MEMORY_DESCRIPTOR);
  VOID* buffer = nullptr;
  check(boot_services()->AllocatePool(EfiLoaderData, bytes, &buffer) == EFI_SUCCESS);
  *view.descriptors = static_cast<EFI_MEMORY_DESCRIPTOR*>(buffer);
  *view.total_size = final_map_entries * sizeof(EFI_MEMORY_DESCRIPTOR);
  *view.entry_size = sizeof(EFI_MEMORY_DESCRIPTOR);
  if (view.entry_version != nullptr) *view.entry_version = descriptor_version;
  if (view.exit_key != nullptr) *view.exit_key = 1;
  *view.capacity = bytes;
  return EFI_SUCCESS;
}

EFI_STATUS allocate_pages_below(uint32_t size, uint32_t* address, uint32_t) {
  check(size == new_tree_size && !w.buffer_live);
  w.buffer_live = true;
  // Pages from the firmware hold what they held: not zeros.
  memset(handoff_buffer, 0xa5, new_tree_size);
  *address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handoff_buffer));
  return EFI_SUCCESS;
}

void release_page_span(uint32_t size, uint32_t address) {
  check(w.buffer_live && size == new_tree_size && address == reinterpret_cast<uintptr_t>(handoff_buffer));
  w.buffer_live = false;
}

bool build_virtual_map(EFI_MEMORY_DESCRIPTOR*, uint32_t, uint32_t, EFI_MEMORY_DESCRIPTOR*, uint32_t* count, uint32_t) {
  *count = 0;
  return true;
}

// The final map comes with the last read; the callback edits the tree in
// place before the exit.
EFI_STATUS exit_and_set_virtual_map(EFI_HANDLE, const memory_map_view& view, EFI_MEMORY_DESCRIPTOR* virtual_map,
                                    uint32_t virtual_map_bytes, uint32_t handoff_tree, bool* exit_called) {
  *exit_called = false;
  *view.descriptors = final_map;
  *view.total_size = sizeof final_map;
  *view.entry_size = sizeof final_map[0];
  *view.entry_version = descriptor_version;
  w.virtual_map = virtual_map;
  uint32_t count = 0;
  const exit_hook_context context = {virtual_map, &count, handoff_tree, virtual_map_bytes};
  const EFI_STATUS status = final_map_callback(view, context);
  if (status != EFI_SUCCESS) return status;
  *exit_called = true;
  return (w.flags & flag_exit_fails) ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < flag_bytes) return 0;
  if (handoff_buffer == nullptr) {
    void* block = mmap(nullptr, new_tree_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    check(block != MAP_FAILED);
    handoff_buffer = static_cast<uint8_t*>(block);
  }
  host_firmware_reset();
  w = {};
  w.flags = data[0];

  // The tree in a block of its exact size.  The firmware's tree is trusted
  // for its extent: its total size is kept inside the block.
  const size_t tree_bytes = size - flag_bytes;
  std::vector<uint8_t> tree(data + flag_bytes, data + size);
  const bool from_file = (w.flags & flag_file) != 0;
  if (!from_file) {
    if (tree.size() < header_bytes) tree.resize(header_bytes, 0);
    if (load_be32(&tree[totalsize_at]) > tree.size())
      store_be32(&tree[totalsize_at], static_cast<uint32_t>(tree.size()));
  }
  auto* block = static_cast<uint8_t*>(malloc(tree.empty() ? 1 : tree.size()));
  std::copy(tree.begin(), tree.end(), block);

  // Files of no bytes at all give the flow no tree (address 0).
  const void* old_tree = tree_bytes != 0 ? block : nullptr;
  uint32_t old_length = static_cast<uint32_t>(tree_bytes);
  if (!from_file) {
    w.firmware_tree = block;
    old_length = 0;
    old_tree = tree_from_config_table(&old_length);
    check(old_tree == nullptr || old_tree == block);
  }

  const uint64_t ram_disk_start = 0x48000000, ram_disk_size = (w.flags & flag_ram_disk) ? 0x10000 : 0;
  const char* line = (w.flags & flag_command_line) ? command_line : nullptr;
  uint32_t handoff = 0;
  bool exit_called = false;
  const EFI_STATUS status = build_tree_and_exit_boot(nullptr, &handoff, ram_disk_start, ram_disk_size, line, old_tree,
                                                     old_length, &exit_called);

  check(std::equal(tree.begin(), tree.end(), block));
  if (status == EFI_SUCCESS) {
    check(w.buffer_live && handoff == reinterpret_cast<uintptr_t>(handoff_buffer));
    check(host_firmware.live_pool_allocations == 1 && w.virtual_map != nullptr);  // the virtual map stays
    const void* t = handoff_buffer;
    check(check_tree_structure(t, new_tree_size) == tree_sound);
    check(fdt_num_mem_rsv(t) == 0);
    int length = 0;
    check(load_be64(chosen_value(t, "kevra,uefi-mmap-start", &length)) == reinterpret_cast<uintptr_t>(final_map));
    check(load_be32(chosen_value(t, "kevra,uefi-mmap-size", &length)) == sizeof final_map);
    check(load_be32(chosen_value(t, "kevra,uefi-mmap-desc-size", &length)) == sizeof final_map[0]);
    if (line != nullptr) {
      const void* bootargs = chosen_value(t, "bootargs", &length);
      check(static_cast<size_t>(length) == sizeof command_line && memcmp(bootargs, line, sizeof command_line) == 0);
    }
    if (ram_disk_size != 0)
      check(load_be64(chosen_value(t, "kevra,initrd-end", &length)) == ram_disk_start + ram_disk_size);
    host_free_pool(w.virtual_map);  // the kernel's after a success
  } else if (exit_called) {
    // Boot services may be gone: nothing was released.
    check(w.buffer_live && host_firmware.live_pool_allocations == 1 && w.virtual_map != nullptr);
    host_free_pool(w.virtual_map);
  } else {
    check(!w.buffer_live && host_firmware.live_pool_allocations == 0);
  }
  free(block);
  return 0;
}
