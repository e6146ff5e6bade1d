// The hand-off device tree, its /chosen node and the exit through it.

#include <gtest/gtest.h>

#include <libfdt.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "efi/handoff_tree.h"
#include "efi/settings.h"
#include "fake_firmware.h"
#include "flow_support.h"

namespace {

// The code under test hands out the tree as a 32-bit address. Going through uintptr_t widens it
// with zeros before it becomes a pointer.
void* at(uint32_t address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }

// Device tree values are big-endian and only 4-byte aligned, so the value is put together from
// single bytes rather than read through a uint64_t pointer.
uint64_t be64_at(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v = (v << 8) | b[i];
  return v;
}
uint32_t be32_at(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  // The bytes are widened to uint32_t before the shift. As plain ints, a first byte of 0x80 or
  // more would be shifted into the sign bit.
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

// A property's bytes, or empty with found false.
struct property {
  bool found;
  std::vector<uint8_t> bytes;
};
// Returns a copy, so later changes to the tree do not disturb it. Callers that use bytes.data()
// straight from the call are fine within that one expression, since the temporary lives until its
// end.
property get(const void* tree, const char* path, const char* name) {
  const int node = fdt_path_offset(tree, path);
  if (node < 0) return {false, {}};
  int length = 0;
  const void* p = fdt_getprop(tree, node, name, &length);
  if (p == nullptr) return {false, {}};
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return {true, std::vector<uint8_t>(b, b + length)};
}

// A firmware-style tree with a memory reservation and a /chosen of its own.
std::vector<uint8_t> old_tree(uint32_t padding = 0x1000, bool chosen = true) {
  std::vector<uint8_t> buffer(padding + 0x400);
  void* t = buffer.data();
  EXPECT_EQ(fdt_create_empty_tree(t, buffer.size()), 0);
  // These two entries are there to be dropped: the copy in the new tree must have no reservations.
  EXPECT_EQ(fdt_add_mem_rsv(t, 0x48000000, 0x1000), 0);
  EXPECT_EQ(fdt_add_mem_rsv(t, 0x49000000, 0x2000), 0);
  const int memory = fdt_add_subnode(t, 0, "memory");
  EXPECT_GE(memory, 0);
  EXPECT_EQ(fdt_setprop_string(t, memory, "device_type", "memory"), 0);
  if (chosen) {
    const int node = fdt_add_subnode(t, 0, "chosen");
    EXPECT_EQ(fdt_setprop_string(t, node, "bootargs", "from firmware"), 0);
    // A value no test passes as a RAM disk address, so it is clear afterwards whether the old
    // property was kept or overwritten.
    EXPECT_EQ(fdt_setprop_u64(t, node, "kevra,initrd-start", 0x1111), 0);
    EXPECT_EQ(fdt_setprop_string(t, node, "stdout-path", "/pl011"), 0);
  }
  return buffer;
}

// The old tree with its /chosen "stdout-path" given the length 0xfffffff4,
// which sends libfdt 1.6.1's tag walk back onto that property forever; its
// header check accepts the tree.
std::vector<uint8_t> looping_tree() {
  std::vector<uint8_t> tree = old_tree();
  const void* t = tree.data();
  const auto* value =
      static_cast<const uint8_t*>(fdt_getprop(t, fdt_path_offset(t, "/chosen"), "stdout-path", nullptr));
  EXPECT_NE(value, nullptr);
  // The value follows three 4-byte words, so the length field begins 8 bytes before it. The sum
  // goes through tree.data() because the value pointer is const.
  uint8_t* length = tree.data() + (value - tree.data()) - 8;  // tag, length, name offset
  // Big-endian, and -12 when taken as an int. That cancels the 12 bytes of tag, length and name
  // offset, so the step to the next tag ends where it began.
  const uint8_t looping[4] = {0xff, 0xff, 0xff, 0xf4};
  memcpy(length, looping, sizeof looping);
  EXPECT_EQ(fdt_check_header(t), 0);
  return tree;
}

class EfiHandoffTree : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_stub();
    exit_called = true;  // build_tree_and_exit_boot sets it on every path
    // The two runtime regions behind the counts in the tests below: 16 pages of data, and 512
    // pages of code that start 2 MiB above them. They are the entries that need a virtual address.
    fake_map_region(0x7f000000, 16, EfiRuntimeServicesData, EFI_MEMORY_RUNTIME);
    fake_map_region(0x7f200000, 512, EfiRuntimeServicesCode, EFI_MEMORY_RUNTIME);
  }
  // Calls the function under test with the tree and exit_called members as its outputs, so the
  // checks can read both after it returns.
  EFI_STATUS build(uint64_t initrd_addr, uint64_t initrd_size, const char* command_line, const void* old,
                   uint32_t old_length) {
    return build_tree_and_exit_boot(fake_image_handle(), &tree, initrd_addr, initrd_size, command_line, old, old_length,
                                    &exit_called);
  }
  // The final map that /chosen names, with its descriptor count.
  std::vector<EFI_MEMORY_DESCRIPTOR> named_map() {
    const void* t = at(tree);
    const uint64_t start = be64_at(get(t, "/chosen", "kevra,uefi-mmap-start").bytes.data());
    const uint32_t size = be32_at(get(t, "/chosen", "kevra,uefi-mmap-size").bytes.data());
    const uint32_t stride = be32_at(get(t, "/chosen", "kevra,uefi-mmap-desc-size").bytes.data());
    std::vector<EFI_MEMORY_DESCRIPTOR> out;
    // Steps by the stride from the tree and not by sizeof d, because firmware may use longer
    // descriptors. With a stride of 48 the last 8 bytes of each are passed over.
    for (uint32_t offset = 0; offset < size; offset += stride) {
      EFI_MEMORY_DESCRIPTOR d;
      memcpy(&d, reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(start)) + offset, sizeof d);
      out.push_back(d);
    }
    return out;
  }
  uint32_t tree = 0;
  bool exit_called = true;
};

