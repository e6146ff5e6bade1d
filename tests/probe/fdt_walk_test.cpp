// The probe's tree reader against trees made by libfdt and against
// corruptions of them: it must walk good trees completely and stop inside
// the blob on every bad one.
#include <gtest/gtest.h>
#include <libfdt.h>

#include <cstring>
#include <string>
#include <vector>

#include "fdt_walk.h"

namespace {

using tree_walk::fdt_bad_layout;
using tree_walk::fdt_bad_magic;
using tree_walk::fdt_bad_size;
using tree_walk::fdt_bad_version;
using tree_walk::fdt_blob;
using tree_walk::fdt_cursor;
using tree_walk::fdt_item;
using tree_walk::fdt_list_contains;
using tree_walk::fdt_name_is;
using tree_walk::fdt_next;
using tree_walk::fdt_ok;
using tree_walk::fdt_parse_header;
using tree_walk::fdt_status;

// Builds a small tree with libfdt, walks it with the reader under test and repeats this on damaged
// copies. sample_tree gives the same bytes on each call, cut to the tree's total size, so the end
// of the vector is the end of the blob. walk parses the header, runs the cursor to its end and
// checks the pointers it receives, so a test can call it for those checks alone and ignore the
// result. put_be32 makes the damage, one word at a time.
std::vector<uint8_t> sample_tree() {
  std::vector<uint8_t> buffer(4096);
  void* fdt = buffer.data();
  EXPECT_EQ(fdt_create(fdt, buffer.size()), 0);
  EXPECT_EQ(fdt_finish_reservemap(fdt), 0);
  EXPECT_EQ(fdt_begin_node(fdt, ""), 0);
  EXPECT_EQ(fdt_property_u32(fdt, "#address-cells", 2), 0);
  EXPECT_EQ(fdt_property_u32(fdt, "#size-cells", 2), 0);
  EXPECT_EQ(fdt_begin_node(fdt, "memory@40000000"), 0);
  EXPECT_EQ(fdt_property_string(fdt, "device_type", "memory"), 0);
  // libfdt stores these bytes as given, so the cells must already be big-endian; 0 is the same in
  // either order.
  const uint32_t reg[] = {0, cpu_to_fdt32(0x40000000), 0, cpu_to_fdt32(0x8000000)};
  EXPECT_EQ(fdt_property(fdt, "reg", reg, sizeof reg), 0);
  EXPECT_EQ(fdt_end_node(fdt), 0);
  EXPECT_EQ(fdt_begin_node(fdt, "chosen"), 0);
  EXPECT_EQ(fdt_property_string(fdt, "bootargs", "console=ttyAMA0"), 0);
  EXPECT_EQ(fdt_end_node(fdt), 0);
  EXPECT_EQ(fdt_end_node(fdt), 0);
  EXPECT_EQ(fdt_finish(fdt), 0);
  // Drops the unused rest of the 4096 bytes, so that a read past the tree is also a read past the
  // vector's elements.
  buffer.resize(fdt_totalsize(fdt));
  return buffer;
}

// The defaults describe a refused header: nothing walked, nothing complete.
struct walk_result {
  bool header_ok = false;
  bool complete = false;
  int nodes = 0;
  int properties = 0;
  std::string names;
};

walk_result walk(const std::vector<uint8_t>& bytes) {
  walk_result result;
  fdt_blob blob{};
  if (fdt_parse_header(bytes.data(), bytes.size(), blob) != fdt_ok) return result;
  result.header_ok = true;
  fdt_cursor cursor{};
  fdt_item item{};
  int guard = 0;
  // The guard turns an endless walk into a failure: the loop stops when it reaches 100000, and the
  // check after it then fails.
  while (fdt_next(blob, cursor, item) && ++guard < 100000) {
    // Every pointer handed out lies inside the blob.
    const uint8_t* end = bytes.data() + bytes.size();
    // End-of-node items carry a null name, and only properties carry a value, hence the two tests.
    if (item.name) {
      EXPECT_GE(reinterpret_cast<const uint8_t*>(item.name), bytes.data());
      EXPECT_LE(reinterpret_cast<const uint8_t*>(item.name) + item.name_length, end);
    }
    // The end may equal the blob's end but not pass it.
    if (item.value) { EXPECT_LE(item.value + item.value_length, end); }
    if (item.kind == tree_walk::fdt_begin_node) ++result.nodes;
    if (item.kind == tree_walk::fdt_property) {
      ++result.properties;
      result.names += std::string(item.name, item.name_length) + ";";
    }
  }
  EXPECT_LT(guard, 100000);
  // fdt_next returns false both at the end and on a malformed block; the cursor flags tell them
  // apart.
  result.complete = cursor.done && !cursor.failed;
  return result;
}

// Copies the bytes because the vector's data is not accessed as words. The caller must keep offset
// + 4 within the vector.
void put_be32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  uint32_t be = cpu_to_fdt32(value);
  std::memcpy(bytes.data() + offset, &be, 4);
}

