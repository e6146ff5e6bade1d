// choose_ram_base and root_cell_count with the real libfdt over trees built
// in the test.

#include <gtest/gtest.h>

#include <libfdt.h>
#include <stdint.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "boot/ram_base.h"

namespace {

using bytes = std::vector<uint8_t>;

// Writes each value most significant byte first, the order device tree cells use, so
// cells({0x40000000}) gives the bytes 40 00 00 00 whatever the host's byte order.
bytes cells(std::initializer_list<uint32_t> values) {
  bytes out;
  for (uint32_t v : values) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
  }
  return out;
}

// The terminating NUL is kept because it counts in the length of a string property: "memory"
// becomes 7 bytes, and build_tree takes the property length from the vector's size.
bytes text(const char* value) {
  const std::string s(value);
  bytes out(s.begin(), s.end());
  out.push_back(0);
  return out;
}

bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr uint32_t MiB = 0x100000;
constexpr uint32_t G = 0x40000000;  // the guess of most cases: a 128 MiB boundary

// One node to add. The parent is a full path that must already exist when the node's turn comes,
// so /soc is listed before /soc/dram@0. An optional without a value leaves the property out, while
// an empty byte vector writes a property of length 0.
struct node_spec {
  const char* parent;
  const char* name;
  std::optional<bytes> device_type;
  std::optional<bytes> usable;
  std::optional<bytes> reg;
};

// A root's cell counts and its nodes, with the base that choose_ram_base must return for the
// guess. The counts are raw bytes too, so a case can give them a wrong length.
struct tree_case {
  const char* name;
  std::optional<bytes> address_cells;
  std::optional<bytes> size_cells;
  std::vector<node_spec> nodes;
  uint32_t guess;
  uint32_t expect;
};

// These constants have to stand above tree_cases: namespace-scope objects that need run-time
// initialisation are set up in order of definition within a file, and the table copies from them.
const std::optional<bytes> none;
const bytes one = cells({1});
const bytes two = cells({2});
const bytes memory = text("memory");

// The usual memory node: a child of the root with device_type "memory" and only a reg property.
// The caller lays out reg to suit the case's cell counts, for instance cells({0, G + MiB, 0, MiB})
// when both counts are 2.
node_spec mem(const char* name, const bytes& reg) { return {"/", name, memory, none, reg}; }