TEST_F(EfiHandoffTree, EmptyTreeGetsRootCellsAndChosen) {
  // With no old tree the new one starts empty, so the cell counts of the root have to be written.
  // The empty command line and the RAM disk size of 0 must add no properties.
  ASSERT_EQ(build(0, 0, "", nullptr, 0), EFI_SUCCESS);
  const void* t = at(tree);
  ASSERT_EQ(fdt_check_header(t), 0);
  EXPECT_EQ(be32_at(get(t, "/", "#address-cells").bytes.data()), 2u);
  EXPECT_EQ(be32_at(get(t, "/", "#size-cells").bytes.data()), 2u);
  EXPECT_FALSE(get(t, "/chosen", "bootargs").found);
  EXPECT_FALSE(get(t, "/chosen", "kevra,initrd-start").found);
  EXPECT_EQ(be64_at(get(t, "/chosen", "kevra,uefi-system-table").bytes.data()),
            reinterpret_cast<uintptr_t>(fake_system_table()));
  // Packing only lowers the total size in the header. The buffer keeps all its pages, which the
  // page count below confirms.
  EXPECT_LT(fdt_totalsize(t), new_tree_size);  // packed
  const fake_allocation* buffer = fake_find_allocation(tree);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->address, tree);
  EXPECT_EQ(buffer->pages, new_tree_size / 4096);
}

