// The whole boot flow of uefi_image_entry over the fake firmware: the
// success path with what stays allocated, every failure row, and the
// settings the firmware's tables change.

#include <gtest/gtest.h>

#include <libfdt.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "efi/config_tables.h"
#include "efi/cpu_state.h"
#include "efi/memory.h"
#include "efi/settings.h"
#include "fake_firmware.h"
#include "flow_services.h"
#include "flow_support.h"

namespace {

// Builds a packed tree whose single node under the root is named by the marker, so a test can tell
// from the finished tree which source it came from. The 0x800-byte buffer leaves room for adding
// the node before packing.
std::vector<uint8_t> small_tree(const char* marker) {
  std::vector<uint8_t> buffer(0x800);
  EXPECT_EQ(fdt_create_empty_tree(buffer.data(), buffer.size()), 0);
  const int node = fdt_add_subnode(buffer.data(), 0, marker);
  EXPECT_GE(node, 0);
  EXPECT_EQ(fdt_pack(buffer.data()), 0);
  // Packing lowers the total size in the header to what is in use, and the vector is cut to match,
  // so it ends exactly where the tree does.
  buffer.resize(fdt_totalsize(buffer.data()));
  return buffer;
}

// Takes the tree as the 32-bit address recorded for the boot core. A missing node and a missing
// property give different texts, so a failed comparison shows which of the two was absent; an
// empty property stays distinct from both.
std::string property_string(uint32_t tree, const char* path, const char* name) {
  const void* t = reinterpret_cast<const void*>(static_cast<uintptr_t>(tree));
  const int node = fdt_path_offset(t, path);
  if (node < 0) return "<no node>";
  const char* value = static_cast<const char*>(fdt_getprop(t, node, name, nullptr));
  return value != nullptr ? value : "<none>";
}

bool has_node(uint32_t tree, const char* path) {
  return fdt_path_offset(reinterpret_cast<const void*>(static_cast<uintptr_t>(tree)), path) >= 0;
}

class EfiBootFlow : public ::testing::Test {
 protected:
  // The resets have to come first, since they clear the fake firmware that the later lines fill.
  // Tests that boot more than once call this again between runs, so that call counts, tables and
  // settings start afresh.
  void SetUp() override {
    reset_stub();
    reset_services();
    firmware_tree = small_tree("firmware");
    // The tree's bytes are held in a fixture member because the stub reads them through this
    // pointer during the run, long after this method has returned.
    fake_add_config_table(EFI_DTB_TABLE_GUID, firmware_tree.data());
    fake_set_load_options(u"console=ttyAMA0");
    // EFI_MEMORY_RUNTIME marks memory that runtime services still use after boot services end, so
    // the memory map holds a region that the virtual map has to cover.
    fake_map_region(0x7f000000, 16, EfiRuntimeServicesData, EFI_MEMORY_RUNTIME);
  }
  void add_graphics_handle() {
    // Static, so the address installed as the protocol interface stays valid after this method
    // returns.
    static int gop_dummy;
    fake_install_protocol(fake_create_handle(), EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &gop_dummy);
  }
  // Every live allocation is one of the installed tables, or one of the
  // extra blocks the case names.
  void expect_only_tables_and(std::vector<EFI_PHYSICAL_ADDRESS> extra) {
    // Each match removes its address from the list, so one named block excuses one allocation. An
    // unlisted allocation fails inside the loop as a leak, and an address left over at the end
    // fails as a block that was released too early.
    for (const fake_allocation& a : fake_live_allocations()) {
      const bool is_table = fake_config_table(processor_mode_table_guid) == reinterpret_cast<void*>(a.address) ||
                            fake_config_table(memreserve_config_guid) == reinterpret_cast<void*>(a.address) ||
                            fake_config_table(display_info_table_guid) == reinterpret_cast<void*>(a.address);
      auto it = std::find(extra.begin(), extra.end(), a.address);
      EXPECT_TRUE(is_table || it != extra.end()) << std::hex << a.address << " " << a.bytes;
      if (it != extra.end()) extra.erase(it);
    }
    EXPECT_TRUE(extra.empty());
  }
  // rfind with position 0 can match at the start of a line and nowhere else, so a message that
  // mentions the prefix further on is not counted. The order of printing is kept, which lets tests
  // compare whole lists.
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const auto& line : console_lines())
      if (line.rfind("ERROR: ", 0) == 0) out.push_back(line);
    return out;
  }
  std::vector<uint8_t> firmware_tree;
};

