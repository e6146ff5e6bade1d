// Bounded flattened-device-tree reader (see fdt_walk.h).
#include "fdt_walk.h"

namespace tree_walk {

namespace {
// Reads a flattened device tree as a stream of items without copying. fdt_parse_header checks the
// header against the readable bytes and fills a blob with pointers to the structure and strings
// blocks; fdt_next then steps a zeroed cursor through the structure block, one node boundary or
// property per call. The item's pointers lead into the blob, so its bytes must outlive them. The
// cursor holds the whole walking state, and once done or failed is set, further calls return false
// without reading. The name and list helpers compare the text found this way.
constexpr uint32_t token_begin_node = 1;
constexpr uint32_t token_end_node = 2;
constexpr uint32_t token_property = 3;
constexpr uint32_t token_nop = 4;
constexpr uint32_t token_end = 9;
// Version 16 headers have no structure size word, so the size is then worked out from the total.
constexpr uint32_t first_version_with_struct_size = 17;
constexpr uint32_t oldest_version = 16;

// Offsets into the header.
constexpr uint32_t header_total_size = 4;
constexpr uint32_t header_off_struct = 8;
constexpr uint32_t header_off_strings = 12;
constexpr uint32_t header_version = 20;
constexpr uint32_t header_last_compatible = 24;
constexpr uint32_t header_size_strings = 32;
constexpr uint32_t header_size_struct = 36;

// Rounds up to a multiple of 4: 5 gives 8, 8 stays 8. The inputs here stay within a blob limited
// to 4 MiB, so the addition cannot wrap.
uint32_t align4(uint32_t value) { return (value + 3) & ~3u; }

// Whether [offset, offset + length) lies inside [0, size), without overflow.
bool span_fits(uint32_t offset, uint32_t length, uint32_t size) { return offset <= size && length <= size - offset; }

// Length of the NUL-terminated text at bytes[offset], or -1 when no NUL
// lies before `size`.
int32_t bounded_length(const uint8_t* bytes, uint32_t offset, uint32_t size) {
  // An offset at or past size skips the loop and also gives -1.
  for (uint32_t i = offset; i < size; ++i)
    if (bytes[i] == 0) return static_cast<int32_t>(i - offset);
  return -1;
}

bool fail(fdt_cursor& cursor) {
  cursor.failed = true;
  return false;
}
}  // namespace

uint32_t fdt_be32(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

// Checks no bounds: 4 * count bytes must be readable. Cells 1 and 0x40000000 give 0x140000000; no
// cells give 0, and with more than two only the last two remain.
uint64_t fdt_cells(const uint8_t* bytes, uint32_t count) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < count; ++i) value = (value << 32) | fdt_be32(bytes + 4 * i);
  return value;
}

fdt_status fdt_parse_header(const uint8_t* base, uint32_t available, fdt_blob& blob) {
  // Must come first, since the reads below reach up to byte 40.
  if (available < fdt_header_size) return fdt_bad_size;
  if (fdt_be32(base) != fdt_magic) return fdt_bad_magic;
  uint32_t total = fdt_be32(base + header_total_size);
  if (total < fdt_header_size || total > available || total > fdt_size_limit) return fdt_bad_size;
  uint32_t version = fdt_be32(base + header_version);
  uint32_t last_compatible = fdt_be32(base + header_last_compatible);
  if (version < oldest_version || last_compatible > first_version_with_struct_size) return fdt_bad_version;
  uint32_t off_struct = fdt_be32(base + header_off_struct);
  uint32_t off_strings = fdt_be32(base + header_off_strings);
  uint32_t size_strings = fdt_be32(base + header_size_strings);
  // An offset past the total gives size 0 here instead of wrapping, and the layout check below
  // then refuses it.
  uint32_t size_struct = version >= first_version_with_struct_size ? fdt_be32(base + header_size_struct)
                                                                   : (off_struct <= total ? total - off_struct : 0);
  if (off_struct < fdt_header_size || (off_struct & 3) != 0 || !span_fits(off_struct, size_struct, total) ||
      !span_fits(off_strings, size_strings, total))
    return fdt_bad_layout;
  // The blob is filled only after the checks have passed; on an error the caller's copy is
  // unchanged.
  blob.base = base;
  blob.total_size = total;
  blob.version = version;
  blob.structure = base + off_struct;
  // Rounded down to whole words. An item that ends inside the block then still ends inside it
  // after align4, so the cursor offset does not pass structure_size.
  blob.structure_size = size_struct & ~3u;
  blob.strings = base + off_strings;
  blob.strings_size = size_strings;
  return fdt_ok;
}