TEST_F(EfiHandoffTree, FinalMapIsNamedWithVirtualAddresses) {
  // A stride longer than the 40-byte descriptor structure, so code that steps through the map by
  // sizeof would go wrong here.
  fake_set_descriptor_size(48);
  ASSERT_EQ(build(0, 0, "console=ttyAMA0", nullptr, 0), EFI_SUCCESS);
  const void* t = at(tree);
  EXPECT_EQ(get(t, "/chosen", "kevra,uefi-mmap-desc-size").bytes, (std::vector<uint8_t>{0, 0, 0, 48}));
  EXPECT_EQ(get(t, "/chosen", "kevra,uefi-mmap-desc-ver").bytes, (std::vector<uint8_t>{0, 0, 0, 1}));
  const auto map = named_map();
  // The map named in the tree has to be the final one, taken after the last allocation, so its
  // length must match the current map of the fake.
  ASSERT_EQ(map.size(), fake_memory_map().size());
  uint32_t runtime = 0;
  for (const auto& d : map) {
    if ((d.Attribute & EFI_MEMORY_RUNTIME) == 0) continue;
    runtime++;
    // Virtual addresses are given out from 0x20000000. The second region lies 0x200000 above the
    // first in physical memory and keeps that distance, which gives 0x20200000.
    if (d.PhysicalStart == 0x7f000000) { EXPECT_EQ(d.VirtualStart, 0x20000000u); }
    if (d.PhysicalStart == 0x7f200000) { EXPECT_EQ(d.VirtualStart, 0x20200000u); }
  }
  // Without this count the checks inside the loop would also pass on a map with no runtime
  // entries.
  EXPECT_EQ(runtime, 2u);
  const fake_virtual_map_call& call = fake_last_virtual_map();
  // The firmware gets the runtime descriptors alone, at its own stride: 2 * 48 = 96 bytes.
  EXPECT_EQ(call.map_size, 2u * 48);
  EXPECT_EQ(call.descriptor_size, 48u);
  EXPECT_EQ(call.descriptor_version, 1u);
  // The property includes the terminating zero, hence the extra byte.
  EXPECT_EQ(get(t, "/chosen", "bootargs").bytes.size(), strlen("console=ttyAMA0") + 1);
  // Survivors: the tree, the final map and the virtual map.
  const auto live = fake_live_allocations();
  EXPECT_EQ(live.size(), 3u);
  EXPECT_NE(fake_find_allocation(be64_at(get(t, "/chosen", "kevra,uefi-mmap-start").bytes.data())), nullptr);
}

TEST_F(EfiHandoffTree, RetryRebuildsTheVirtualMapFromItsStart) {
  // The first ExitBootServices call is refused, so the map is read again and the callback runs a
  // second time over the same virtual map buffer.
  fake_set_hook(fake_service::ExitBootServices, stale_key_once);
  ASSERT_EQ(build(0, 0, nullptr, nullptr, 0), EFI_SUCCESS);
  EXPECT_EQ(fake_call_count(fake_service::ExitBootServices), 2u);
  EXPECT_EQ(fake_last_virtual_map().map_size, 2u * 40);  // the second run's two, not four
  EFI_MEMORY_DESCRIPTOR first;
  memcpy(&first, fake_last_virtual_map().map.data(), sizeof first);
  // The next free virtual address has to start over too, not just the entry count. Otherwise the
  // first entry would continue after the regions of the first run.
  EXPECT_EQ(first.VirtualStart, 0x20000000u);
}

TEST_F(EfiHandoffTree, NoVirtualMapKeepsPhysicalAddresses) {
  // The firmware is never told of new addresses, so the map must say that it still runs at the
  // physical ones.
  opt_novamap = 1;
  ASSERT_EQ(build(0, 0, nullptr, nullptr, 0), EFI_SUCCESS);
  EXPECT_EQ(fake_call_count(fake_service::SetVirtualAddressMap), 0u);
  for (const auto& d : named_map())
    if (d.Attribute & EFI_MEMORY_RUNTIME) { EXPECT_EQ(d.VirtualStart, d.PhysicalStart); }
}

TEST_F(EfiHandoffTree, IdentityMapHandsPhysicalAddressesToTheFirmware) {
  // Unlike the case without a virtual map, SetVirtualAddressMap is still called, but each runtime
  // region is given its own physical address.
  identity_runtime_va = 1;
  ASSERT_EQ(build(0, 0, nullptr, nullptr, 0), EFI_SUCCESS);
  const fake_virtual_map_call& call = fake_last_virtual_map();
  ASSERT_EQ(call.map_size, 2u * 40);
  for (int i = 0; i < 2; i++) {
    EFI_MEMORY_DESCRIPTOR d;
    // The captured map is a plain byte buffer, so each descriptor is copied out at its 40-byte
    // step instead of being read in place.
    memcpy(&d, &call.map[i * 40], sizeof d);
    EXPECT_EQ(d.VirtualStart, d.PhysicalStart);
  }
}

