// check_tree_structure over crafted blobs: a table of trees, each placed
// against an unreadable page so that a read past the bytes given faults,
// and trees that libfdt itself writes.

#include "boot/tree_structure_check.h"

#include <gtest/gtest.h>
#include <libfdt.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bytes word(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

void pad4(bytes& b) {
  while (b.size() % 4 != 0) b.push_back(0);
}

// Structure-block pieces.
bytes begin_node(const std::string& name) {
  bytes out = word(FDT_BEGIN_NODE);
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(0);
  pad4(out);
  return out;
}
const bytes end_node = word(FDT_END_NODE);
const bytes nop = word(FDT_NOP);
const bytes end = word(FDT_END);
bytes property(uint32_t name, uint32_t length, bytes value = {}) {
  bytes out = word(FDT_PROP) + word(length) + word(name) + value;
  pad4(out);
  return out;
}
bytes cell(uint32_t v) { return word(v); }

// The strings block of most cases, and its name offsets.  Two bytes of
// padding keep the blobs a multiple of 4 long, so that placed against the
// unreadable page they start on 4 bytes.
const std::string strings_block("#address-cells\0reg\0kevra,loop\0", 32);
constexpr uint32_t name_cells = 0;
constexpr uint32_t name_reg = 15;
constexpr uint32_t name_loop = 19;               // the last string
constexpr uint32_t name_loop_end = 29;           // its NUL
constexpr uint32_t looping_length = 0xfffffff4;  // libfdt's tag walk lands on the same property again

// Header fields by byte offset.
constexpr size_t totalsize_at = 4, off_dt_struct_at = 8, off_dt_strings_at = 12, off_mem_rsvmap_at = 16,
                 version_at = 20, last_comp_version_at = 24, size_dt_strings_at = 32, size_dt_struct_at = 36;
constexpr uint32_t header_bytes = 40;

struct layout {
  bytes structure;
  std::string strings = strings_block;
  uint32_t version = 17;
  uint32_t gap_before_map = 0;        // bytes between the header and the reservation map
  uint32_t gap_before_structure = 0;  // bytes between the map and the structure block
  bool map_terminated = true;
};

void store(bytes& blob, size_t at, uint32_t v) {
  const bytes w = word(v);
  std::copy(w.begin(), w.end(), blob.begin() + static_cast<long>(at));
}

// Header, reservation map (one entry of size 1 before the terminator),
// structure block, strings block.  An unterminated map goes last, so that
// nothing but the end of the blob follows its entry.
bytes assemble(const layout& l) {
  bytes blob(header_bytes + l.gap_before_map, 0);
  const bytes entry = word(0) + word(0x48000000) + word(0) + word(1);
  const bytes terminator(16, 0);
  uint32_t map_at = 0;
  if (l.map_terminated) {
    map_at = static_cast<uint32_t>(blob.size());
    blob = blob + entry + terminator;
  }
  blob.resize(blob.size() + l.gap_before_structure, 0);
  const auto struct_at = static_cast<uint32_t>(blob.size());
  blob = blob + l.structure;
  const auto strings_at = static_cast<uint32_t>(blob.size());
  blob.insert(blob.end(), l.strings.begin(), l.strings.end());
  if (!l.map_terminated) {
    while (blob.size() % 8 != 0) blob.push_back(0);
    map_at = static_cast<uint32_t>(blob.size());
    blob = blob + entry;
  }
  store(blob, 0, FDT_MAGIC);
  store(blob, totalsize_at, static_cast<uint32_t>(blob.size()));
  store(blob, off_dt_struct_at, struct_at);
  store(blob, off_dt_strings_at, strings_at);
  store(blob, off_mem_rsvmap_at, map_at);
  store(blob, version_at, l.version);
  store(blob, last_comp_version_at, 16);
  store(blob, size_dt_strings_at, static_cast<uint32_t>(l.strings.size()));
  store(blob, size_dt_struct_at, static_cast<uint32_t>(l.structure.size()));
  return blob;
}

bytes tree_of(const bytes& structure) { return assemble({structure}); }

const bytes root_only = begin_node("") + end_node + end;
const bytes memory_tree = begin_node("") + property(name_cells, 4, cell(1)) + nop + begin_node("chosen") +
                          property(name_loop, 0) + end_node + nop + begin_node("memory@40000000") +
                          property(name_reg, 8, cell(0x40000000) + cell(0x8000000)) + end_node + end_node + nop + end;

std::function<bytes()> patched(bytes blob, size_t at, uint32_t value) {
  return [=] {
    bytes b = blob;
    store(b, at, value);
    return b;
  };
}
std::function<bytes()> fixed(bytes blob) {
  return [=] { return blob; };
}

