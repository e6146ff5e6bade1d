// The fake firmware itself: what later tests rely on when they assert on
// allocations, the memory map, faults and the handle database.

#include "fake_firmware.h"

#include <gtest/gtest.h>
#include <string.h>

#include "efi/settings.h"

namespace {

// Pins down the behaviour of the fake UEFI firmware by calling its boot and runtime services
// through the same tables a loader would use, then checking the results through the fake_ helpers.
// The fixture resets the fake before each of its tests, so allocations, faults, events and handles
// from one test do not reach the next. Most tests are a sequence in which later expectations
// depend on earlier calls. The last three tests use plain TEST without the fixture, because they
// look at header constants and at settings that a reset would change.
class EfiFakeFirmware : public ::testing::Test {
 protected:
  void SetUp() override { fake_firmware_reset(); }
  EFI_BOOT_SERVICES* bs() { return fake_boot_services(); }
};

TEST_F(EfiFakeFirmware, ResetPublishesTheSystemTable) {
  EXPECT_EQ(firmware_system_table, fake_system_table());
  EXPECT_EQ(fake_system_table()->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(fake_system_table()->NumberOfTableEntries, 0u);
  VOID* image = nullptr;
  // The image handle has to answer for its loaded image protocol right after a reset, with no
  // set-up by the test.
  ASSERT_EQ(bs()->HandleProtocol(fake_image_handle(), &EFI_LOADED_IMAGE_PROTOCOL_GUID, &image), EFI_SUCCESS);
  EXPECT_EQ(image, fake_loaded_image());
  EXPECT_TRUE(fake_live_allocations().empty());
}

// The 100-byte request takes one page and the 5000-byte one takes two, yet the record keeps the
// requested byte count. FreePool matches only the exact start address.
TEST_F(EfiFakeFirmware, PoolAllocationsAreTrackedUntilFreed) {
  VOID* a = nullptr;
  VOID* b = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiLoaderData, 100, &a), EFI_SUCCESS);
  ASSERT_EQ(bs()->AllocatePool(EfiACPIReclaimMemory, 5000, &b), EFI_SUCCESS);
  // Fresh pool memory holds the fill byte rather than zeros, up to the last requested byte, so
  // code that forgets to initialise a buffer shows up.
  EXPECT_EQ(static_cast<uint8_t*>(a)[99], fake_pool_fill);
  memset(b, 0, 5000);  // real, writable memory
  ASSERT_EQ(fake_live_allocations().size(), 2u);
  // The lookup takes any address inside an allocation, here the last requested byte, and returns
  // the record of the whole.
  const fake_allocation* found = fake_find_allocation(static_cast<uint8_t*>(b) + 4999);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->type, EfiACPIReclaimMemory);
  EXPECT_EQ(found->bytes, 5000u);
  EXPECT_TRUE(found->pool);
  // An address one byte into the buffer is refused and leaves the allocation alive, so the proper
  // free that follows still succeeds.
  EXPECT_EQ(bs()->FreePool(static_cast<uint8_t*>(a) + 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs()->FreePool(a), EFI_SUCCESS);
  // The first free erased the record, so a double free finds nothing.
  EXPECT_EQ(bs()->FreePool(a), EFI_INVALID_PARAMETER);
  ASSERT_EQ(fake_live_allocations().size(), 1u);
  EXPECT_EQ(fake_live_allocations()[0].type, EfiACPIReclaimMemory);
}

