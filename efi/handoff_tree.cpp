// The hand-off device tree.  See include/efi/handoff_tree.h.

#include "efi/handoff_tree.h"

#include <libfdt.h>

#include "boot/big_endian.h"
#include "boot/tree_structure_check.h"
#include "efi/config_tables.h"
#include "efi/console.h"
#include "efi/memory.h"
#include "efi/settings.h"

namespace {

constexpr uint32_t totalsize_at = 4;  // the header's total size word
constexpr uint32_t root_cells = 2;
constexpr uint32_t tree_address_limit = 0xffffffff;  // anywhere in 32-bit address space
constexpr uint32_t unwritten_word = 0xffffffff;
constexpr uint64_t unwritten_address = 0xffffffffffffffffull;

constexpr char chosen_name[] = "chosen";
constexpr char chosen_path[] = "/chosen";
constexpr char mmap_start_name[] = "kevra,uefi-mmap-start";
constexpr char mmap_size_name[] = "kevra,uefi-mmap-size";
constexpr char mmap_desc_size_name[] = "kevra,uefi-mmap-desc-size";
constexpr char mmap_desc_ver_name[] = "kevra,uefi-mmap-desc-ver";

struct be32_value {
  uint8_t bytes[4];
};
struct be64_value {
  uint8_t bytes[8];
};

be32_value be32(uint32_t value) {
  be32_value out;
  for (int i = 0; i < 4; i++) out.bytes[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  return out;
}

be64_value be64(uint64_t value) {
  be64_value out;
  for (int i = 0; i < 8; i++) out.bytes[i] = static_cast<uint8_t>(value >> (56 - 8 * i));
  return out;
}

void* as_pointer(uint32_t address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }

int set_u32(void* tree, int node, const char* name, uint32_t value) {
  const be32_value v = be32(value);
  return fdt_setprop(tree, node, name, v.bytes, sizeof(v.bytes));
}

int set_u64(void* tree, int node, const char* name, uint64_t value) {
  const be64_value v = be64(value);
  return fdt_setprop(tree, node, name, v.bytes, sizeof(v.bytes));
}

// Copies the old tree (or makes an empty one) into the buffer, drops every
// memory reservation and writes /chosen.  false on any failure, after the
// step's own message where it has one.
bool fill_tree(void* buffer, uint64_t initrd_addr, uint64_t initrd_size, const char* command_line, const void* old_tree,
               uint32_t old_tree_length) {
  if (old_tree != nullptr) {
    // A "dtb=" file's length bounds the check; a length of 0 leaves the
    // extent to the tree's own header.
    const tree_check_result verdict =
        check_tree_structure(old_tree, old_tree_length != 0 ? old_tree_length : tree_size_unknown);
    if (verdict == tree_refused || fdt_check_header(old_tree) != 0) {
      stub_print(STUB_LEVEL_ERROR "ERROR: Device Tree header not valid!\n");
      return false;
    }
    if (verdict == tree_truncated) {
      stub_print(STUB_LEVEL_ERROR "ERROR: Truncated device tree! foo!\n");
      return false;
    }
    if (fdt_open_into(old_tree, buffer, new_tree_size) != 0) return false;
  } else {
    if (fdt_create_empty_tree(buffer, new_tree_size) != 0) return false;
    const int root = fdt_path_offset(buffer, "/");
    set_u32(buffer, root, "#address-cells", root_cells);
    set_u32(buffer, root, "#size-cells", root_cells);
  }

  for (int i = fdt_num_mem_rsv(buffer) - 1; i >= 0; i--) fdt_del_mem_rsv(buffer, i);

  int chosen = fdt_subnode_offset(buffer, 0, chosen_name);
  if (chosen < 0) chosen = fdt_add_subnode(buffer, 0, chosen_name);
  if (chosen < 0) return false;

  if (command_line != nullptr && command_line[0] != '\0') {
    const int bootargs_size = static_cast<int>(__builtin_strlen(command_line) + 1);
    if (fdt_setprop(buffer, chosen, "bootargs", command_line, bootargs_size) != 0) return false;
  }
  if (initrd_size != 0) {
    if (set_u64(buffer, chosen, "kevra,initrd-start", initrd_addr) != 0) return false;
    if (set_u64(buffer, chosen, "kevra,initrd-end", initrd_addr + initrd_size) != 0) return false;
  }
  if (set_u64(buffer, chosen, "kevra,uefi-system-table", reinterpret_cast<uintptr_t>(firmware_system_table)) != 0)
    return false;
  if (set_u64(buffer, chosen, mmap_start_name, unwritten_address) != 0) return false;
  if (set_u32(buffer, chosen, mmap_size_name, unwritten_word) != 0) return false;
  if (set_u32(buffer, chosen, mmap_desc_size_name, unwritten_word) != 0) return false;
  if (set_u32(buffer, chosen, mmap_desc_ver_name, unwritten_word) != 0) return false;

  fdt_pack(buffer);
  return true;
}

}  // namespace

uint32_t tree_total_size(const void* tree) { return load_be32(static_cast<const uint8_t*>(tree) + totalsize_at); }

EFI_STATUS build_tree_and_exit_boot(EFI_HANDLE image, uint32_t* tree, uint64_t initrd_addr, uint64_t initrd_size,
                                    const char* command_line, const void* old_tree, uint32_t old_tree_length,
                                    bool* exit_called) {
  EFI_BOOT_SERVICES* services = boot_services();
  *exit_called = false;
  EFI_MEMORY_DESCRIPTOR* virtual_map = nullptr;
  EFI_MEMORY_DESCRIPTOR* final_map = nullptr;
  uint32_t total_size = 0;
  uint32_t entry_size = 0;
  uint32_t entry_version = 0;
  uint32_t exit_key = 0;
  uint32_t capacity = 0;
  memory_map_view view = {&virtual_map, &total_size, &entry_size, &entry_version, &exit_key, &capacity};

  EFI_STATUS status = read_memory_map(view);
  if (status != EFI_SUCCESS) {
    stub_print(STUB_LEVEL_ERROR "ERROR: Unable to retrieve UEFI memory map.\n");
    return status;
  }
  // The final map may come with another descriptor size: its copies are
  // bounded by this buffer's bytes.
  const uint32_t virtual_map_bytes = capacity;

  stub_print(STUB_LEVEL_INFO "Exiting boot services...\n");

  view.descriptors = &final_map;
  if (allocate_pages_below(new_tree_size, tree, tree_address_limit) != EFI_SUCCESS) {
    stub_print(STUB_LEVEL_ERROR "ERROR: Unable to allocate memory for new device tree.\n");
    services->FreePool(virtual_map);
    return EFI_LOAD_ERROR;
  }
  const uint32_t buffer = *tree;

  if (!fill_tree(as_pointer(buffer), initrd_addr, initrd_size, command_line, old_tree, old_tree_length)) {
    stub_print(STUB_LEVEL_ERROR "ERROR: Unable to construct new device tree.\n");
    release_page_span(new_tree_size, buffer);
    services->FreePool(virtual_map);
    return EFI_LOAD_ERROR;
  }

  if (exit_and_set_virtual_map(image, view, virtual_map, virtual_map_bytes, buffer, exit_called) != EFI_SUCCESS) {
    // Once ExitBootServices was called, whatever it answered, the console
    // and the memory services may be gone: the buffers stay where they are.
    if (*exit_called) return EFI_LOAD_ERROR;
    stub_print(STUB_LEVEL_ERROR "ERROR: Exit boot services failed.\n");
    release_page_span(new_tree_size, buffer);
    services->FreePool(virtual_map);
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS final_map_callback(const memory_map_view& view, const exit_hook_context& context) {
  if (!build_virtual_map(*view.descriptors, *view.total_size, *view.entry_size, context.virtual_map,
                         context.virtual_map_count, context.virtual_map_bytes))
    return EFI_LOAD_ERROR;

  void* tree = as_pointer(context.handoff_tree);
  const int chosen = fdt_path_offset(tree, chosen_path);
  if (chosen < 0) return EFI_LOAD_ERROR;

  const be64_value start = be64(reinterpret_cast<uintptr_t>(*view.descriptors));
  const be32_value size = be32(*view.total_size);
  const be32_value desc_size = be32(*view.entry_size);
  const be32_value desc_ver = be32(*view.entry_version);
  if (fdt_setprop_inplace(tree, chosen, mmap_start_name, start.bytes, sizeof(start.bytes)) != 0) return EFI_LOAD_ERROR;
  if (fdt_setprop_inplace(tree, chosen, mmap_size_name, size.bytes, sizeof(size.bytes)) != 0) return EFI_LOAD_ERROR;
  if (fdt_setprop_inplace(tree, chosen, mmap_desc_size_name, desc_size.bytes, sizeof(desc_size.bytes)) != 0)
    return EFI_LOAD_ERROR;
  if (fdt_setprop_inplace(tree, chosen, mmap_desc_ver_name, desc_ver.bytes, sizeof(desc_ver.bytes)) != 0)
    return EFI_LOAD_ERROR;
  return EFI_SUCCESS;
}

void* tree_from_config_table(uint32_t* length) {
  void* tree = find_config_table(EFI_DTB_TABLE_GUID);
  if (tree == nullptr) return nullptr;
  if (check_tree_structure(tree, tree_size_unknown) == tree_sound && fdt_check_header(tree) == 0) {
    *length = tree_total_size(tree);
    return tree;
  }
  stub_print(STUB_LEVEL_ERROR "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
  return nullptr;
}