// The bytes given to the check: all of the blob, all but its last byte, or
// none counted (tree_size_unknown, the whole blob readable).
enum class given { whole, one_short, unknown, header_less_one };

struct check_case {
  const char* name;
  std::function<bytes()> blob;
  tree_check_result expect;
  given available = given::whole;
};

const bytes sound_tree = tree_of(memory_tree);
const uint32_t sound_total = static_cast<uint32_t>(sound_tree.size());

const std::vector<check_case> check_cases = {
    // Sound trees.
    {"root_only", fixed(tree_of(root_only)), tree_sound},
    {"nodes_properties_and_nops", fixed(sound_tree), tree_sound},
    {"size_unknown", fixed(sound_tree), tree_sound, given::unknown},
    {"version_16_without_struct_size",
     [] {
       bytes b = assemble({memory_tree, strings_block, 16});
       store(b, size_dt_struct_at, 0);  // not a field of version 16
       return b;
     },
     tree_sound},
    {"padding_after_the_end_tag", fixed(assemble({memory_tree + bytes(16, 0xee)})), tree_sound},
    // Property lengths that wrap libfdt's walk or leave the block.
    {"looping_property_in_root", fixed(tree_of(begin_node("") + property(name_loop, looping_length) + end_node + end)),
     tree_refused},
    {"looping_property_in_chosen",
     fixed(tree_of(begin_node("") + begin_node("chosen") + property(name_loop, looping_length) + end_node + end_node +
                   end)),
     tree_refused},
    {"property_value_past_block", fixed(tree_of(begin_node("") + property(name_reg, 0x100) + end_node + end)),
     tree_refused},
    {"property_value_over_the_end_tag", fixed(tree_of(begin_node("") + property(name_reg, 8) + end_node + end)),
     tree_refused},
    // With no strings the block ends the blob: the name offset would be read past it.
    {"property_header_cut_by_block_end", fixed(assemble({begin_node("") + word(FDT_PROP) + word(0), ""})),
     tree_refused},
    {"end_tag_past_block", patched(tree_of(root_only), size_dt_struct_at, static_cast<uint32_t>(root_only.size() - 4)),
     tree_refused},
    {"unterminated", fixed(tree_of(begin_node("") + end_node)), tree_refused},
    {"node_name_runs_past_block", fixed(tree_of(word(FDT_BEGIN_NODE) + bytes{'a', 'b', 'c', 'd'})), tree_refused},
    {"unknown_tag", fixed(tree_of(begin_node("") + word(5) + end_node + end)), tree_refused},
    // Nesting and the place of FDT_END.
    {"end_node_with_no_open_node", fixed(tree_of(end_node + begin_node("") + begin_node("a") + end_node + end)),
     tree_refused},
    {"node_left_open", fixed(tree_of(begin_node("") + begin_node("a") + end_node + end)), tree_refused},
    {"property_before_root", fixed(tree_of(property(name_reg, 0) + root_only)), tree_refused},
    {"second_root", fixed(tree_of(begin_node("") + end_node + root_only)), tree_refused},
    {"no_root", fixed(tree_of(end)), tree_refused},
    // Property names.
    {"name_offset_outside_strings", fixed(tree_of(begin_node("") + property(0x1000, 0) + end_node + end)),
     tree_refused},
    // Its NUL is the first byte behind the block.
    {"name_runs_past_strings",
     patched(tree_of(begin_node("") + property(name_loop, 0) + end_node + end), size_dt_strings_at, name_loop_end),
     tree_refused},
    // The header and the blocks it places.
    {"bad_magic", patched(sound_tree, 0, 0xedfe0dd0), tree_refused},
    {"version_15", fixed(assemble({memory_tree, strings_block, 15})), tree_refused},
    {"last_comp_version_18", patched(sound_tree, last_comp_version_at, 18), tree_refused},
    {"totalsize_above_int_max", patched(sound_tree, totalsize_at, 0x80000000), tree_refused, given::unknown},
    {"struct_block_past_totalsize", patched(sound_tree, size_dt_struct_at, sound_total), tree_refused},
    {"strings_block_past_totalsize", patched(sound_tree, size_dt_strings_at, sound_total), tree_refused},
    {"map_past_totalsize", patched(sound_tree, off_mem_rsvmap_at, (sound_total + 8) & ~7u), tree_refused,
     given::unknown},
    {"map_unterminated", fixed(assemble({memory_tree, strings_block, 17, 0, 0, false})), tree_refused},
    {"struct_block_unaligned", fixed(assemble({memory_tree, strings_block, 17, 0, 2})), tree_refused},
    {"map_unaligned", fixed(assemble({memory_tree, strings_block, 17, 4})), tree_refused},
    // One byte behind the tree puts its start off 4 bytes: libfdt's word
    // loads would fault or rotate there.
    {"tree_unaligned", fixed(sound_tree + bytes{0}), tree_refused},
    // Blocks that overlap but each fit: fdt_open_into's int size of their
    // reordered copy wraps, and the copy then moves gigabytes.
    {"blocks_too_large_to_reorder",
     [] {
       bytes b = sound_tree;
       store(b, totalsize_at, 0x7fffff00);
       store(b, size_dt_struct_at, 0x40000000);
       store(b, size_dt_strings_at, 0x40000000);
       return b;
     },
     tree_refused, given::unknown},
    // The bytes available.
    {"fewer_bytes_than_a_header", fixed(sound_tree), tree_refused, given::header_less_one},
    {"one_byte_short", fixed(sound_tree), tree_truncated, given::one_short},
    {"one_byte_short_with_bad_header", patched(sound_tree, size_dt_struct_at, sound_total), tree_refused,
     given::one_short},
};

