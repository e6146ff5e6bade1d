// The distribution's libfdt (ARMv5TE) against the same archive rewritten to
// ARMv4 code (every routine prefixed v4_): both walk the same trees through
// the calls the image makes and the routines the rewrite changed, and the
// transcripts (results, values, written trees) must be the same.
#include <gtest/gtest.h>
#include <libfdt.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#define V4(ret, name, params) extern "C" ret v4_##name params;
V4(int, fdt_check_header, (const void*))
V4(int, fdt_path_offset, (const void*, const char*))
V4(const void*, fdt_getprop, (const void*, int, const char*, int*))
V4(int, fdt_next_node, (const void*, int, int*))
V4(int, fdt_subnode_offset, (const void*, int, const char*))
V4(int, fdt_node_check_compatible, (const void*, int, const char*))
V4(int, fdt_node_offset_by_compatible, (const void*, int, const char*))
V4(int, fdt_num_mem_rsv, (const void*))
V4(int, fdt_get_mem_rsv, (const void*, int, uint64_t*, uint64_t*))
V4(int, fdt_open_into, (const void*, void*, int))
V4(int, fdt_add_mem_rsv, (void*, uint64_t, uint64_t))
V4(int, fdt_del_mem_rsv, (void*, int))
V4(int, fdt_add_subnode, (void*, int, const char*))
V4(int, fdt_setprop, (void*, int, const char*, const void*, int))
V4(int, fdt_setprop_inplace, (void*, int, const char*, const void*, int))
V4(int, fdt_pack, (void*))
V4(int, fdt_create_empty_tree, (void*, int))
V4(int, fdt_create, (void*, int))
V4(int, fdt_finish_reservemap, (void*))
V4(int, fdt_begin_node, (void*, const char*))
V4(int, fdt_property, (void*, const char*, const void*, int))
V4(int, fdt_end_node, (void*))
V4(int, fdt_finish, (void*))
V4(const char*, fdt_strerror, (int))

namespace {

struct library {
  int (*check_header)(const void*);
  int (*path_offset)(const void*, const char*);
  const void* (*getprop)(const void*, int, const char*, int*);
  int (*next_node)(const void*, int, int*);
  int (*subnode_offset)(const void*, int, const char*);
  int (*node_check_compatible)(const void*, int, const char*);
  int (*node_offset_by_compatible)(const void*, int, const char*);
  int (*num_mem_rsv)(const void*);
  int (*get_mem_rsv)(const void*, int, uint64_t*, uint64_t*);
  int (*open_into)(const void*, void*, int);
  int (*add_mem_rsv)(void*, uint64_t, uint64_t);
  int (*del_mem_rsv)(void*, int);
  int (*add_subnode)(void*, int, const char*);
  int (*setprop)(void*, int, const char*, const void*, int);
  int (*setprop_inplace)(void*, int, const char*, const void*, int);
  int (*pack)(void*);
  int (*create_empty_tree)(void*, int);
  int (*create)(void*, int);
  int (*finish_reservemap)(void*);
  int (*begin_node)(void*, const char*);
  int (*property)(void*, const char*, const void*, int);
  int (*end_node)(void*);
  int (*finish)(void*);
  const char* (*strerror)(int);
};

#define BOTH_NAMES(prefix)                                                                                           \
  {                                                                                                                  \
    prefix##fdt_check_header, prefix##fdt_path_offset, prefix##fdt_getprop, prefix##fdt_next_node,                   \
        prefix##fdt_subnode_offset, prefix##fdt_node_check_compatible, prefix##fdt_node_offset_by_compatible,        \
        prefix##fdt_num_mem_rsv, prefix##fdt_get_mem_rsv, prefix##fdt_open_into, prefix##fdt_add_mem_rsv,            \
        prefix##fdt_del_mem_rsv, prefix##fdt_add_subnode, prefix##fdt_setprop, prefix##fdt_setprop_inplace,          \
        prefix##fdt_pack, prefix##fdt_create_empty_tree, prefix##fdt_create, prefix##fdt_finish_reservemap,          \
        prefix##fdt_begin_node, prefix##fdt_property, prefix##fdt_end_node, prefix##fdt_finish, prefix##fdt_strerror \
  }
const library original = BOTH_NAMES();
const library rewritten = BOTH_NAMES(v4_);

constexpr int tree_room = 4096;
constexpr uint64_t reserved_address = 0x123456789abcdef0ull;  // both halves differ: strd stores a pair
constexpr uint64_t reserved_size = 0x0000000100002000ull;
constexpr int highest_error = 20;

struct transcript {
  std::string text;
  void add(const char* what, long long value) { text += std::string(what) + "=" + std::to_string(value) + "\n"; }
  void add_bytes(const char* what, const void* at, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < length; ++i) {
      const uint8_t b = static_cast<const uint8_t*>(at)[i];
      hex += digits[b >> 4];
      hex += digits[b & 15];
    }
    text += std::string(what) + "=" + hex + "\n";
  }
};