TEST_F(EfiFakeFirmware, PagesHonourTheAllocationType) {
  const EFI_PHYSICAL_ADDRESS base = fake_ram_base();
  const uint64_t end = base + fake_ram_bytes();
  EFI_PHYSICAL_ADDRESS any = 0;
  ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiLoaderData, 2, &any), EFI_SUCCESS);
  EXPECT_EQ(any, end - 2 * EFI_PAGE_SIZE);  // top-down

  // The limit is the highest byte the range may use. With a limit of base + 0xfffff, 16 pages end
  // exactly at base + 0x100000 and start at base + 0xf0000.
  EFI_PHYSICAL_ADDRESS below = base + 0x100000 - 1;
  ASSERT_EQ(bs()->AllocatePages(AllocateMaxAddress, EfiLoaderData, 16, &below), EFI_SUCCESS);
  EXPECT_EQ(below, base + 0x100000 - 16 * EFI_PAGE_SIZE);

  EFI_PHYSICAL_ADDRESS exact = base + 0x200000;
  ASSERT_EQ(bs()->AllocatePages(AllocateAddress, EfiLoaderCode, 4, &exact), EFI_SUCCESS);
  // The 4 pages at base + 0x200000 run up to base + 0x204000, so this address is their last page
  // and is already taken.
  EFI_PHYSICAL_ADDRESS again = base + 0x203000;
  EXPECT_EQ(bs()->AllocatePages(AllocateAddress, EfiLoaderData, 1, &again), EFI_NOT_FOUND);
  // Only the one page at base lies wholly below this limit, so a request for 2 pages cannot fit.
  EFI_PHYSICAL_ADDRESS too_low = base + 0x1000;
  EXPECT_EQ(bs()->AllocatePages(AllocateMaxAddress, EfiLoaderData, 2, &too_low), EFI_OUT_OF_RESOURCES);
  // All of RAM in one piece is no longer free once the earlier allocations have been made.
  EFI_PHYSICAL_ADDRESS huge = 0;
  EXPECT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiLoaderData, fake_ram_bytes() / EFI_PAGE_SIZE, &huge),
            EFI_OUT_OF_RESOURCES);
  // Writing all 4 pages shows that the returned address is usable memory in the test process.
  memset(reinterpret_cast<void*>(static_cast<uintptr_t>(exact)), 0x5a, 4 * EFI_PAGE_SIZE);
  // The three successes are recorded; the three refused requests leave no record behind.
  EXPECT_EQ(fake_live_allocations().size(), 3u);
}

// Of pages 0 to 9, the first free removes 0 and 1 and the second removes 8 and 9. One record is
// left, starting at page 2 with 6 pages.
TEST_F(EfiFakeFirmware, FreeingPartOfASpanKeepsTheRest) {
  EFI_PHYSICAL_ADDRESS at = fake_ram_base() + 0x400000;
  ASSERT_EQ(bs()->AllocatePages(AllocateAddress, EfiLoaderData, 10, &at), EFI_SUCCESS);
  EXPECT_EQ(bs()->FreePages(at, 2), EFI_SUCCESS);                      // head
  EXPECT_EQ(bs()->FreePages(at + 8 * EFI_PAGE_SIZE, 2), EFI_SUCCESS);  // tail
  EXPECT_EQ(bs()->FreePages(at, 1), EFI_NOT_FOUND);                    // already free
  // This page is still allocated, but the address is one byte off a page boundary, and alignment
  // is checked before the lookup.
  EXPECT_EQ(bs()->FreePages(at + 2 * EFI_PAGE_SIZE + 1, 1), EFI_INVALID_PARAMETER);
  auto live = fake_live_allocations();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].address, at + 2 * EFI_PAGE_SIZE);
  EXPECT_EQ(live[0].pages, 6u);
}

TEST_F(EfiFakeFirmware, MemoryMapFollowsAllocationsAndItsKeyChanges) {
  UINTN size = 0, key = 0, descriptor_size = 0;
  UINT32 version = 0;
  // Asking with size 0 and no buffer is the usual way to learn the size. Straight after a reset
  // the map is one free region, hence a single descriptor.
  EXPECT_EQ(bs()->GetMemoryMap(&size, nullptr, &key, &descriptor_size, &version), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(EFI_MEMORY_DESCRIPTOR));
  EXPECT_EQ(descriptor_size, sizeof(EFI_MEMORY_DESCRIPTOR));

  // Both page and pool allocations must change the key, since either one makes a map read earlier
  // out of date.
  UINTN key_before = fake_map_key();
  EFI_PHYSICAL_ADDRESS at = fake_ram_base() + 0x100000;
  ASSERT_EQ(bs()->AllocatePages(AllocateAddress, EfiLoaderData, 3, &at), EFI_SUCCESS);
  UINTN key_after_pages = fake_map_key();
  EXPECT_NE(key_after_pages, key_before);
  VOID* pool = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiLoaderData, 8, &pool), EFI_SUCCESS);
  EXPECT_NE(fake_map_key(), key_after_pages);

  // A stride larger than the structure makes callers step by the reported descriptor size instead
  // of sizeof(EFI_MEMORY_DESCRIPTOR).
  fake_set_descriptor_size(48);
  uint8_t buffer[16 * 48];
  size = sizeof(buffer);
  ASSERT_EQ(
      bs()->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buffer), &key, &descriptor_size, &version),
      EFI_SUCCESS);
  EXPECT_EQ(descriptor_size, 48u);
  EXPECT_EQ(version, EFI_MEMORY_DESCRIPTOR_VERSION);
  // The key returned with the map must be the current one, including the change made by setting
  // the descriptor size.
  EXPECT_EQ(key, fake_map_key());
  // free, the 3 pages, free, the pool page at the top
  ASSERT_EQ(size, 4u * 48);
  EFI_MEMORY_DESCRIPTOR second;
  // The byte buffer has no alignment guarantee for a descriptor, so the second one is copied out
  // from offset 48.
  memcpy(&second, buffer + 48, sizeof(second));
  EXPECT_EQ(second.Type, EfiLoaderData);
  EXPECT_EQ(second.PhysicalStart, at);
  EXPECT_EQ(second.NumberOfPages, 3u);
  // Byte 40 of the second entry is the first one past the 40-byte descriptor and must hold the
  // padding fill.
  EXPECT_EQ(buffer[48 + 40], 0xee);
}