TEST(ProbeFdtWalk, WalksAGoodTreeCompletely) {
  walk_result result = walk(sample_tree());
  ASSERT_TRUE(result.header_ok);
  EXPECT_TRUE(result.complete);
  // The root, the memory node and chosen.
  EXPECT_EQ(result.nodes, 3);
  // Names appear in the order they were written, so this also checks the order of the walk.
  EXPECT_EQ(result.names, "#address-cells;#size-cells;device_type;reg;bootargs;");
}

TEST(ProbeFdtWalk, RefusesBadHeaders) {
  struct header_case {
    const char* what;
    size_t offset;
    uint32_t value;
    fdt_status expected;
  };
  const std::vector<uint8_t> good = sample_tree();
  const uint32_t total = good.size();
  // Each row changes one header word of a good tree, and the expected status is that of the first
  // check it trips. A structure offset of 41 lies past the 40-byte header but is no multiple of 4;
  // one equal to the total leaves no room for the structure's size. The two near-maximum sizes
  // would wrap if offset and size were simply added.
  const header_case cases[] = {
      {"little-endian magic", 0, 0xedfe0dd0, fdt_bad_magic},
      {"total size beyond the bytes", 4, total + 4, fdt_bad_size},
      {"total size below the header", 4, 8, fdt_bad_size},
      {"structure offset beyond the end", 8, total, fdt_bad_layout},
      {"unaligned structure", 8, 41, fdt_bad_layout},
      {"strings beyond the end", 12, 0xfffffff0, fdt_bad_layout},
      {"version 15", 20, 15, fdt_bad_version},
      {"last compatible 18", 24, 18, fdt_bad_version},
      {"strings size wraps", 32, 0xffffffff, fdt_bad_layout},
      {"structure size wraps", 36, 0xfffffffc, fdt_bad_layout},
  };
  for (const header_case& c : cases) {
    // A fresh copy, so that damage from one case does not reach the next.
    std::vector<uint8_t> bytes = good;
    put_be32(bytes, c.offset, c.value);
    fdt_blob blob{};
    EXPECT_EQ(fdt_parse_header(bytes.data(), bytes.size(), blob), c.expected) << c.what;
  }
  fdt_blob blob{};
  // One byte short of a header: refused before the magic is read.
  EXPECT_EQ(fdt_parse_header(good.data(), 39, blob), fdt_bad_size) << "short buffer";
}

// Overwriting any structure-block word with any of these values must leave
// the walk inside the blob and finite (checked by walk()).
TEST(ProbeFdtWalk, SurvivesEveryCorruptedStructureWord) {
  const std::vector<uint8_t> good = sample_tree();
  const uint32_t off_struct = fdt_off_dt_struct(good.data());
  const uint32_t size_struct = fdt_size_dt_struct(good.data());
  // The five token values, then numbers that are harmful as a length or name offset. 0x1000 needs
  // no wrap to be too large: the whole tree, header included, was built in 4096 bytes.
  const uint32_t values[] = {0, 1, 2, 3, 4, 9, 0x7fffffff, 0xfffffffc, 0xffffffff, 0x1000};
  for (uint32_t at = off_struct; at < off_struct + size_struct; at += 4) {
    for (uint32_t value : values) {
      std::vector<uint8_t> bytes = good;
      put_be32(bytes, at, value);
      // The result is ignored on purpose, since a changed word inside a property value can still
      // leave a complete walk.
      walk(bytes);
    }
  }
}

TEST(ProbeFdtWalk, FailsOnUnclosedNodesAndSecondRoots) {
  std::vector<uint8_t> bytes = sample_tree();
  const uint32_t end = fdt_off_dt_struct(bytes.data()) + fdt_size_dt_struct(bytes.data());
  // The last two words are the root's end and the end token, so the end token is now met at depth
  // 1.
  put_be32(bytes, end - 8, 4);  // the root's END_NODE becomes a NOP
  EXPECT_FALSE(walk(bytes).complete);

  bytes = sample_tree();
  // A second root: replace FDT_END by BEGIN_NODE "" (the name is the next word, 0).
  put_be32(bytes, end - 4, 1);
  EXPECT_FALSE(walk(bytes).complete);
}

TEST(ProbeFdtWalk, MatchesNamesAndStringLists) {
  EXPECT_TRUE(fdt_name_is("chosen", 6, "chosen"));
  // The length decides, not the text behind it: only "chose" is compared.
  EXPECT_FALSE(fdt_name_is("chosen", 5, "chosen"));
  EXPECT_FALSE(fdt_name_is("chosen@0", 8, "chosen"));
  // sizeof includes the literal's closing NUL, which terminates the second entry; without it
  // "arm,primecell" would not be found.
  const uint8_t list[] = "arm,pl011\0arm,primecell";
  EXPECT_TRUE(fdt_list_contains(list, sizeof list, "arm,primecell"));
  EXPECT_TRUE(fdt_list_contains(list, sizeof list, "arm,pl011"));
  // A prefix of an entry is not a match.
  EXPECT_FALSE(fdt_list_contains(list, sizeof list, "arm,pl01"));
  const uint8_t unterminated[] = {'a', 'r', 'm'};
  EXPECT_FALSE(fdt_list_contains(unterminated, sizeof unterminated, "arm"));
}

}  // namespace