TEST_F(EfiBootFlow, BootsIntoTheBootCore) {
  services.initrd_bytes = 0x3000;
  services.display_created = true;
  add_graphics_handle();
  ASSERT_EQ(run_image_entry(), EFI_SUCCESS);
  ASSERT_TRUE(boot_core.entered);
  EXPECT_TRUE(boot_core.boot_services_exited);
  EXPECT_EQ(boot_core.pointer_shift, 0);  // the load delta was taken off again
  EXPECT_EQ(fake_calls_after_exit(), 0u);
  // The kernel has to start 0x8000 bytes past a 2 MiB boundary, for example at 0x40208000.
  EXPECT_EQ(boot_core.kernel_dest % 0x200000, 0x8000u);
  EXPECT_EQ(boot_core.tree_size, fdt_totalsize(reinterpret_cast<void*>(boot_core.tree)));
  EXPECT_EQ(property_string(boot_core.tree, "/chosen", "bootargs"), "console=ttyAMA0");
  EXPECT_TRUE(has_node(boot_core.tree, "/firmware"));
  // LocateHandle reports its size in bytes, so one installed graphics handle must arrive as the
  // size of one EFI_HANDLE.
  EXPECT_EQ(services.configure_size_seen, sizeof(EFI_HANDLE));
  EXPECT_EQ(services.tpm_calls, 1u);
  EXPECT_EQ(services.seed_calls, 1u);
  EXPECT_EQ(services.pci_calls, 0u);

  const std::vector<std::string> lines = console_lines();
  const std::vector<std::string> expected = {"Entering in SVC mode with MMU enabled", "Booting Kevra Kernel...",
                                             "Using DTB from configuration table", "Exiting boot services..."};
  // The whole list is compared, so an extra line, an error or a changed order fails as well as a
  // missing message.
  EXPECT_EQ(lines, expected);

  // Exactly the survivors: window, tree buffer, final map, virtual map, RAM
  // disk, command line and the installed tables.
  const uint32_t window = boot_core.kernel_dest - 0x5000;
  // The window starts 0x5000 below the kernel: a kernel at 0x40208000 means a window at
  // 0x40203000. Its 0x2000000 bytes make 8192 pages.
  const fake_allocation* w = fake_find_allocation(window);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->address, window);
  EXPECT_EQ(w->pages, 0x2000000u / 4096);
  const fake_allocation* t = fake_find_allocation(boot_core.tree);
  ASSERT_NE(t, nullptr);
  // The buffer is 512 pages whatever the tree needs; the size handed to the boot core is the
  // tree's own total size, checked above.
  EXPECT_EQ(t->pages, 0x200000u / 4096);
  EXPECT_NE(fake_config_table(display_info_table_guid), nullptr);
  ASSERT_NE(fake_config_table(memreserve_config_guid), nullptr);
  EXPECT_EQ(memcmp(fake_config_table(memreserve_config_guid), "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0);
  const auto live = fake_live_allocations();
  uint32_t pools = 0, page_blocks = 0;
  // The conditional yields one of the two counters itself, and the increment applies to that one.
  for (const auto& a : live) (a.pool ? pools : page_blocks)++;
  EXPECT_EQ(page_blocks, 3u);  // window, tree, RAM disk
  EXPECT_EQ(pools, 6u);        // final map, virtual map, command line, mode record, memreserve, display
  const uint32_t* record = processor_mode_record;
  EXPECT_EQ(record[exit_cpsr], svc_mmu_on_lpae.cpsr);
  EXPECT_EQ(record[exit_sctlr], svc_mmu_on_lpae.sctlr);
  // The limit is the kernel address rounded down to 4 MiB plus 512 MiB: 0x40208000 rounds to
  // 0x40000000, which gives 0x60000000.
  EXPECT_EQ(services.initrd_limit_seen, (boot_core.kernel_dest & ~0x3fffffu) + 0x20000000u);
}

// Flipping one bit is enough to make the signature wrong. The table pointer is still stored, but
// nothing is printed or allocated, because a table that fails this check can't be relied on for
// its services.
TEST_F(EfiBootFlow, WrongSignatureIsRefusedSilently) {
  EFI_SYSTEM_TABLE copy = *fake_system_table();
  copy.Hdr.Signature ^= 1;
  EXPECT_EQ(run_image_entry(&copy), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fake_console_text(), "");
  EXPECT_EQ(firmware_system_table, &copy);
  EXPECT_EQ(fake_call_count(fake_service::AllocatePool), 0u);
  EXPECT_EQ(fake_pointer_shift, 0);
}

TEST_F(EfiBootFlow, ProcessorWithoutLpaeEndsTheBoot) {
  // The low four bits of this register give the kind of memory system: 5 in the default value
  // 0x10201105 includes LPAE, 3 does not. The boot must end before the loaded image is looked up
  // and leave no allocation behind.
  fake_cpu.id_mmfr0 = 0x3;
  EXPECT_EQ(run_image_entry(), EFI_UNSUPPORTED);
  EXPECT_TRUE(fake_live_allocations().empty());
  EXPECT_EQ(fake_call_count(fake_service::HandleProtocol), 0u);
  EXPECT_EQ(fake_pointer_shift, 0);
}

// One failure before ExitBootServices: how to cause it, the status the firmware gets back, and
// every error line in printing order.
struct row {
  const char* name;
  void (*arrange)();
  EFI_STATUS status;
  std::vector<std::string> errors;
};

void fail_loaded_image() { fake_fail_call(fake_service::HandleProtocol, 1, EFI_UNSUPPORTED); }
// Pool calls are counted from 1, and the first is the mode record, so 2 hits the command line and
// 3 the option copy. A new pool allocation earlier in the flow shifts these numbers.
void fail_command_line() { fake_fail_call(fake_service::AllocatePool, 2, EFI_OUT_OF_RESOURCES); }
void fail_options() { fake_fail_call(fake_service::AllocatePool, 3, EFI_OUT_OF_RESOURCES); }
// Every page allocation fails from the first one on, so the placement can't succeed by trying
// another address.
void fail_placement() { fake_fail_from(fake_service::AllocatePages, 1, EFI_OUT_OF_RESOURCES); }
// One byte over the limit, which tests the exact boundary: room for 0x1fea000 bytes against a
// kernel of 0x1fea001.
void fail_kernel_size() { fake_unpacked_kernel_size = kernel_room_bytes + 1; }
void fail_files() { services.files_status = EFI_NOT_FOUND; }
// A tree's first four bytes must hold the magic number 0xd00dfeed; here they read 0x42424242, so
// the header check refuses it.
void fail_bad_file_tree() { services.file_tree.assign(0x1800, 0x42); }

class EfiBootFlowRows : public EfiBootFlow, public ::testing::WithParamInterface<row> {};

TEST_P(EfiBootFlowRows, ReturnsTheStatusAndReleases) {
  const row r = GetParam();
  services.display_created = true;
  add_graphics_handle();
  services.initrd_bytes = 0x2000;
  // Runs after the fixture and the services are set up, so the row's failure overrides a
  // configuration that would otherwise boot.
  r.arrange();
  EXPECT_EQ(run_image_entry(), r.status);
  EXPECT_FALSE(boot_core.entered);
  EXPECT_EQ(errors(), r.errors);
  EXPECT_EQ(fake_pointer_shift, 0);
  // Every row fails while boot services are still running, which is what permits the error
  // messages and the clean-up checked below.
  EXPECT_EQ(fake_call_count(fake_service::ExitBootServices), 0u);
  // The display record was dropped by the clean-ups; only the mode record
  // and the memory-reservation table stay.
  EXPECT_EQ(fake_config_table(display_info_table_guid), nullptr);
  expect_only_tables_and({});
}

// The expected status is not always the injected one: Placement injects EFI_OUT_OF_RESOURCES but
// returns EFI_NOT_FOUND. Where an outer step adds its own message, the inner one comes first. The
// row names become test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Steps, EfiBootFlowRows,
    ::testing::Values(
        row{"LoadedImage", fail_loaded_image, EFI_UNSUPPORTED, {"ERROR: Failed to get loaded image protocol"}},
        row{"CommandLine",
            fail_command_line,
            EFI_OUT_OF_RESOURCES,
            {"ERROR: getting command line via LOADED_IMAGE_PROTOCOL"}},
        row{"Options", fail_options, EFI_OUT_OF_RESOURCES, {"ERROR: Failed to parse options"}},
        row{"Placement",
            fail_placement,
            EFI_NOT_FOUND,
            {"ERROR: Unable to allocate memory for uncompressed kernel.", "ERROR: Failed to relocate kernel"}},
        row{"KernelTooLarge",
            fail_kernel_size,
            EFI_LOAD_ERROR,
            {"ERROR: Unpacked kernel too large: 0x1fea001 bytes, room for 0x1fea000",
             "ERROR: Failed to relocate kernel"}},
        row{"DtbFiles", fail_files, EFI_NOT_FOUND, {"ERROR: Failed to load device tree!"}},
        row{"BadFileTree",
            fail_bad_file_tree,
            EFI_LOAD_ERROR,
            {"ERROR: Device Tree header not valid!", "ERROR: Unable to construct new device tree.",
             "ERROR: Failed to update FDT and exit boot services"}},
        row{"FirstCallback",
            first_callback_fails,
            EFI_LOAD_ERROR,
            {"ERROR: Exit boot services failed.", "ERROR: Failed to update FDT and exit boot services"}}),
    [](const ::testing::TestParamInfo<row>& test) { return std::string(test.param.name); });