TEST_F(EfiHandoffTree, FailedSetVirtualAddressMapZeroesRuntimeEntries) {
  // This service is called after boot services have ended, when there is no way back, so its
  // failure cannot fail the build. The runtime entries get virtual address 0 instead, so that the
  // map does not claim addresses the firmware never took.
  fake_fail_call(fake_service::SetVirtualAddressMap, 1, EFI_UNSUPPORTED);
  ASSERT_EQ(build(0, 0, nullptr, nullptr, 0), EFI_SUCCESS);
  for (const auto& d : named_map())
    if (d.Attribute & EFI_MEMORY_RUNTIME) { EXPECT_EQ(d.VirtualStart, 0u); }
}

TEST_F(EfiHandoffTree, MapWithoutRuntimeRegionsStillSetsAnEmptyMap) {
  // Resetting again removes the two runtime regions that SetUp mapped.
  reset_stub();
  ASSERT_EQ(build(0, 0, nullptr, nullptr, 0), EFI_SUCCESS);
  EXPECT_EQ(fake_call_count(fake_service::SetVirtualAddressMap), 1u);
  EXPECT_EQ(fake_last_virtual_map().map_size, 0u);
}

TEST_F(EfiHandoffTree, OldTreeIsCopiedWithoutReservations) {
  std::vector<uint8_t> old = old_tree();
  // Kept for comparison, as the old tree belongs to the caller or the firmware and must come
  // through unchanged.
  const std::vector<uint8_t> before = old;
  ASSERT_EQ(build(0, 0, "", old.data(), old.size()), EFI_SUCCESS);
  const void* t = at(tree);
  EXPECT_EQ(fdt_num_mem_rsv(t), 0);
  EXPECT_EQ(old, before);  // only read
  EXPECT_GE(fdt_path_offset(t, "/memory"), 0);
  // An empty command line and no RAM disk leave the old properties.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(get(t, "/chosen", "bootargs").bytes.data())), "from firmware");
  EXPECT_EQ(be64_at(get(t, "/chosen", "kevra,initrd-start").bytes.data()), 0x1111u);
  EXPECT_TRUE(get(t, "/chosen", "stdout-path").found);
  // The root cells are added only to a tree made from nothing. This old tree has none and its copy
  // gets none, since its own nodes may depend on what it says.
  EXPECT_FALSE(get(t, "/", "#address-cells").found);
}

TEST_F(EfiHandoffTree, CommandLineAndRamDiskOverwrite) {
  std::vector<uint8_t> old = old_tree();
  // The length of 0 means that no file size is known, so the total size in the header is what
  // counts. The RAM disk is placed to cross 4 GiB: 0xfffff000 + 0x2000 is 0x100001000, which 32
  // bits would cut to 0x1000.
  ASSERT_EQ(build(0xfffff000, 0x2000, "root=/dev/ram", old.data(), 0), EFI_SUCCESS);
  const void* t = at(tree);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(get(t, "/chosen", "bootargs").bytes.data())), "root=/dev/ram");
  EXPECT_EQ(be64_at(get(t, "/chosen", "kevra,initrd-start").bytes.data()), 0xfffff000u);
  EXPECT_EQ(be64_at(get(t, "/chosen", "kevra,initrd-end").bytes.data()), 0x100001000ull);  // 64-bit sum
}