// A board tree made with the original library: compatible lists, memory,
// a reservation, a node found by its compatible string.
std::vector<uint8_t> board_tree() {
  std::vector<uint8_t> t(tree_room);
  const uint32_t cells = cpu_to_fdt32(1);
  const uint32_t reg[] = {cpu_to_fdt32(0x40000000), cpu_to_fdt32(0x8000000)};
  fdt_create(t.data(), tree_room);
  fdt_add_reservemap_entry(t.data(), 0x48000000, 0x10000);
  fdt_finish_reservemap(t.data());
  fdt_begin_node(t.data(), "");
  fdt_property(t.data(), "#address-cells", &cells, sizeof cells);
  fdt_property(t.data(), "#size-cells", &cells, sizeof cells);
  fdt_property(t.data(), "compatible", "acme,board\0acme,generic", 24);
  fdt_begin_node(t.data(), "chosen");
  fdt_property(t.data(), "bootargs", "console=ttyS0", 14);
  fdt_end_node(t.data());
  fdt_begin_node(t.data(), "memory@40000000");
  fdt_property(t.data(), "device_type", "memory", 7);
  fdt_property(t.data(), "reg", reg, sizeof reg);
  fdt_end_node(t.data());
  fdt_begin_node(t.data(), "serial@1000");
  fdt_property(t.data(), "compatible", "acme,uart", 10);
  fdt_end_node(t.data());
  fdt_end_node(t.data());
  fdt_finish(t.data());
  t.resize(fdt_totalsize(t.data()));
  return t;
}

// The calls of the boot core and the EFI stub, and every routine the
// rewrite changed, on one tree that starts at `tree`.
std::string exercise(const library& lib, const uint8_t* tree) {
  transcript out;
  out.add("check_header", lib.check_header(tree));
  for (const char* path : {"/", "/chosen", "/memory@40000000", "/missing"}) out.add(path, lib.path_offset(tree, path));
  int depth = 0;
  for (int node = lib.next_node(tree, -1, &depth); node >= 0; node = lib.next_node(tree, node, &depth)) {
    out.add("node", node);
    out.add("depth", depth);
    for (const char* compatible : {"acme,uart", "acme,generic", "acme,other"})
      out.add(compatible, lib.node_check_compatible(tree, node, compatible));
    int length = -1;
    const void* reg = lib.getprop(tree, node, "reg", &length);
    out.add("reg.length", length);
    if (reg != nullptr) out.add_bytes("reg", reg, static_cast<size_t>(length));
  }
  out.add("by_compatible", lib.node_offset_by_compatible(tree, -1, "acme,uart"));
  out.add("subnode", lib.subnode_offset(tree, 0, "chosen"));
  out.add("num_mem_rsv", lib.num_mem_rsv(tree));
  uint64_t address = 0, size = 0;
  out.add("get_mem_rsv", lib.get_mem_rsv(tree, 0, &address, &size));
  out.add("rsv.address", static_cast<long long>(address));
  out.add("rsv.size", static_cast<long long>(size));

  // The hand-off tree's edits on a copy with room.
  std::vector<uint8_t> work(tree_room);
  out.add("open_into", lib.open_into(tree, work.data(), tree_room));
  out.add("add_mem_rsv", lib.add_mem_rsv(work.data(), reserved_address, reserved_size));
  out.add("num_mem_rsv.after", lib.num_mem_rsv(work.data()));
  out.add("del_mem_rsv", lib.del_mem_rsv(work.data(), 0));
  const int extra = lib.add_subnode(work.data(), 0, "extra");
  out.add("add_subnode", extra);
  out.add("setprop", lib.setprop(work.data(), extra, "value", "ab", 3));
  out.add("setprop_inplace", lib.setprop_inplace(work.data(), extra, "value", "cd", 3));
  out.add("pack", lib.pack(work.data()));
  out.add_bytes("work", work.data(), 256);
  return out.text;
}