TEST_F(EfiFakeFirmware, ExitBootServicesChecksTheMapKey) {
  // The key is read before the allocation, so the allocation makes it stale.
  UINTN stale = fake_map_key();
  VOID* pool = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiLoaderData, 8, &pool), EFI_SUCCESS);
  EXPECT_EQ(bs()->ExitBootServices(fake_image_handle(), stale), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(fake_boot_services_exited());
  EXPECT_EQ(bs()->ExitBootServices(fake_image_handle(), fake_map_key()), EFI_SUCCESS);
  EXPECT_TRUE(fake_boot_services_exited());
  // The refused exit and the successful one do not count themselves as calls after exit.
  EXPECT_EQ(fake_calls_after_exit(), 0u);
  // FreePool after the exit is a caller's mistake. The fake counts it so that a test can assert
  // there were none.
  bs()->FreePool(pool);
  EXPECT_EQ(fake_calls_after_exit(), 1u);
}

// A failed ExitBootServices counts as the exit call all the same; after it
// only GetMemoryMap and ExitBootServices go uncounted, as UEFI allows.
TEST_F(EfiFakeFirmware, CallsAfterAFailedExitAreCounted) {
  VOID* pool = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiLoaderData, 8, &pool), EFI_SUCCESS);
  // The first exit call fails by injection even though its handle and key are valid.
  fake_fail_call(fake_service::ExitBootServices, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(bs()->ExitBootServices(fake_image_handle(), fake_map_key()), EFI_DEVICE_ERROR);
  UINTN size = 0, key = 0, descriptor_size = 0;
  UINT32 version = 0;
  EXPECT_EQ(bs()->GetMemoryMap(&size, nullptr, &key, &descriptor_size, &version), EFI_BUFFER_TOO_SMALL);
  // The size query above returned before writing a key, so the current key comes from the fake
  // directly.
  EXPECT_EQ(bs()->ExitBootServices(fake_image_handle(), fake_map_key()), EFI_SUCCESS);
  EXPECT_EQ(fake_calls_after_exit_call(), 0u);
  bs()->FreePool(pool);
  EXPECT_EQ(fake_calls_after_exit_call(), 1u);
}

uint32_t hook_calls = 0;
// Stores the number of the latest call rather than adding up, so it ends at 5 only if the hook
// also ran for the fifth, failing call.
void count_hook(uint32_t call) { hook_calls = call; }

// One fault hits call 2 alone and the other hits call 4 and everything after it. Calls 1 and 3
// therefore succeed, which leaves two live allocations out of five calls.
TEST_F(EfiFakeFirmware, FaultsHitTheChosenCalls) {
  fake_fail_call(fake_service::AllocatePool, 2, EFI_DEVICE_ERROR);
  fake_fail_from(fake_service::AllocatePool, 4, EFI_OUT_OF_RESOURCES);
  fake_set_hook(fake_service::AllocatePool, count_hook);
  const EFI_STATUS expected[] = {EFI_SUCCESS, EFI_DEVICE_ERROR, EFI_SUCCESS, EFI_OUT_OF_RESOURCES,
                                 EFI_OUT_OF_RESOURCES};
  for (EFI_STATUS status : expected) {
    VOID* buffer = nullptr;
    EXPECT_EQ(bs()->AllocatePool(EfiLoaderData, 16, &buffer), status);
  }
  EXPECT_EQ(fake_call_count(fake_service::AllocatePool), 5u);
  EXPECT_EQ(hook_calls, 5u);
  EXPECT_EQ(fake_live_allocations().size(), 2u);
  // A reset in the middle of a test sets the call counter back to 0, so the next allocation is
  // call 1 again.
  fake_firmware_reset();
  EXPECT_EQ(fake_call_count(fake_service::AllocatePool), 0u);
  VOID* buffer = nullptr;
  EXPECT_EQ(bs()->AllocatePool(EfiLoaderData, 16, &buffer), EFI_SUCCESS);
}