// Once ExitBootServices was called, whatever it answered, the flow prints
// and releases nothing: everything a boot would hand on stays, the display
// record stays installed, and the firmware gets EFI_LOAD_ERROR.
class EfiBootFlowAfterExit : public EfiBootFlow, public ::testing::WithParamInterface<exit_failure> {};

TEST_P(EfiBootFlowAfterExit, OnlyTheStatusGoesBack) {
  services.display_created = true;
  add_graphics_handle();
  services.initrd_bytes = 0x2000;
  GetParam().arrange();
  EXPECT_EQ(run_image_entry(), EFI_LOAD_ERROR);
  EXPECT_FALSE(boot_core.entered);
  // One call means the failure came before the retry reached ExitBootServices again, two that the
  // second call failed as well.
  EXPECT_EQ(fake_call_count(fake_service::ExitBootServices), GetParam().exit_calls);
  EXPECT_FALSE(fake_boot_services_exited());
  EXPECT_EQ(fake_calls_after_exit_call(), 0u);
  EXPECT_EQ(fake_pointer_shift, 0);
  EXPECT_EQ(errors(), std::vector<std::string>{});
  // The exit message is printed just before leaving, so finding it last shows that nothing was
  // written after the failure.
  EXPECT_EQ(console_lines().back(), "Exiting boot services...");
  EXPECT_EQ(services.drop_calls, 0u);
  EXPECT_NE(fake_config_table(display_info_table_guid), nullptr);
  uint32_t pools = 0, page_blocks = 0;
  for (const auto& a : fake_live_allocations()) (a.pool ? pools : page_blocks)++;
  EXPECT_EQ(page_blocks, 3u);  // window, tree, RAM disk
  // These are the same counts as after a successful boot, so the failure path released none of
  // those blocks.
  EXPECT_EQ(pools, 6u);        // final map, virtual map, command line, mode record, memreserve, display
}