void PrintTo(const check_case& c, std::ostream* os) { *os << c.name; }

// Count bytes whose end touches an unreadable page.
struct guarded_bytes {
  uint8_t* map;
  size_t map_bytes;
  const uint8_t* start;
};

guarded_bytes place_before_guard(const bytes& blob, size_t count) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t data_pages = (count + page - 1) / page + 1;
  const size_t map_bytes = (data_pages + 1) * page;
  auto* map =
      static_cast<uint8_t*>(mmap(nullptr, map_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  EXPECT_NE(map, MAP_FAILED);
  uint8_t* guard = map + data_pages * page;
  EXPECT_EQ(mprotect(guard, page, PROT_NONE), 0);
  uint8_t* start = guard - count;
  std::copy(blob.begin(), blob.begin() + static_cast<long>(count), start);
  return {map, map_bytes, start};
}

class TreeStructureCheck : public ::testing::TestWithParam<check_case> {};

TEST_P(TreeStructureCheck, Judges) {
  const check_case& c = GetParam();
  const bytes blob = c.blob();
  size_t count = blob.size();
  uint32_t available = static_cast<uint32_t>(blob.size());
  if (c.available == given::one_short) available = static_cast<uint32_t>(--count);
  if (c.available == given::header_less_one) available = static_cast<uint32_t>(count = header_bytes - 1);
  if (c.available == given::unknown) available = tree_size_unknown;
  const guarded_bytes placed = place_before_guard(blob, count);
  // A walk that loops is a failure too, not a stuck suite.
  alarm(10);
  EXPECT_EQ(check_tree_structure(placed.start, available), c.expect);
  alarm(0);
  munmap(placed.map, placed.map_bytes);
}

INSTANTIATE_TEST_SUITE_P(Trees, TreeStructureCheck, ::testing::ValuesIn(check_cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(TreeStructureCheckBlob, NullRefused) { EXPECT_EQ(check_tree_structure(nullptr, tree_size_unknown), tree_refused); }

// What libfdt writes is sound, whichever way it was made.
TEST(TreeStructureCheckBlob, LibfdtTreesSound) {
  alignas(8) uint8_t buffer[4096];
  ASSERT_EQ(fdt_create_empty_tree(buffer, sizeof buffer), 0);
  ASSERT_EQ(fdt_add_mem_rsv(buffer, 0x48000000, 0x1000), 0);
  const int chosen = fdt_add_subnode(buffer, 0, "chosen");
  ASSERT_GE(chosen, 0);
  ASSERT_EQ(fdt_setprop_string(buffer, chosen, "bootargs", "console=ttyAMA0"), 0);
  ASSERT_GE(fdt_add_subnode(buffer, chosen, "deeper"), 0);
  EXPECT_EQ(check_tree_structure(buffer, sizeof buffer), tree_sound) << "open, 4 KiB";
  ASSERT_EQ(fdt_pack(buffer), 0);
  EXPECT_EQ(check_tree_structure(buffer, fdt_totalsize(buffer)), tree_sound) << "packed";

  alignas(8) uint8_t written[1024];
  ASSERT_EQ(fdt_create(written, sizeof written), 0);
  ASSERT_EQ(fdt_finish_reservemap(written), 0);
  ASSERT_EQ(fdt_begin_node(written, ""), 0);
  ASSERT_EQ(fdt_property_u32(written, "#address-cells", 1), 0);
  ASSERT_EQ(fdt_begin_node(written, "memory"), 0);
  ASSERT_EQ(fdt_property_string(written, "device_type", "memory"), 0);
  ASSERT_EQ(fdt_end_node(written), 0);
  ASSERT_EQ(fdt_end_node(written), 0);
  ASSERT_EQ(fdt_finish(written), 0);
  EXPECT_EQ(check_tree_structure(written, fdt_totalsize(written)), tree_sound) << "sequential writes";
}

}  // namespace