TEST_F(EfiHandoffTree, RamDiskOfSizeZeroWritesNothing) {
  // The size alone decides whether there is a RAM disk. The address is valid here and must be
  // ignored.
  ASSERT_EQ(build(0x48000000, 0, nullptr, nullptr, 0), EFI_SUCCESS);
  EXPECT_FALSE(get(at(tree), "/chosen", "kevra,initrd-start").found);
  EXPECT_FALSE(get(at(tree), "/chosen", "kevra,initrd-end").found);
}

// What one failure must show: its error lines in the order printed, and the status for the caller.
// The name only labels the failed checks.
struct failure_row {
  const char* name;
  std::vector<std::string> messages;
  EFI_STATUS status;
};

// Failures before any ExitBootServices call: their messages, and every
// buffer released.
class EfiHandoffFailures : public EfiHandoffTree {
 protected:
  // The build runs as an argument of this call, so by the time the body starts exit_called and the
  // console already hold its results. SetUp left exit_called true, so false here proves that the
  // build wrote it.
  void expect_failure(EFI_STATUS got, const failure_row& row) {
    EXPECT_EQ(got, row.status) << row.name;
    EXPECT_FALSE(exit_called) << row.name;
    EXPECT_EQ(fake_call_count(fake_service::ExitBootServices), 0u) << row.name;
    std::vector<std::string> errors;
    for (const auto& line : console_lines())
      if (line.rfind("ERROR: ", 0) == 0) errors.push_back(line);
    EXPECT_EQ(errors, row.messages) << row.name;
    EXPECT_TRUE(fake_live_allocations().empty()) << row.name;
    EXPECT_FALSE(fake_boot_services_exited());
  }
};

// One test covers all the rows, so each block calls SetUp itself for fresh call counts, an empty
// console and no allocations from the row before.
TEST_F(EfiHandoffFailures, EveryRowReleasesBufferAndVirtualMap) {
  {
    SetUp();
    // A failed first map read returns the firmware's own status. The other rows turn their cause
    // into EFI_LOAD_ERROR.
    fake_fail_call(fake_service::GetMemoryMap, 1, EFI_DEVICE_ERROR);
    expect_failure(build(0, 0, nullptr, nullptr, 0),
                   {"map", {"ERROR: Unable to retrieve UEFI memory map."}, EFI_DEVICE_ERROR});
  }
  {
    SetUp();
    fake_fail_call(fake_service::AllocatePages, 1, EFI_OUT_OF_RESOURCES);
    // A marker that shows the output is left alone when no buffer could be allocated.
    tree = 0x5555;
    expect_failure(build(0, 0, nullptr, nullptr, 0),
                   {"pages", {"ERROR: Unable to allocate memory for new device tree."}, EFI_LOAD_ERROR});
    EXPECT_EQ(tree, 0x5555u);
  }
  {
    SetUp();
    // No byte pattern of 0x42 can form the magic number of a device tree, so the header check
    // fails before anything is copied.
    std::vector<uint8_t> junk(64, 0x42);
    expect_failure(build(0, 0, nullptr, junk.data(), junk.size()),
                   {"header",
                    {"ERROR: Device Tree header not valid!", "ERROR: Unable to construct new device tree."},
                    EFI_LOAD_ERROR});
  }
  {
    SetUp();
    std::vector<uint8_t> old = old_tree();
    // One byte less than the total size in the header is enough to reject the file. The header
    // itself is valid here, so the message differs from the row above.
    expect_failure(build(0, 0, nullptr, old.data(), fdt_totalsize(old.data()) - 1),
                   {"length",
                    {"ERROR: Truncated device tree! foo!", "ERROR: Unable to construct new device tree."},
                    EFI_LOAD_ERROR});
  }
  {
    SetUp();
    // The tree is never packed, so its total size stays new_tree_size + 0x1000 however much of it
    // is used. That is more than the new buffer holds, and the copy itself fails.
    std::vector<uint8_t> big(new_tree_size + 0x1000);
    ASSERT_EQ(fdt_create_empty_tree(big.data(), big.size()), 0);
    const int node = fdt_add_subnode(big.data(), 0, "blob");
    std::vector<uint8_t> filler(new_tree_size - 0x100, 1);
    ASSERT_EQ(fdt_setprop(big.data(), node, "filler", filler.data(), filler.size()), 0);
    expect_failure(build(0, 0, nullptr, big.data(), 0),
                   {"too big", {"ERROR: Unable to construct new device tree."}, EFI_LOAD_ERROR});
  }
  {
    // The copy fits, but /chosen and its properties do not.
    SetUp();
    std::vector<uint8_t> full(new_tree_size);
    ASSERT_EQ(fdt_create_empty_tree(full.data(), full.size()), 0);
    const int node = fdt_add_subnode(full.data(), 0, "blob");
    std::vector<uint8_t> filler(0x1000, 1);
    ASSERT_EQ(fdt_setprop(full.data(), node, "filler", filler.data(), filler.size()), 0);
    // Grow the filler until the packed tree leaves 16 bytes of the 2 MiB.
    ASSERT_EQ(fdt_pack(full.data()), 0);
    // Property values are padded to 4 bytes, so the growth is rounded down to a multiple of 4. The
    // packed tree then ends at most 3 bytes short of the aim, which is why the checks below allow
    // from 20 to 16 bytes of room.
    const uint32_t room = (new_tree_size - 16 - fdt_totalsize(full.data())) & ~3u;
    // Packing has removed the free space from the tree. Opening it again in place over the full
    // buffer gives fdt_setprop the room to grow the filler.
    ASSERT_EQ(fdt_open_into(full.data(), full.data(), full.size()), 0);
    filler.resize(filler.size() + room);
    ASSERT_EQ(fdt_setprop(full.data(), fdt_path_offset(full.data(), "/blob"), "filler", filler.data(), filler.size()),
              0);
    ASSERT_EQ(fdt_pack(full.data()), 0);
    ASSERT_LE(fdt_totalsize(full.data()), new_tree_size - 16);
    ASSERT_GE(fdt_totalsize(full.data()), new_tree_size - 20);
    // An empty /chosen node already takes 16 bytes: 4 for the begin tag, 8 for the padded name and
    // 4 for the end tag. Not one property fits after it.
    expect_failure(build(0, 0, "a command line", full.data(), 0),
                   {"chosen", {"ERROR: Unable to construct new device tree."}, EFI_LOAD_ERROR});
  }
}