INSTANTIATE_TEST_SUITE_P(Rows, EfiBootFlowAfterExit, ::testing::ValuesIn(exit_failures),
                         [](const ::testing::TestParamInfo<exit_failure>& test) {
                           return std::string(test.param.name);
                         });

// The tree in the configuration table belongs to the firmware. The exact count of page releases
// shows this: a fifth call would mean the stub had freed a block it doesn't own.
TEST_F(EfiBootFlow, FirmwareTreeIsNeverReleased) {
  first_callback_fails();
  EXPECT_EQ(run_image_entry(), EFI_LOAD_ERROR);
  // Placement head and tail, the hand-off buffer and the window; no tree.
  EXPECT_EQ(fake_call_count(fake_service::FreePages), 4u);
}

// Of the four lines an ordinary boot prints, "quiet" removes the booting, tree and exit messages.
TEST_F(EfiBootFlow, QuietKeepsTheModeLineOnly) {
  fake_set_load_options(u"quiet");
  ASSERT_EQ(run_image_entry(), EFI_SUCCESS);
  EXPECT_EQ(console_lines(), std::vector<std::string>{"Entering in SVC mode with MMU enabled"});
}

TEST_F(EfiBootFlow, EmptyLoadOptionsGiveNoBootargs) {
  fake_set_load_options(u"");
  ASSERT_EQ(run_image_entry(), EFI_SUCCESS);
  EXPECT_EQ(property_string(boot_core.tree, "/chosen", "bootargs"), "<none>");
}