// Covers the three lookups: by protocol over all handles, by protocol on one handle, and by device
// path. Each reports a missing protocol with its own status.
TEST_F(EfiFakeFirmware, HandlesAndDevicePaths) {
  int protocol_a = 0;
  EFI_HANDLE first = fake_create_handle();
  EFI_HANDLE second = fake_create_handle();
  fake_install_protocol(first, EFI_RNG_PROTOCOL_GUID, &protocol_a);
  fake_install_protocol(second, EFI_RNG_PROTOCOL_GUID, &protocol_a);

  UINTN size = 0;
  // With no room given, the call reports the bytes needed for both handles. The same size variable
  // then serves as the capacity in the second call.
  EXPECT_EQ(bs()->LocateHandle(ByProtocol, &EFI_RNG_PROTOCOL_GUID, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
  EFI_HANDLE handles[2] = {};
  ASSERT_EQ(bs()->LocateHandle(ByProtocol, &EFI_RNG_PROTOCOL_GUID, nullptr, &size, handles), EFI_SUCCESS);
  // Handles come back in the order in which they were created.
  EXPECT_EQ(handles[0], first);
  EXPECT_EQ(handles[1], second);
  EXPECT_EQ(bs()->LocateHandle(ByProtocol, &EFI_TCG2_PROTOCOL_GUID, nullptr, &size, handles), EFI_NOT_FOUND);
  VOID* found = nullptr;
  EXPECT_EQ(bs()->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &protocol_a);
  // The handle exists but lacks this protocol, which is EFI_UNSUPPORTED here, while the searches
  // over all handles answer EFI_NOT_FOUND.
  EXPECT_EQ(bs()->HandleProtocol(first, &EFI_TCG2_PROTOCOL_GUID, &found), EFI_UNSUPPORTED);

  int load_file = 0;
  std::vector<uint8_t> own = fake_vendor_media_path(KEVRA_EFI_INITRD_MEDIA_GUID);
  // A 4-byte node header, the 16-byte GUID and a 4-byte end node make 24 bytes.
  ASSERT_EQ(own.size(), 24u);
  EFI_HANDLE media = fake_create_handle();
  // The handle is given a pointer into this vector, so the vector must stay alive and unresized
  // while paths are looked up.
  fake_install_protocol(media, EFI_DEVICE_PATH_PROTOCOL_GUID, own.data());
  fake_install_protocol(media, EFI_LOAD_FILE2_PROTOCOL_GUID, &load_file);
  // The path searched for sits in a buffer of its own, so a match has to come from comparing
  // contents, not addresses.
  std::vector<uint8_t> wanted = fake_vendor_media_path(KEVRA_EFI_INITRD_MEDIA_GUID);
  auto* path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(wanted.data());
  EFI_HANDLE device = nullptr;
  ASSERT_EQ(bs()->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &path, &device), EFI_SUCCESS);
  EXPECT_EQ(device, media);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(path), wanted.data() + 20);  // the end node remains
  std::vector<uint8_t> other = fake_vendor_media_path(EFI_DTB_TABLE_GUID);
  // The successful lookup moved path forward to the end node, so it must be pointed at a whole
  // path again.
  path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(other.data());
  EXPECT_EQ(bs()->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &path, &device), EFI_NOT_FOUND);
}

