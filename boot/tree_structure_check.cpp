// The bounded device-tree check.  See include/boot/tree_structure_check.h.

#include "boot/tree_structure_check.h"

#include "boot/big_endian.h"

namespace {

constexpr uint32_t fdt_magic_word = 0xd00dfeed;
// From version 16 on, node names are relative and property values are not
// realigned to 8 bytes: the layout this walk knows.
constexpr uint32_t first_walkable_version = 16;
constexpr uint32_t struct_size_version = 17;          // the header carries size_dt_struct
constexpr uint32_t last_known_layout = 17;            // a newer last_comp_version may move the fields
constexpr uint32_t header_bytes = 40;                 // version 17's: every field read here
constexpr uint32_t libfdt_offset_limit = 0x7fffffff;  // libfdt keeps offsets in an int

// Header fields, by byte offset.
constexpr uint32_t totalsize_at = 4;
constexpr uint32_t off_dt_struct_at = 8;
constexpr uint32_t off_dt_strings_at = 12;
constexpr uint32_t off_mem_rsvmap_at = 16;
constexpr uint32_t version_at = 20;
constexpr uint32_t last_comp_version_at = 24;
constexpr uint32_t size_dt_strings_at = 32;
constexpr uint32_t size_dt_struct_at = 36;

constexpr uint32_t tag_begin_node = 1;
constexpr uint32_t tag_end_node = 2;
constexpr uint32_t tag_property = 3;
constexpr uint32_t tag_nop = 4;
constexpr uint32_t tag_end = 9;
constexpr uint32_t tag_bytes = 4;
constexpr uint32_t tag_alignment_mask = 3;
constexpr uint32_t property_length_at = 4;  // after the tag: length, then name offset
constexpr uint32_t property_name_at = 8;
constexpr uint32_t property_header_bytes = 12;

constexpr uint32_t reservation_entry_bytes = 16;
constexpr uint32_t reservation_size_at = 8;
constexpr uint32_t reservation_alignment_mask = 7;

struct blob_blocks {
  const uint8_t* structure;
  uint32_t structure_size;
  const uint8_t* strings;
  uint32_t strings_size;
};

bool block_inside(uint32_t offset, uint32_t size, uint32_t total) { return offset <= total && size <= total - offset; }

// The offset of the first NUL in [from, end), or end when there is none.
uint32_t text_end(const uint8_t* bytes, uint32_t from, uint32_t end) {
  while (from < end && bytes[from] != 0) from++;
  return from;
}

// libfdt finds the reservation count by reading entries up to one of size
// zero; without one inside the blob its count turns negative and
// fdt_open_into sizes its moves with it.  The map's bytes with that entry,
// or 0 when there is none.
uint32_t reservation_map_bytes(const uint8_t* blob, uint32_t offset, uint32_t total) {
  for (uint32_t at = offset; total - at >= reservation_entry_bytes; at += reservation_entry_bytes) {
    const uint8_t* size = blob + at + reservation_size_at;
    if ((load_be32(size) | load_be32(size + 4)) == 0) return at + reservation_entry_bytes - offset;
  }
  return 0;
}

// One root node, tags nested and closed, FDT_END after the root, every
// property inside a node with its value inside the block and its name
// inside the strings block.
bool structure_sound(const blob_blocks& b) {
  uint32_t offset = 0;
  uint32_t depth = 0;
  bool root_closed = false;
  for (;;) {
    if (b.structure_size - offset < tag_bytes) return false;  // no FDT_END
    const uint32_t tag = load_be32(b.structure + offset);
    uint64_t end;  // where the tag's bytes end, unaligned
    if (tag == tag_begin_node) {
      if (root_closed) return false;
      // A name without its NUL ends past the block.
      end = uint64_t{text_end(b.structure, offset + tag_bytes, b.structure_size)} + 1;
      depth++;
    } else if (tag == tag_end_node) {
      if (depth == 0) return false;
      depth--;
      root_closed = depth == 0;
      end = uint64_t{offset} + tag_bytes;
    } else if (tag == tag_property) {
      if (depth == 0) return false;
      if (b.structure_size - offset < property_header_bytes) return false;
      const uint32_t name = load_be32(b.structure + offset + property_name_at);
      if (name >= b.strings_size || text_end(b.strings, name, b.strings_size) == b.strings_size) return false;
      end = uint64_t{offset} + property_header_bytes + load_be32(b.structure + offset + property_length_at);
    } else if (tag == tag_nop) {
      end = uint64_t{offset} + tag_bytes;
    } else if (tag == tag_end) {
      return root_closed;
    } else {
      return false;
    }
    // libfdt adds a property's length to an int offset: 0xfffffff4 and its
    // like take the walk back onto the same tag.  Summed in 64 bits every
    // tag moves the walk forward by at least its own 4 bytes, so staying
    // inside the block is the one thing left to require.
    const uint64_t next = (end + tag_alignment_mask) & ~uint64_t{tag_alignment_mask};
    if (next > b.structure_size) return false;
    offset = static_cast<uint32_t>(next);
  }
}

}  // namespace

tree_check_result check_tree_structure(const void* tree, uint32_t available) {
  const auto* blob = static_cast<const uint8_t*>(tree);
  if (blob == nullptr || available < header_bytes) return tree_refused;
  if (load_be32(blob) != fdt_magic_word) return tree_refused;
  const uint32_t version = load_be32(blob + version_at);
  if (version < first_walkable_version || load_be32(blob + last_comp_version_at) > last_known_layout)
    return tree_refused;

  const uint32_t total = load_be32(blob + totalsize_at);
  if (total > libfdt_offset_limit) return tree_refused;
  const uint32_t struct_offset = load_be32(blob + off_dt_struct_at);
  const uint32_t reservations = load_be32(blob + off_mem_rsvmap_at);
  // libfdt reads tags and reservations as whole words, which fault when
  // unaligned with the MMU off.
  if ((struct_offset & tag_alignment_mask) != 0 || (reservations & reservation_alignment_mask) != 0)
    return tree_refused;
  const uint32_t struct_size =
      version >= struct_size_version ? load_be32(blob + size_dt_struct_at) : total - struct_offset;
  const uint32_t strings_offset = load_be32(blob + off_dt_strings_at);
  const uint32_t strings_size = load_be32(blob + size_dt_strings_at);
  // Blocks may overlap each other or the header: libfdt reads them so too,
  // inside the total size.
  if (!block_inside(struct_offset, struct_size, total) || !block_inside(strings_offset, strings_size, total) ||
      !block_inside(reservations, 0, total))
    return tree_refused;

  // Never true for tree_size_unknown: total is below it.
  if (total > available) return tree_truncated;

  // libfdt reads tags and reservations through word loads: from an address
  // off 4 bytes they fault with the MMU off, and before ARMv6 they rotate,
  // so libfdt would walk other values than the ones judged here.
  if ((reinterpret_cast<uintptr_t>(blob) & tag_alignment_mask) != 0) return tree_refused;

  const uint32_t map_bytes = reservation_map_bytes(blob, reservations, total);
  if (map_bytes == 0) return tree_refused;
  // fdt_open_into sizes a reordered copy (header, map and both blocks) in an
  // int: overlapping blocks can add up past it, and the copy then runs far
  // outside both trees.
  if (uint64_t{header_bytes} + map_bytes + struct_size + strings_size > libfdt_offset_limit) return tree_refused;
  const blob_blocks blocks = {blob + struct_offset, struct_size, blob + strings_offset, strings_size};
  return structure_sound(blocks) ? tree_sound : tree_refused;
}