// An unknown secure boot state is treated as strictly as an enabled one. The file tree is supplied
// so that a wrong read would show, yet the file service must not be called at all, and the boot
// goes on with the firmware's tree.
TEST_F(EfiBootFlow, DtbIsIgnoredUnlessSecureBootIsOff) {
  for (secure_boot_mode state : {SB_STATE_ON, SB_STATE_UNKNOWN}) {
    SetUp();
    services.secure_boot = state;
    services.file_tree = small_tree("from_file");
    fake_set_load_options(u"xdtb=board.dtb");
    ASSERT_EQ(run_image_entry(), EFI_SUCCESS);
    EXPECT_EQ(services.files_calls, 0u);
    EXPECT_EQ(errors(), std::vector<std::string>{"ERROR: Ignoring DTB from command line."});
    EXPECT_TRUE(has_node(boot_core.tree, "/firmware"));
  }
}

// A tree from files wins over the one in the configuration table. Its buffer stays allocated
// beside the copy given to the boot core, which accounts for the third page block.
TEST_F(EfiBootFlow, TreeFromFilesIsUsedAndKept) {
  services.file_tree = small_tree("from_file");
  ASSERT_EQ(run_image_entry(), EFI_SUCCESS);
  EXPECT_TRUE(has_node(boot_core.tree, "/from_file"));
  EXPECT_FALSE(has_node(boot_core.tree, "/firmware"));
  const auto lines = console_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Using DTB from command line"), lines.end());
  uint32_t page_blocks = 0;
  for (const auto& a : fake_live_allocations()) page_blocks += a.pool ? 0 : 1;
  EXPECT_EQ(page_blocks, 3u);  // window, tree, file buffer
}

TEST_F(EfiBootFlow, NoTreeAnywhereGeneratesOne) {
  fake_add_config_table(EFI_DTB_TABLE_GUID, nullptr);
  // Resetting again drops the tree table that SetUp installed, so neither the firmware nor a file
  // supplies a tree.
  reset_stub();
  reset_services();
  ASSERT_EQ(run_image_entry(), EFI_SUCCESS);
  const auto lines = console_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Generating empty DTB"), lines.end());
}