// A range that holds the guess keeps it; otherwise the lowest usable start, rounded up to 2 MiB,
// is expected. So a start at G + 5 MiB gives G + 6 MiB. A range's end is exclusive: 0x38000000
// plus 128 MiB ends at 0x40000000 and does not hold that guess, so the base drops to 0x38000000.
// Rounding 0xffe00001 up would pass 2^32, and there the guess stays.
const std::vector<tree_case> tree_cases = {
    {"range_starting_at_guess", one, one, {mem("memory@40000000", cells({G, 512 * MiB}))}, G, G},
    {"range_above_guess_rounds_up", one, one, {mem("memory@40100000", cells({G + MiB, 16 * MiB}))}, G, G + 2 * MiB},
    {"range_ending_at_guess_does_not_hold_it",
     one,
     one,
     {mem("memory@38000000", cells({G - 128 * MiB, 128 * MiB})),
      mem("memory@48000000", cells({G + 128 * MiB, 128 * MiB}))},
     G,
     G - 128 * MiB},
    {"short_usable_memory_hides_reg",
     one,
     one,
     {{"/", "memory@0", memory, cells({G + MiB}), cells({G + MiB, 16 * MiB})}},
     G,
     G},
    {"usable_memory_read_before_reg",
     one,
     one,
     {{"/", "memory@0", memory, cells({G + MiB, 16 * MiB}), cells({G, 512 * MiB})}},
     G,
     G + 2 * MiB},
    {"range_at_4gib_ignored", two, two, {mem("memory@100000000", cells({1, 0, 0, 0x10000000}))}, G, G},
    {"two_cell_range_below_4gib", two, two, {mem("memory@40100000", cells({0, G + MiB, 0, MiB}))}, G, G + 2 * MiB},
    {"size_of_4gib_holds_every_guess", one, two, {mem("memory@0", cells({0, 1, 0}))}, G, G},
    // The high size cell alone makes the second range hold the guess; read
    // as 0 the range would be skipped and the first one would move the base.
    {"high_size_cell_counts",
     one,
     two,
     {mem("memory@1000000", cells({0x1000000, 0, MiB})), mem("memory@10000000", cells({0x10000000, 1, 0}))},
     G,
     G},
    {"range_end_computed_past_32_bits",
     one,
     one,
     {mem("memory@f0000000", cells({0xf0000000, 0x10000000}))},
     0xf8000000,
     0xf8000000},
    {"short_address_cells_counts_as_one",
     bytes{0, 0, 2},
     one,
     {mem("memory@0", cells({G + MiB, MiB}))},
     G,
     G + 2 * MiB},
    {"missing_cell_counts_are_one", none, none, {mem("memory@0", cells({G + MiB, MiB}))}, G, G + 2 * MiB},
    {"size_cells_3_refused", one, cells({3}), {mem("memory@0", cells({G + MiB, 0, 0, MiB}))}, G, G},
    {"address_cells_3_refused", cells({3}), one, {mem("memory@0", cells({0, 0, G + MiB, MiB}))}, G, G},
    {"address_cells_0_refused", cells({0}), one, {mem("memory@0", cells({G + MiB, MiB}))}, G, G},
    {"size_cells_0_refused", one, cells({0}), {mem("memory@0", cells({G + MiB, MiB}))}, G, G},
    {"device_type_decides_not_the_name",
     one,
     one,
     {{"/", "ram@40100000", memory, none, cells({G + MiB, MiB})},
      {"/", "memory@10000000", none, none, cells({0x10000000, MiB})}},
     G,
     G + 2 * MiB},
    {"other_device_types_are_not_memory",
     one,
     one,
     {{"/", "a", text("memoryx"), none, cells({G + MiB, MiB})},
      {"/", "b", text("memor"), none, cells({G + MiB, MiB})},
      {"/", "c", text("Memory"), none, cells({G + MiB, MiB})}},
     G,
     G},
    {"memory_node_at_any_depth",
     one,
     one,
     {{"/", "soc", none, none, none}, {"/soc", "dram@0", memory, none, cells({G + 4 * MiB, MiB})}},
     G,
     G + 4 * MiB},
    {"trailing_bytes_ignored", one, one, {mem("memory@0", cells({G + 3 * MiB, MiB}) + bytes{0, 0, 0})}, G, G + 4 * MiB},
    {"partial_entry_ignored", one, one, {mem("memory@0", cells({G + 5 * MiB, MiB, G}))}, G, G + 6 * MiB},
    {"zero_size_entry_skipped", one, one, {mem("memory@0", cells({G, 0, G + 4 * MiB, MiB}))}, G, G + 4 * MiB},
    {"value_shorter_than_an_entry_skipped", one, one, {mem("memory@0", cells({G + MiB}))}, G, G},
    {"node_without_ranges_skipped", one, one, {{"/", "memory@0", memory, none, none}}, G, G},
    {"lowest_start_over_nodes_and_entries",
     one,
     one,
     {mem("memory@a", cells({G + 64 * MiB, MiB, G + 8 * MiB, MiB})), mem("memory@b", cells({G + 32 * MiB, MiB}))},
     G,
     G + 8 * MiB},
    {"hit_after_lower_ranges_keeps_guess",
     one,
     one,
     {mem("memory@10000000", cells({0x10000000, MiB})), mem("memory@40000000", cells({G, 16 * MiB}))},
     G,
     G},
    {"start_zero_stays_zero", one, one, {mem("memory@0", cells({0, 16 * MiB}))}, G, 0},
    {"start_on_last_2mib_boundary", one, one, {mem("memory@ffe00000", cells({0xffe00000, MiB}))}, G, 0xffe00000},
    {"start_above_last_2mib_boundary_keeps_guess", one, one, {mem("memory@ffe00001", cells({0xffe00001, MiB}))}, G, G},
    {"start_at_all_ones_counts_as_none", one, one, {mem("memory@ffffffff", cells({0xffffffff, 1}))}, G, G},
    {"no_memory_node", one, one, {{"/", "cpus", none, none, none}}, G, G},
    {"root_only", one, one, {}, G, G},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a dump
// of the object's bytes.
void PrintTo(const tree_case& c, std::ostream* os) { *os << c.name; }

// Working space for libfdt, which can add nodes and properties only while the blob has free room;
// build_tree trims the rest off at the end.
constexpr int tree_buffer_bytes = 4096;

// Builds the blob in file order: root cell counts, then each node with its properties. The checks
// are EXPECT and not ASSERT because a fatal GoogleTest assertion can only be used in a function
// returning void.
bytes build_tree(const tree_case& c) {
  bytes tree(tree_buffer_bytes);
  void* t = tree.data();
  EXPECT_EQ(fdt_create_empty_tree(t, tree_buffer_bytes), 0);
  auto set = [&](int node, const char* name, const std::optional<bytes>& value) {
    if (value) { EXPECT_EQ(fdt_setprop(t, node, name, value->data(), static_cast<int>(value->size())), 0) << name; }
  };
  set(0, "#address-cells", c.address_cells);
  set(0, "#size-cells", c.size_cells);
  // Every insertion shifts what lies behind it, so the parent is looked up by path again for each
  // node. The new node's own offset stays good while its properties are set, since they go in
  // behind its start.
  for (const node_spec& n : c.nodes) {
    const int parent = fdt_path_offset(t, n.parent);
    EXPECT_GE(parent, 0) << n.parent;
    const int node = fdt_add_subnode(t, parent, n.name);
    EXPECT_GE(node, 0) << n.name;
    set(node, "device_type", n.device_type);
    set(node, "kevra,usable-memory", n.usable);
    set(node, "reg", n.reg);
  }
  // Packing lowers totalsize to the bytes in use, so the resize below makes the vector end exactly
  // where the tree ends.
  EXPECT_EQ(fdt_pack(t), 0);
  tree.resize(fdt_totalsize(t));
  return tree;
}

class BootRamBase : public ::testing::TestWithParam<tree_case> {};

TEST_P(BootRamBase, ChoosesBase) {
  const tree_case& c = GetParam();
  const bytes tree = build_tree(c);
  // The call gets a copy, which leaves the first vector as the reference for the byte comparison.
  bytes seen = tree;
  EXPECT_EQ(choose_ram_base(c.guess, seen.data()), c.expect);
  EXPECT_EQ(seen, tree) << "the tree is never written";
}

INSTANTIATE_TEST_SUITE_P(Trees, BootRamBase, ::testing::ValuesIn(tree_cases),
                         [](const auto& test) { return std::string(test.param.name); });

// A tree that would move the base, to show that a refusal keeps the guess.
bytes movable_tree() { return build_tree({"movable", one, one, {mem("memory@0", cells({G + MiB, MiB}))}, G, 0}); }

// The control for the refusal tests that start from this tree: its range begins at 0x40100000,
// above the guess, and the base moves to 0x40200000. If it did not move, getting G back elsewhere
// would prove nothing.
TEST(BootRamBaseBlob, UsableTreeMovesTheBase) {
  bytes tree = movable_tree();
  EXPECT_EQ(choose_ram_base(G, tree.data()), G + 2 * MiB);
}

TEST(BootRamBaseBlob, NullTreeKeepsGuess) { EXPECT_EQ(choose_ram_base(G, nullptr), G); }

// Turns the leading bytes d0 0d fe ed into ed fe 0d d0 and leaves everything behind them intact,
// so the magic alone can cause the refusal.
TEST(BootRamBaseBlob, LittleEndianMagicRefused) {
  bytes tree = movable_tree();
  std::swap(tree[0], tree[3]);
  std::swap(tree[1], tree[2]);
  EXPECT_EQ(choose_ram_base(G, tree.data()), G);
}

TEST(BootRamBaseBlob, DamagedHeaderBehindTheMagicKeepsGuess) {
  bytes tree = movable_tree();
  const bytes bad_version = cells({0xff});
  std::copy(bad_version.begin(), bad_version.end(), tree.begin() + 24);  // last_comp_version: too new
  EXPECT_EQ(choose_ram_base(G, tree.data()), G);
}

// The 60 bytes behind the magic begin 05 4e 97 e0, which read as totalsize claim about 89 million
// bytes where the vector has 64. Believing that header would lead reads far outside the buffer.
TEST(BootRamBaseBlob, GarbageBehindTheMagicKeepsGuess) {
  bytes junk = cells({0xd00dfeed});
  for (uint32_t i = 0; i < 60; ++i) junk.push_back(static_cast<uint8_t>(i * 73 + 5));
  EXPECT_EQ(choose_ram_base(G, junk.data()), G);
}

TEST(BootRamBaseBlob, UnalignedTreeRead) {
  const bytes tree = movable_tree();
  // The vector's storage starts on a word boundary, so a copy placed one byte in is sure to be off
  // 4 bytes. The tree itself is intact and would move the base if it were accepted.
  bytes shifted(tree.size() + 3);
  std::copy(tree.begin(), tree.end(), shifted.begin() + 1);
  // libfdt reads its tags as words, which fault or rotate off 4 bytes: the
  // tree is refused before libfdt sees it.
  EXPECT_EQ(choose_ram_base(G, shifted.data() + 1), G);
}

// libfdt 1.6.1 walks back onto a property of this length forever, and its
// header checks accept the tree.
constexpr uint32_t looping_length = 0xfffffff4;

// The movable tree with such a property in the node at path.
bytes with_looping_property(const char* path) {
  bytes tree = movable_tree();
  // movable_tree returns a packed blob without spare room; fdt_open_into raises totalsize to the
  // enlarged buffer so that the edits below fit.
  tree.resize(tree.size() + 256);
  void* t = tree.data();
  EXPECT_EQ(fdt_open_into(t, t, static_cast<int>(tree.size())), 0);
  int node = fdt_path_offset(t, path);
  // The movable tree has no /chosen, so it is made here. Skipping the slash yields the node name,
  // which works only for direct children of the root.
  if (node < 0) node = fdt_add_subnode(t, 0, path + 1);
  EXPECT_GE(node, 0) << path;
  // The property goes in with length 0 so that libfdt edits and packs a well-formed tree; the bad
  // length is written only once libfdt has finished changing it.
  EXPECT_EQ(fdt_setprop(t, node, "kevra,loop", nullptr, 0), 0);
  EXPECT_EQ(fdt_pack(t), 0);
  const auto* value = static_cast<const uint8_t*>(fdt_getprop(t, fdt_path_offset(t, path), "kevra,loop", nullptr));
  EXPECT_NE(value, nullptr);
  // The walk adds the 12-byte property header and the length to the current offset. With
  // 0xfffffff4, which is -12 in 32 bits, the sum wraps back to the same offset.
  const bytes length = cells({looping_length});
  std::copy(length.begin(), length.end(), tree.begin() + (value - tree.data()) - 8);  // tag, length, name offset
  EXPECT_EQ(fdt_check_header(t), 0);
  return tree;
}

TEST(BootRamBaseBlob, LoopingPropertyKeepsGuess) {
  // Covers a property in the root, in a node that comes without ranges and in the memory node
  // itself.
  for (const char* path : {"/", "/chosen", "/memory@0"}) {
    bytes tree = with_looping_property(path);
    alarm(10);  // a loop fails the test instead of stalling the suite
    EXPECT_EQ(choose_ram_base(G, tree.data()), G) << path;
    // Cancels the pending signal, which would otherwise end the process during a later test.
    alarm(0);
  }
}

// A value shorter than 4 bytes counts as 1, so {0, 0, 2} is not read as 2, and of a longer value
// only the first cell is used. The count comes back without a range check: 0 and 0x80000000 are
// returned as they are, and it is choose_ram_base that keeps its guess for counts such as 0 or 3.
struct cell_count_case {
  const char* name;
  std::optional<bytes> value;
  uint32_t expect;
};

const std::vector<cell_count_case> cell_count_cases = {
    {"missing", none, 1},
    {"empty", bytes{}, 1},
    {"three_bytes", bytes{0, 0, 2}, 1},
    {"one_cell", cells({2}), 2},
    {"zero", cells({0}), 0},
    {"large", cells({0x80000000}), 0x80000000},
    {"first_of_two_cells", cells({3, 1}), 3},
};

void PrintTo(const cell_count_case& c, std::ostream* os) { *os << c.name; }

class BootRamBaseCellCount : public ::testing::TestWithParam<cell_count_case> {};

TEST_P(BootRamBaseCellCount, ReadsRootProperty) {
  const cell_count_case& c = GetParam();
  // Only the address cell count matters here; the guess and expected base of the case are fillers
  // that build_tree does not read.
  bytes tree = build_tree({"cells", c.value, none, {}, 0, 0});
  EXPECT_EQ(root_cell_count(tree.data(), "#address-cells"), c.expect);
}

INSTANTIATE_TEST_SUITE_P(Values, BootRamBaseCellCount, ::testing::ValuesIn(cell_count_cases),
                         [](const auto& test) { return std::string(test.param.name); });

// Zero bytes carry no magic, so the property cannot be looked up and the result is the same 1 as
// for a missing property.
TEST(BootRamBaseCellCountBlob, UnreadableTreeGivesOne) {
  bytes junk(64, 0);
  EXPECT_EQ(root_cell_count(junk.data(), "#address-cells"), 1u);
}

}  // namespace
