// RAM base from the boot loader's device tree.  This runs on the start-up
// stack before the image's pointers are fixed up and before BSS is cleared,
// so it touches nothing but the stack and the (read-only) tree.

#include "boot/ram_base.h"

#include <libfdt.h>  // also declares strcmp, the runtime's in the image

#include "boot/big_endian.h"
#include "boot/tree_structure_check.h"

namespace {

constexpr uint32_t default_cell_count = 1;
constexpr uint32_t max_cell_count = 2;
constexpr uint32_t no_start = 0xffffffff;
constexpr uint32_t base_alignment_mask = 0x1fffff;  // 2 MiB
constexpr uint32_t highest_alignable_start = 0xffe00000;
constexpr int cell_bytes = 4;

uint32_t cell(const uint8_t* cells, uint32_t index) { return load_be32(cells + index * cell_bytes); }

bool is_memory_node(const void* tree, int node) {
  const auto* type = static_cast<const char*>(fdt_getprop(tree, node, "device_type", nullptr));
  return type != nullptr && strcmp(type, "memory") == 0;
}

}  // namespace

extern "C" uint32_t root_cell_count(const void* tree, const char* name) {
  const int root = fdt_path_offset(tree, "/");
  if (root < 0) return default_cell_count;
  int length = 0;
  const void* value = fdt_getprop(tree, root, name, &length);
  if (value == nullptr || length < cell_bytes) return default_cell_count;
  return load_be32(value);
}

extern "C" uint32_t choose_ram_base(uint32_t guess, const void* tree) {
  // The loader's tree is walked once, bounded, before libfdt may loop on it.
  if (tree == nullptr || check_tree_structure(tree, tree_size_unknown) != tree_sound) return guess;

  const uint32_t address_cells = root_cell_count(tree, "#address-cells");
  const uint32_t size_cells = root_cell_count(tree, "#size-cells");
  // A count of 0 leaves an entry without a start or a size cell (and with
  // both 0 the walk would not advance): refused like a count above 2.
  if (address_cells == 0 || size_cells == 0 || address_cells > max_cell_count || size_cells > max_cell_count) {
    return guess;
  }
  const uint32_t entry_cells = address_cells + size_cells;

  uint32_t lowest = no_start;
  for (int node = fdt_next_node(tree, -1, nullptr); node >= 0; node = fdt_next_node(tree, node, nullptr)) {
    if (!is_memory_node(tree, node)) continue;
    int length = 0;
    const void* ranges = fdt_getprop(tree, node, "kevra,usable-memory", &length);
    if (ranges == nullptr) ranges = fdt_getprop(tree, node, "reg", &length);
    if (ranges == nullptr || length < 0) continue;

    const auto* cells = static_cast<const uint8_t*>(ranges);
    const uint32_t cell_total = static_cast<uint32_t>(length) / cell_bytes;
    for (uint32_t at = 0; at + entry_cells <= cell_total; at += entry_cells) {
      const uint8_t* entry = cells + at * cell_bytes;
      uint64_t size = cell(entry, address_cells);
      if (size_cells == 2) size = size << 32 | cell(entry, address_cells + 1);
      if (size == 0) continue;
      if (address_cells == 2 && cell(entry, 0) != 0) continue;  // at or above 4 GiB
      const uint32_t start = cell(entry, address_cells - 1);
      if (start <= guess && guess < uint64_t{start} + size) return guess;
      if (start < lowest) lowest = start;
    }
  }

  if (lowest == no_start) return guess;
  // Rounding a start above the last 2 MiB boundary would wrap to 0.
  if (lowest > highest_alignable_start) return guess;
  return ((lowest - 1) | base_alignment_mask) + 1;
}