// The old tree whose blocks, each inside its total size, overlap and add up
// past an int: fdt_open_into's size of their reordered copy wraps, and the
// copy moves a gigabyte.  Only a firmware tree, whose extent only its header
// tells, can be that large.
std::vector<uint8_t> overlapping_tree() {
  std::vector<uint8_t> tree = old_tree();
  fdt_set_totalsize(tree.data(), 0x7fffff00);
  fdt_set_size_dt_struct(tree.data(), 0x40000000);
  fdt_set_size_dt_strings(tree.data(), 0x40000000);
  EXPECT_EQ(fdt_check_header(tree.data()), 0);
  return tree;
}

TEST_F(EfiHandoffFailures, UnsoundTreesTakeTheInvalidHeaderRoad) {
  std::vector<uint8_t> looping = looping_tree();
  // The loop runs once with a known file length and once with 0, because the walk must be
  // prevented on both ways in. The length equals the total size, so the file is not turned away as
  // truncated first.
  for (uint32_t length : {static_cast<uint32_t>(looping.size()), 0u}) {  // a "dtb=" file, a firmware tree
    SetUp();
    alarm(10);  // a loop fails the test instead of stalling the suite
    expect_failure(build(0, 0, nullptr, looping.data(), length),
                   {"looping",
                    {"ERROR: Device Tree header not valid!", "ERROR: Unable to construct new device tree."},
                    EFI_LOAD_ERROR});
    // Cancels the pending signal, which would otherwise end the whole process during some later
    // test.
    alarm(0);
  }
  std::vector<uint8_t> overlapping = overlapping_tree();
  SetUp();
  expect_failure(build(0, 0, nullptr, overlapping.data(), 0),
                 {"overlapping",
                  {"ERROR: Device Tree header not valid!", "ERROR: Unable to construct new device tree."},
                  EFI_LOAD_ERROR});
}