// Trees written from nothing: the empty tree and one built in sequence.
std::string create(const library& lib) {
  transcript out;
  std::vector<uint8_t> empty(512);
  out.add("create_empty_tree", lib.create_empty_tree(empty.data(), 512));
  out.add_bytes("empty", empty.data(), 128);
  std::vector<uint8_t> built(256);
  out.add("create", lib.create(built.data(), 256));
  out.add("finish_reservemap", lib.finish_reservemap(built.data()));
  out.add("begin_node", lib.begin_node(built.data(), ""));
  out.add("property", lib.property(built.data(), "x", "y", 2));
  out.add("end_node", lib.end_node(built.data()));
  out.add("finish", lib.finish(built.data()));
  out.add_bytes("built", built.data(), 160);
  std::vector<uint8_t> small(16);
  out.add("create.small", lib.create(small.data(), 16));
  for (int error = 0; error <= highest_error; ++error) out.text += std::string(lib.strerror(-error)) + "\n";
  return out.text;
}

struct tree_case {
  const char* name;
  size_t offset;  // where in the buffer the tree starts
  void (*spoil)(uint8_t*);
};

void keep(uint8_t*) {}
void bad_magic(uint8_t* t) { t[0] ^= 0xff; }
void old_version(uint8_t* t) { t[23] = 1; }  // version 1 (big-endian word at 20)
void no_last_version(uint8_t* t) { t[27] = 0x20; }
void huge_size(uint8_t* t) { t[4] = 0x7f; }

const tree_case tree_cases[] = {
    {"aligned", 0, keep},
    {"only_word_aligned", 4, keep},  // the library's alignment refusal
    {"bad_magic", 0, bad_magic},
    {"old_version", 0, old_version},
    {"last_compatible_version_too_new", 0, no_last_version},
    {"size_beyond_room", 0, huge_size},
};

TEST(Armv4Libfdt, BothLibrariesReadAndEditTreesAlike) {
  const std::vector<uint8_t> board = board_tree();
  for (const tree_case& c : tree_cases) {
    SCOPED_TRACE(c.name);
    alignas(8) uint8_t buffer[tree_room + 8] = {};
    memcpy(buffer + c.offset, board.data(), board.size());
    c.spoil(buffer + c.offset);
    const std::string expected = exercise(original, buffer + c.offset);
    EXPECT_EQ(exercise(rewritten, buffer + c.offset), expected);
  }
}

TEST(Armv4Libfdt, TheTranscriptSeesTheChangedRoutinesWork) {
  // Guards the comparison: on the board tree the routines with rewritten
  // instructions give their real answers, not matching failures.
  const std::vector<uint8_t> board = board_tree();
  alignas(8) uint8_t work[tree_room];
  ASSERT_EQ(v4_fdt_open_into(board.data(), work, tree_room), 0);
  const int serial = v4_fdt_path_offset(work, "/serial@1000");
  EXPECT_EQ(v4_fdt_node_check_compatible(work, serial, "acme,uart"), 0);
  EXPECT_EQ(v4_fdt_node_check_compatible(work, serial, "acme,board"), 1);
  ASSERT_EQ(v4_fdt_add_mem_rsv(work, reserved_address, reserved_size), 0);
  uint64_t address = 0, size = 0;
  ASSERT_EQ(v4_fdt_get_mem_rsv(work, 1, &address, &size), 0);
  EXPECT_EQ(address, reserved_address);
  EXPECT_EQ(size, reserved_size);
  alignas(8) uint8_t empty[512];
  ASSERT_EQ(v4_fdt_create_empty_tree(empty, sizeof empty), 0);
  EXPECT_EQ(v4_fdt_num_mem_rsv(empty), 0);
}

TEST(Armv4Libfdt, TreesWrittenFromNothingAgree) { EXPECT_EQ(create(rewritten), create(original)); }

}  // namespace