// Installing under a GUID already present replaces the pointer and keeps the count at 2. A null
// pointer removes the entry, and a second removal finds nothing.
TEST_F(EfiFakeFirmware, ConfigurationTablesInstallReplaceAndRemove) {
  int one = 1, two = 2;
  EXPECT_EQ(bs()->InstallConfigurationTable(&seed_table_guid, &one), EFI_SUCCESS);
  EXPECT_EQ(bs()->InstallConfigurationTable(&tpm_log_table_guid, &two), EFI_SUCCESS);
  EXPECT_EQ(bs()->InstallConfigurationTable(&seed_table_guid, &two), EFI_SUCCESS);
  EXPECT_EQ(fake_system_table()->NumberOfTableEntries, 2u);
  EXPECT_EQ(fake_config_table(seed_table_guid), &two);
  EXPECT_EQ(bs()->InstallConfigurationTable(&seed_table_guid, nullptr), EFI_SUCCESS);
  EXPECT_EQ(bs()->InstallConfigurationTable(&seed_table_guid, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(fake_config_table(seed_table_guid), nullptr);
  // Removing the first entry closes the gap: the remaining table moves to index 0.
  EXPECT_EQ(fake_system_table()->ConfigurationTable[0].VendorTable, &two);
}

TEST_F(EfiFakeFirmware, VariablesReportSizeAndAttributes) {
  const uint8_t on = 1;
  fake_set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                    &on, 1);
  EFI_GET_VARIABLE get = fake_runtime_services()->GetVariable;
  UINTN size = 0;
  uint8_t value = 0;
  UINT32 attributes = 0;
  // The probe with size 0 writes the needed size, 1, which the next call passes back as its
  // capacity. A null attributes pointer is accepted.
  EXPECT_EQ(get(u"SecureBoot", &EFI_GLOBAL_VARIABLE, nullptr, &size, &value), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 1u);
  ASSERT_EQ(get(u"SecureBoot", &EFI_GLOBAL_VARIABLE, &attributes, &size, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  // A variable is identified by name and vendor GUID together, so the same name under another GUID
  // is not found.
  EXPECT_EQ(get(u"SecureBoot", &mok_vendor_guid, nullptr, &size, &value), EFI_NOT_FOUND);
}

TEST_F(EfiFakeFirmware, EventsTimersAndKeys) {
  EFI_EVENT timer = nullptr;
  ASSERT_EQ(bs()->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer), EFI_SUCCESS);
  // UEFI timers count in units of 100 ns, so 10000000 is one second. The fake fires the timer
  // without that time passing.
  ASSERT_EQ(bs()->SetTimer(timer, TimerRelative, 10000000), EFI_SUCCESS);
  EXPECT_EQ(fake_timer_of(timer).trigger_time, 10000000u);
  EFI_EVENT waits[2] = {fake_system_table()->ConIn->WaitForKey, timer};
  // Starts at a value that is no valid index, so the check below shows that WaitForEvent wrote it.
  UINTN index = 9;
  ASSERT_EQ(bs()->WaitForEvent(2, waits, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 1u);  // no key: the timer fires
  // The relative timer fires once. With nothing left to signal, the fake returns EFI_NOT_READY
  // where real firmware would keep waiting.
  EXPECT_EQ(bs()->WaitForEvent(2, waits, &index), EFI_NOT_READY);
  fake_queue_key(SCAN_NULL, u'y');
  ASSERT_EQ(bs()->WaitForEvent(2, waits, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  EFI_INPUT_KEY key = {};
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = fake_system_table()->ConIn;
  // Waiting only reports the key; reading removes it from the queue, so the second read finds
  // none.
  ASSERT_EQ(in->ReadKeyStroke(in, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'y');
  EXPECT_EQ(in->ReadKeyStroke(in, &key), EFI_NOT_READY);
  EXPECT_EQ(bs()->CloseEvent(timer), EFI_SUCCESS);
  // Only the timer counted as a live event; the console's own WaitForKey event is not included.
  EXPECT_EQ(fake_live_event_count(), 0u);
  EXPECT_EQ(bs()->Stall(250), EFI_SUCCESS);
  EXPECT_EQ(fake_stalled_microseconds(), 250u);
}

// Each OutputString call is kept as a separate UTF-16 piece, while the text helper joins them as
// UTF-8. The emoji is a surrogate pair in UTF-16 and must come out as one four-byte sequence.
TEST_F(EfiFakeFirmware, ConsoleRecordsPieces) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = fake_system_table()->ConOut;
  out->OutputString(out, u"caf\u00e9 ");
  out->OutputString(out, u"\U0001F600\r\n");
  ASSERT_EQ(fake_console_pieces().size(), 2u);
  EXPECT_EQ(fake_console_pieces()[0], u"caf\u00e9 ");
  EXPECT_EQ(fake_console_text(), "caf\xc3\xa9 \xf0\x9f\x98\x80\r\n");
}

// The class word and the initial command word given at creation are served from the config bytes.
// Writing 0x0003 over 0x0007 must reach that array, whose low byte comes first.
TEST_F(EfiFakeFirmware, PciFunctionsAnswerConfigurationAccess) {
  fake_pci_function* bridge = fake_add_pci_function(0x0604, 0x0007);
  EFI_PCI_IO_PROTOCOL* pci = &bridge->protocol;
  uint16_t word = 0;
  ASSERT_EQ(pci->Pci.Read(pci, EfiPciIoWidthUint16, PCI_CLASS_WORD_OFFSET, 1, &word), EFI_SUCCESS);
  EXPECT_EQ(word, 0x0604);
  word = 0x0003;
  ASSERT_EQ(pci->Pci.Write(pci, EfiPciIoWidthUint16, PCI_COMMAND_OFFSET, 1, &word), EFI_SUCCESS);
  EXPECT_EQ(bridge->config[PCI_COMMAND_OFFSET], 0x03);
  // Makes reads fail from here on, to stand for a device that does not answer.
  bridge->read_status = EFI_DEVICE_ERROR;
  EXPECT_EQ(pci->Pci.Read(pci, EfiPciIoWidthUint16, PCI_COMMAND_OFFSET, 1, &word), EFI_DEVICE_ERROR);
  UINTN size = 0;
  EXPECT_EQ(bs()->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  // The function was also published on one handle of its own, so enumeration by protocol finds it.
  EXPECT_EQ(size, sizeof(EFI_HANDLE));
}

}  // namespace

namespace {

// GUIDs are stored in UEFI byte order: Data1..Data3 little-endian.
TEST(EfiUefiHeader, GuidBytesAreInUefiOrder) {
  const uint8_t initrd_media[16] = {0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f,
                                    0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68};
  // Comparing raw bytes catches a wrong byte order, which comparing a GUID with itself could not.
  EXPECT_EQ(memcmp(&KEVRA_EFI_INITRD_MEDIA_GUID, initrd_media, 16), 0);
  const uint8_t display_info[16] = {0x0a, 0xc2, 0x3f, 0xe0, 0xdc, 0x85, 0x6e, 0x40,
                                    0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95};
  EXPECT_EQ(memcmp(&display_info_table_guid, display_info, 16), 0);
  EXPECT_TRUE(efi_guid_equal(EFI_DTB_TABLE_GUID, EFI_DTB_TABLE_GUID));
  EXPECT_FALSE(efi_guid_equal(EFI_DTB_TABLE_GUID, EFI_RNG_PROTOCOL_GUID));
}

// The constants are 32-bit: EFI_INVALID_PARAMETER is code 2 with bit 31 set, giving 0x80000002.
// Warnings are nonzero with that bit clear, so EFI_ERROR must be false for them.
TEST(EfiUefiHeader, ErrorsHaveTheTopBitSet) {
  EXPECT_EQ(EFI_INVALID_PARAMETER, 0x80000002u);
  EXPECT_EQ(EFI_BUFFER_TOO_SMALL, 0x80000005u);
  EXPECT_EQ(EFI_NOT_FOUND, 0x8000000eu);
  EXPECT_TRUE(EFI_ERROR(EFI_ABORTED));
  EXPECT_FALSE(EFI_ERROR(EFI_WARN_BUFFER_TOO_SMALL));
}

// Each test runs in a process of its own: the values are the image's
// initial data.
TEST(EfiSettings, DefaultsAreInitialData) {
  // Null only because no reset has run in this process; a reset points it at the fake system
  // table.
  EXPECT_EQ(firmware_system_table, nullptr);
  EXPECT_EQ(runtime_va_base, 0x20000000u);
  EXPECT_EQ(identity_runtime_va, 0);
  EXPECT_EQ(print_level_limit, 7);
  EXPECT_EQ(opt_noinitrd, 0);
  EXPECT_EQ(opt_novamap, 0);
  EXPECT_EQ(opt_disable_early_pci_dma, 0);
  EXPECT_EQ(processor_mode_record, nullptr);
  const uint8_t processor_mode[16] = {0xaa, 0xe4, 0x79, 0xef, 0x3d, 0x3c, 0x89, 0x49,
                                      0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2};
  EXPECT_EQ(memcmp(&processor_mode_table_guid, processor_mode, 16), 0);
}

}  // namespace