// The final map's descriptors are three times as long as the first map's:
// the virtual map, sized by the first read, cannot take all runtime copies.
void triple_descriptor_size_at_second_read(uint32_t call) {
  if (call == 2) fake_set_descriptor_size(3 * sizeof(EFI_MEMORY_DESCRIPTOR));
}

TEST_F(EfiHandoffFailures, FinalMapThatOutgrowsTheVirtualMapEndsBeforeTheExit) {
  // Fourteen runtime regions fit the first 1280-byte buffer at 40 bytes a
  // descriptor, but take 1680 bytes at 120.
  for (uint32_t i = 0; i < 14; i++)
    fake_map_region(0x7e000000 + i * 0x20000, 1, EfiRuntimeServicesData, EFI_MEMORY_RUNTIME);
  fake_set_hook(fake_service::GetMemoryMap, triple_descriptor_size_at_second_read);
  // The callback refuses the map before ExitBootServices is called, so the console and the memory
  // services still work. The error can be printed and every buffer released.
  expect_failure(build(0, 0, nullptr, nullptr, 0), {"outgrown", {"ERROR: Exit boot services failed."}, EFI_LOAD_ERROR});
}

// Once ExitBootServices was called, whatever it answered, the firmware may
// have shut its console and memory services down: the failure goes back
// without a message, and the tree, the virtual map and the final map stay.
class EfiHandoffAfterExit : public EfiHandoffTree, public ::testing::WithParamInterface<exit_failure> {};