TEST_F(EfiBootFlow, BadFirmwareTreeFallsBackToAnEmptyOne) {
  std::vector<uint8_t> junk(64, 0x11);
  // The test relies on this taking the place of the entry made in SetUp: find_config_table returns
  // the first match, so a second entry behind a good one would go unseen. 64 bytes are enough to
  // hold a whole tree header.
  fake_add_config_table(EFI_DTB_TABLE_GUID, junk.data());
  ASSERT_EQ(run_image_entry(), EFI_SUCCESS);
  const auto lines = console_lines();
  auto bad = std::find(lines.begin(), lines.end(), "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...");
  ASSERT_NE(bad, lines.end());
  EXPECT_EQ(*(bad + 1), "Generating empty DTB");
}

// A RAM disk that can't be loaded costs an error line but not the boot, and the tree must then
// carry no start address for it. With "noinitrd" the loader isn't even called.
TEST_F(EfiBootFlow, RamDiskFailureAndNoInitrd) {
  services.initrd_status = EFI_DEVICE_ERROR;
  ASSERT_EQ(run_image_entry(), EFI_SUCCESS);
  EXPECT_EQ(errors(), std::vector<std::string>{"ERROR: Failed to load initrd!"});
  EXPECT_EQ(property_string(boot_core.tree, "/chosen", "kevra,initrd-start"), "<none>");

  SetUp();
  fake_set_load_options(u"noinitrd");
  ASSERT_EQ(run_image_entry(), EFI_SUCCESS);
  EXPECT_EQ(services.initrd_calls, 0u);
}

TEST_F(EfiBootFlow, GraphicsOnlyWithHandlesAndDroppedOnFailure) {
  services.display_created = true;
  ASSERT_EQ(run_image_entry(), EFI_SUCCESS);  // no handles: LocateHandle says EFI_NOT_FOUND
  EXPECT_EQ(services.configure_calls, 0u);
  EXPECT_EQ(fake_config_table(display_info_table_guid), nullptr);

  // With a handle present but its configuration failing, the display record is dropped once and
  // the boot still succeeds without it.
  SetUp();
  services.display_created = true;
  services.configure_status = EFI_NOT_FOUND;
  add_graphics_handle();
  ASSERT_EQ(run_image_entry(), EFI_SUCCESS);
  EXPECT_EQ(services.drop_calls, 1u);
  EXPECT_EQ(fake_config_table(display_info_table_guid), nullptr);
}

TEST_F(EfiBootFlow, PropertiesTablesSetTheRuntimeMap) {
  struct {
    bool properties;
    uint64_t protection;
    bool rt_properties;
    uint32_t supported;
    const char16_t* options;
    uint8_t identity, novamap;
  } cases[] = {
      {false, 0, false, 0, u"", 0, 0},
      {true, 1, false, 0, u"", 1, 0},
      {true, 2, false, 0, u"", 0, 0},
      {false, 0, true, 0x1b0, u"", 0, 0},
      {false, 0, true, 0x1b0, u"efi=novamap", 0, 1},
      {false, 0, true, 0x4030, u"", 0, 1},  // 0x80 only counts within the low 14 bits
  };
  // Bit 0 of the protection value selects the identity map: 1 sets it, 2 does not. In the runtime
  // table, bit 0x80 stands for SetVirtualAddressMap: 0x1b0 contains it, so the call is made, while
  // 0x4030 lacks it, so the map is skipped just as with "efi=novamap".
  for (const auto& c : cases) {
    SetUp();
    // Both tables live in the loop body, so they outlast the run that reads them, and the next
    // SetUp resets the firmware before another boot.
    EFI_PROPERTIES_TABLE properties = {0, sizeof(EFI_PROPERTIES_TABLE), c.protection};
    EFI_RT_PROPERTIES_TABLE rt_properties = {1, sizeof(EFI_RT_PROPERTIES_TABLE), c.supported};
    if (c.properties) fake_add_config_table(EFI_PROPERTIES_TABLE_GUID, &properties);
    if (c.rt_properties) fake_add_config_table(EFI_RT_PROPERTIES_TABLE_GUID, &rt_properties);
    fake_set_load_options(c.options);
    ASSERT_EQ(run_image_entry(), EFI_SUCCESS);
    EXPECT_EQ(identity_runtime_va, c.identity);
    EXPECT_EQ(opt_novamap, c.novamap);
    EXPECT_EQ(fake_call_count(fake_service::SetVirtualAddressMap), c.novamap ? 0u : 1u);
  }
}

