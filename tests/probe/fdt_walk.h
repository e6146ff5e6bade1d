// A bounded reader of flattened device trees.  It trusts nothing in the
// blob: every offset and length is checked against the header's sizes,
// which are themselves checked against the bytes the caller knows it may
// read.  No libfdt: the probe must not share code with what it checks.
#pragma once

#include <stdint.h>

#pragma GCC visibility push(hidden)

// A namespace of its own: the unit tests also include libfdt.h.
namespace tree_walk {

constexpr uint32_t fdt_magic = 0xd00dfeed;
constexpr uint32_t fdt_header_size = 40;
constexpr uint32_t fdt_size_limit = 4u << 20;  // larger blobs are refused
constexpr uint32_t fdt_depth_limit = 32;

enum fdt_status : uint32_t {
  fdt_ok,
  fdt_bad_magic,
  fdt_bad_size,
  fdt_bad_version,
  fdt_bad_layout,
};

struct fdt_blob {
  const uint8_t* base;
  uint32_t total_size;
  uint32_t version;
  const uint8_t* structure;
  uint32_t structure_size;
  const uint8_t* strings;
  uint32_t strings_size;
};

enum fdt_item_kind : uint32_t { fdt_begin_node, fdt_end_node, fdt_property };

struct fdt_item {
  fdt_item_kind kind;
  const char* name;  // node name (may be empty for the root) or property name
  uint32_t name_length;
  const uint8_t* value;  // property value
  uint32_t value_length;
  uint32_t depth;  // the root node and its properties have depth 0
};

struct fdt_cursor {
  uint32_t offset;
  uint32_t depth;
  bool root_seen;
  bool done;    // FDT_END reached with every node closed
  bool failed;  // malformed structure block
};

uint32_t fdt_be32(const uint8_t* bytes);

// `count` big-endian cells as one number, the first cell most significant.
uint64_t fdt_cells(const uint8_t* bytes, uint32_t count);

// Checks the header of a blob of which `available` bytes may be read.
fdt_status fdt_parse_header(const uint8_t* base, uint32_t available, fdt_blob& blob);

// The next node boundary or property; false at the end or on a malformed
// block (cursor.failed tells which).  Start with a zeroed cursor.
bool fdt_next(const fdt_blob& blob, fdt_cursor& cursor, fdt_item& item);

// Whether a NUL-separated string list (e.g. "compatible") holds `wanted`.
bool fdt_list_contains(const uint8_t* value, uint32_t length, const char* wanted);

// Whether [name, name + length) equals the NUL-terminated `wanted`.
bool fdt_name_is(const char* name, uint32_t length, const char* wanted);

}  // namespace tree_walk

#pragma GCC visibility pop