TEST_P(EfiHandoffAfterExit, NothingButTheStatusGoesBack) {
  // Runs after SetUp, so the failure is arranged on a freshly reset firmware.
  GetParam().arrange();
  EXPECT_EQ(build(0, 0, "console=ttyAMA0", nullptr, 0), EFI_LOAD_ERROR);
  EXPECT_TRUE(exit_called);
  EXPECT_EQ(fake_call_count(fake_service::ExitBootServices), GetParam().exit_calls);
  EXPECT_FALSE(fake_boot_services_exited());
  EXPECT_EQ(fake_calls_after_exit_call(), 0u);
  // The one line comes from before the exit call. An added error line would mean that the console
  // was used after it.
  EXPECT_EQ(console_lines(), std::vector<std::string>{"Exiting boot services..."});
  EXPECT_EQ(fake_live_allocations().size(), 3u);
  // The count of three does not say which buffers stayed, so the tree and the final map are looked
  // up by address as well.
  EXPECT_NE(fake_find_allocation(tree), nullptr);
  EXPECT_NE(fake_find_allocation(fake_last_map_buffer()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, EfiHandoffAfterExit, ::testing::ValuesIn(exit_failures),
                         [](const ::testing::TestParamInfo<exit_failure>& test) {
                           return std::string(test.param.name);
                         });

// Calls the callback directly on a small tree made by hand, which reaches states that a full
// build, with its own /chosen, would not produce.
TEST_F(EfiHandoffTree, CallbackNeedsChosenAndExactPlaceholders) {
  std::vector<uint8_t> buffer(0x1000);
  void* t = buffer.data();
  ASSERT_EQ(fdt_create_empty_tree(t, buffer.size()), 0);
  EFI_MEMORY_DESCRIPTOR map[2] = {};
  EFI_MEMORY_DESCRIPTOR* descriptors = map;
  uint32_t total = sizeof map, stride = sizeof map[0], version = 1, key = 0, capacity = sizeof map;
  // The view holds pointers to the variables of the caller, so these locals have to outlive every
  // callback call below.
  const memory_map_view view = {&descriptors, &total, &stride, &version, &key, &capacity};
  uint32_t count = 0;
  EFI_MEMORY_DESCRIPTOR out[2];
  // The context carries the tree as a 32-bit address, so the test depends on its buffer lying
  // below 4 GiB. The last member is the room in out, two descriptors.
  const exit_hook_context context = {out, &count, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(t)), sizeof out};
  EXPECT_EQ(final_map_callback(view, context), EFI_LOAD_ERROR);  // no /chosen

  const int chosen = fdt_add_subnode(t, 0, "chosen");
  // The values are placeholders of all ones. The callback overwrites them without changing their
  // length, so each must already have the size of its final value.
  ASSERT_EQ(fdt_setprop_u64(t, chosen, "kevra,uefi-mmap-start", ~0ull), 0);
  ASSERT_EQ(fdt_setprop_u32(t, chosen, "kevra,uefi-mmap-size", ~0u), 0);
  // Eight bytes where the descriptor size takes four. A single property of the wrong length has to
  // make the callback fail.
  ASSERT_EQ(fdt_setprop_u64(t, chosen, "kevra,uefi-mmap-desc-size", ~0ull), 0);  // wrong length
  ASSERT_EQ(fdt_setprop_u32(t, chosen, "kevra,uefi-mmap-desc-ver", ~0u), 0);
  EXPECT_EQ(final_map_callback(view, context), EFI_LOAD_ERROR);

  // Replaces the property with one of four bytes. Nothing else changes, so the success that
  // follows shows that the length was the cause of the failure.
  ASSERT_EQ(fdt_setprop_u32(t, chosen, "kevra,uefi-mmap-desc-size", ~0u), 0);
  EXPECT_EQ(final_map_callback(view, context), EFI_SUCCESS);
  EXPECT_EQ(be64_at(get(t, "/chosen", "kevra,uefi-mmap-start").bytes.data()), reinterpret_cast<uintptr_t>(map));
  EXPECT_EQ(be32_at(get(t, "/chosen", "kevra,uefi-mmap-size").bytes.data()), sizeof map);
}

TEST_F(EfiHandoffTree, FirmwareTreeFromTheConfigurationTable) {
  // An arbitrary marker: the length may be written only when a tree is returned.
  uint32_t length = 0x77;
  // Having no device tree table is normal on many machines, so this gives null without a message.
  EXPECT_EQ(tree_from_config_table(&length), nullptr);
  EXPECT_EQ(length, 0x77u);
  EXPECT_EQ(fake_console_text(), "");

  // Zero bytes lack the magic number of a device tree. Unlike a missing table, a bad one is
  // reported, but the result is still null and the length stays untouched.
  std::vector<uint8_t> junk(64, 0);
  fake_add_config_table(EFI_DTB_TABLE_GUID, junk.data());
  EXPECT_EQ(tree_from_config_table(&length), nullptr);
  EXPECT_EQ(length, 0x77u);
  EXPECT_EQ(console_lines(),
            std::vector<std::string>{"ERROR: Invalid header detected on UEFI supplied FDT, ignoring ..."});

  std::vector<uint8_t> looping = looping_tree();
  // Clears the table entry and the console text of the step before, so the single expected message
  // belongs to this tree.
  reset_stub();
  fake_add_config_table(EFI_DTB_TABLE_GUID, looping.data());
  // This tree passes the plain header check, so a walk over it without a bound would never return.
  // The alarm ends the process in that case.
  alarm(10);
  EXPECT_EQ(tree_from_config_table(&length), nullptr);
  alarm(0);
  EXPECT_EQ(length, 0x77u);
  EXPECT_EQ(console_lines(),
            std::vector<std::string>{"ERROR: Invalid header detected on UEFI supplied FDT, ignoring ..."});

  std::vector<uint8_t> good = old_tree();
  reset_stub();
  fake_add_config_table(EFI_DTB_TABLE_GUID, good.data());
  // The tree of the firmware is returned in place and not copied, and its length is taken from its
  // own header.
  EXPECT_EQ(tree_from_config_table(&length), good.data());
  EXPECT_EQ(length, fdt_totalsize(good.data()));
}

}  // namespace