TEST_F(EfiBootFlow, MemreserveFailuresLetTheBootGoOn) {
  // Pool calls: mode record, command line, option copy, placement map, then
  // the memory-reservation header.
  fake_fail_call(fake_service::AllocatePool, 5, EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(run_image_entry(), EFI_SUCCESS);
  EXPECT_EQ(errors(), std::vector<std::string>{"ERROR: Failed to allocate memreserve entry!"});
  EXPECT_EQ(fake_config_table(memreserve_config_guid), nullptr);

  SetUp();
  // The first installation is the mode record, the second the memory-reservation table. Failing
  // the second tests the step after a successful allocation, and again the boot must go on without
  // the table.
  fake_fail_call(fake_service::InstallConfigurationTable, 2, EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(run_image_entry(), EFI_SUCCESS);
  EXPECT_EQ(errors(), std::vector<std::string>{"ERROR: Failed to install memreserve config table!"});
  EXPECT_EQ(fake_config_table(memreserve_config_guid), nullptr);
}

TEST_F(EfiBootFlow, PciStopComesBeforeTheFinalMapRead) {
  fake_set_load_options(u"efi=disable_early_pci_dma");
  ASSERT_EQ(run_image_entry(), EFI_SUCCESS);
  // Stopping PCI devices can change the memory map, and ExitBootServices accepts only the key of
  // the current map. The stop therefore has to fall between the second read and the third, which
  // is the final one.
  EXPECT_EQ(services.pci_calls, 1u);
  // Reads before it: the placement's map and the first map of the hand-off.
  EXPECT_EQ(services.map_reads_at_pci_stop, 2u);
  EXPECT_EQ(fake_call_count(fake_service::GetMemoryMap), 3u);

  SetUp();
  // Both forms appear in one option list, and the later one wins, so the stop is not carried out.
  fake_set_load_options(u"efi=disable_early_pci_dma,no_disable_early_pci_dma");
  ASSERT_EQ(run_image_entry(), EFI_SUCCESS);
  EXPECT_EQ(services.pci_calls, 0u);
}

TEST_F(EfiBootFlow, SameGuidTwiceFindsTheFirst) {
  static uint32_t first = 1, second = 2;
  EFI_CONFIGURATION_TABLE entries[3] = {{EFI_PROPERTIES_TABLE_GUID, &first},
                                        {EFI_RT_PROPERTIES_TABLE_GUID, &second},
                                        {EFI_PROPERTIES_TABLE_GUID, &second}};
  EFI_SYSTEM_TABLE table = *fake_system_table();
  table.NumberOfTableEntries = 3;
  table.ConfigurationTable = entries;
  // find_config_table reads the global table pointer, so a handmade table can be searched without
  // running the boot flow.
  firmware_system_table = &table;
  EXPECT_EQ(find_config_table(EFI_PROPERTIES_TABLE_GUID), &first);
  EXPECT_EQ(find_config_table(EFI_RT_PROPERTIES_TABLE_GUID), &second);
  EXPECT_EQ(find_config_table(EFI_DTB_TABLE_GUID), nullptr);
  // The entry pointer still leads to three valid entries, so a null result shows that the count
  // alone limits the search.
  table.NumberOfTableEntries = 0;
  EXPECT_EQ(find_config_table(EFI_PROPERTIES_TABLE_GUID), nullptr);
}

}  // namespace