bool fdt_next(const fdt_blob& blob, fdt_cursor& cursor, fdt_item& item) {
  const uint8_t* s = blob.structure;
  const uint32_t size = blob.structure_size;
  // Every token advances the offset by at least 4 bytes, so the loop ends.
  while (!cursor.done && !cursor.failed) {
    // Running out of words before the end token counts as malformed, not as a normal end.
    if (!span_fits(cursor.offset, 4, size)) return fail(cursor);
    uint32_t token = fdt_be32(s + cursor.offset);
    uint32_t at = cursor.offset + 4;
    switch (token) {
      case token_begin_node: {
        int32_t length = bounded_length(s, at, size);
        // The name needs its NUL inside the block. With 32 nodes open, another one is refused.
        if (length < 0 || cursor.depth >= fdt_depth_limit) return fail(cursor);
        if (cursor.depth == 0) {
          if (cursor.root_seen) return fail(cursor);  // a second root
          cursor.root_seen = true;
        }
        item.kind = fdt_begin_node;
        item.name = reinterpret_cast<const char*>(s + at);
        item.name_length = static_cast<uint32_t>(length);
        item.value = nullptr;
        item.value_length = 0;
        // The item gets the depth before the increment: the root reports 0 and leaves the cursor
        // at 1.
        item.depth = cursor.depth++;
        // Skips name, NUL and padding: "chosen" takes 7 bytes, padded to 8, and an empty name
        // takes 4.
        cursor.offset = align4(at + static_cast<uint32_t>(length) + 1);
        return true;
      }
      case token_end_node:
        if (cursor.depth == 0) return fail(cursor);
        item.kind = fdt_end_node;
        item.name = nullptr;
        item.name_length = 0;
        item.value = nullptr;
        item.value_length = 0;
        // Decremented first, so the end of a node reports the same depth as its beginning.
        item.depth = --cursor.depth;
        cursor.offset = at;
        return true;
      case token_property: {
        // A property needs an open node, and its two words, length and name offset, must fit
        // before they are read.
        if (cursor.depth == 0 || !span_fits(at, 8, size)) return fail(cursor);
        uint32_t length = fdt_be32(s + at);
        uint32_t name_offset = fdt_be32(s + at + 4);
        if (!span_fits(at + 8, length, size) || name_offset >= blob.strings_size) return fail(cursor);
        int32_t name_length = bounded_length(blob.strings, name_offset, blob.strings_size);
        if (name_length < 0) return fail(cursor);
        item.kind = fdt_property;
        item.name = reinterpret_cast<const char*>(blob.strings + name_offset);
        item.name_length = static_cast<uint32_t>(name_length);
        item.value = s + at + 8;
        item.value_length = length;
        // The cursor depth is already one past the open node, so this gives the depth of the node
        // that owns the property.
        item.depth = cursor.depth - 1;
        cursor.offset = align4(at + 8 + length);
        return true;
      }
      case token_nop:
        cursor.offset = at;
        break;
      case token_end:
        // The end token is accepted only when the nodes opened so far have been closed.
        if (cursor.depth != 0) return fail(cursor);
        cursor.done = true;
        return false;
      default:
        return fail(cursor);
    }
  }
  return false;
}

bool fdt_name_is(const char* name, uint32_t length, const char* wanted) {
  uint32_t i = 0;
  // The name needs no NUL of its own. Testing wanted for 0 keeps the loop from reading past it
  // when the name is longer; the final test rejects a name that is only a prefix of wanted.
  for (; i < length; ++i)
    if (wanted[i] == 0 || wanted[i] != name[i]) return false;
  return wanted[i] == 0;
}

bool fdt_list_contains(const uint8_t* value, uint32_t length, const char* wanted) {
  uint32_t start = 0;
  for (uint32_t i = 0; i < length; ++i) {
    // An entry is compared only once its NUL is found, so an unterminated tail does not match.
    if (value[i] != 0) continue;
    if (fdt_name_is(reinterpret_cast<const char*>(value + start), i - start, wanted)) return true;
    start = i + 1;
  }
  return false;
}

}  // namespace tree_walk
