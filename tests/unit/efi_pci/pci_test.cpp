// The PCI bus-master stop: which functions lose their drivers in the
// first pass, which bridges lose Bus Master Enable in the second, and the
// failures that end the walk or pass a handle over.

#include "efi/pci.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "efi/settings.h"
#include "fake_firmware.h"

namespace {

constexpr char locate_message[] = "EFI stub: ERROR: Failed to locate PCI I/O handles'\r\n";
constexpr char allocate_message[] = "EFI stub: ERROR: Failed to allocate memory for 'pci_handle'\r\n";
constexpr char write_message[] = "EFI stub: ERROR: Failed to disable PCI busmastering\r\n";

uint16_t command_of(const fake_pci_function* pci) {
  uint16_t command;
  memcpy(&command, pci->config + PCI_COMMAND_OFFSET, sizeof(command));
  return command;
}

// Command writes seen, with the number of disconnections made before each.
struct write_record {
  const fake_pci_function* pci;
  size_t disconnects_before;
};
std::vector<write_record> writes;
EFI_PCI_IO_PROTOCOL_CONFIG fake_write;

EFI_STATUS EFIAPI recording_write(EFI_PCI_IO_PROTOCOL* protocol, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                                  UINTN count, VOID* buffer) {
  EXPECT_EQ(width, EfiPciIoWidthUint16);
  EXPECT_EQ(offset, PCI_COMMAND_OFFSET);
  EXPECT_EQ(count, 1u);
  writes.push_back({reinterpret_cast<const fake_pci_function*>(protocol), fake_disconnects().size()});
  return fake_write(protocol, width, offset, count, buffer);
}

EFI_STATUS EFIAPI failing_location(EFI_PCI_IO_PROTOCOL*, UINTN*, UINTN*, UINTN*, UINTN*) { return EFI_DEVICE_ERROR; }

class EfiPci : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_firmware_reset();
    print_level_limit = default_print_level_limit;
    writes.clear();
  }

  fake_pci_function* add(uint16_t class_word, uint16_t command, UINTN bus) {
    fake_pci_function* pci = fake_add_pci_function(class_word, command);
    pci->bus = bus;
    fake_write = pci->protocol.Pci.Write;
    pci->protocol.Pci.Write = recording_write;
    return pci;
  }

  static bool disconnected(const fake_pci_function* pci) {
    for (const fake_disconnect& d : fake_disconnects()) {
      void* interface = nullptr;
      fake_boot_services()->HandleProtocol(d.controller, &EFI_PCI_IO_PROTOCOL_GUID, &interface);
      if (interface == &pci->protocol) return true;
    }
    return false;
  }
};

TEST_F(EfiPci, NoHandlesNoWork) {
  stop_pci_bus_masters();
  EXPECT_EQ(fake_call_count(fake_service::LocateHandle), 1u);
  EXPECT_EQ(fake_call_count(fake_service::AllocatePool), 0u);
  EXPECT_EQ(fake_console_text(), "");

  // A firmware that answers the size query with success for an empty list.
  add(pci_class_pci_bridge, EFI_PCI_COMMAND_BUS_MASTER, 1);
  fake_fail_call(fake_service::LocateHandle, 2, EFI_SUCCESS);
  stop_pci_bus_masters();
  EXPECT_EQ(fake_call_count(fake_service::AllocatePool), 0u);
  EXPECT_TRUE(writes.empty());
  EXPECT_TRUE(fake_disconnects().empty());
  EXPECT_EQ(fake_console_text(), "");
}

struct function_case {
  uint16_t class_word;
  uint16_t command;
  UINTN bus;
  bool disconnected;
  uint16_t command_after;
};

TEST_F(EfiPci, TwoPasses) {
  const function_case cases[] = {
      {0x0300, 0x0007, 0, false, 0x0007},  // VGA on bus 0
      {0x0604, 0x0407, 0, false, 0x0403},  // a bridge on bus 0 still stops mastering
      {0x0200, 0x0006, 0, false, 0x0006},  // anything on bus 0 keeps its driver
      {0x0300, 0x0006, 1, false, 0x0006},  // VGA behind a bridge keeps its driver
      {0x0380, 0x0006, 1, true, 0x0006},   // other display controllers do not
      {0x0301, 0x0006, 2, true, 0x0006},   {0x0604, 0xffff, 2, true, 0xfffb},  // only bit 2 changes
      {0x0604, 0x0003, 3, true, 0x0003},                                       // already clear: not written
      {0x0600, 0x0007, 4, true, 0x0007},                                       // a host bridge is no PCI-to-PCI bridge
      {0x0c03, 0x0006, 255, true, 0x0006},
  };
  std::vector<fake_pci_function*> functions;
  for (const function_case& c : cases) functions.push_back(add(c.class_word, c.command, c.bus));

  stop_pci_bus_masters();

  for (size_t i = 0; i < functions.size(); i++) {
    EXPECT_EQ(disconnected(functions[i]), cases[i].disconnected) << "function " << i;
    EXPECT_EQ(command_of(functions[i]), cases[i].command_after) << "function " << i;
  }
  for (const fake_disconnect& d : fake_disconnects()) {
    EXPECT_EQ(d.driver, nullptr);
    EXPECT_EQ(d.child, nullptr);
  }
  // Two bridges were written, both after every disconnection.
  ASSERT_EQ(writes.size(), 2u);
  for (const write_record& w : writes) EXPECT_EQ(w.disconnects_before, 6u);
  EXPECT_EQ(fake_disconnects().size(), 6u);
  EXPECT_EQ(fake_console_text(), "");
  EXPECT_TRUE(fake_live_allocations().empty());
  EXPECT_EQ(fake_call_count(fake_service::AllocatePool), 1u);
  EXPECT_EQ(fake_call_count(fake_service::FreePool), 1u);
}

TEST_F(EfiPci, SilentSkips) {
  // Configuration reads fail: neither disconnected nor written.
  fake_pci_function* unreadable = add(0x0604, 0x0007, 1);
  unreadable->read_status = EFI_DEVICE_ERROR;
  // No location: kept in the first pass, still quieted in the second.
  fake_pci_function* lost = add(0x0604, 0x0007, 1);
  lost->protocol.GetLocation = failing_location;
  // Its protocol cannot be fetched in the first pass (the walk's third
  // HandleProtocol call): kept, yet quieted in the second.
  fake_pci_function* hidden = add(0x0604, 0x0007, 2);
  fake_fail_call(fake_service::HandleProtocol, 3, EFI_UNSUPPORTED);
  fake_pci_function* plain = add(0x0604, 0x0007, 3);

  stop_pci_bus_masters();

  EXPECT_FALSE(disconnected(unreadable));
  EXPECT_EQ(command_of(unreadable), 0x0007);
  EXPECT_FALSE(disconnected(lost));
  EXPECT_EQ(command_of(lost), 0x0003);
  EXPECT_FALSE(disconnected(hidden));
  EXPECT_EQ(command_of(hidden), 0x0003);
  EXPECT_TRUE(disconnected(plain));
  EXPECT_EQ(command_of(plain), 0x0003);
  EXPECT_EQ(fake_console_text(), "");
}

TEST_F(EfiPci, FailedWritePrintsAndGoesOn) {
  fake_pci_function* stuck = add(0x0604, 0x0007, 1);
  stuck->write_status = EFI_DEVICE_ERROR;
  fake_pci_function* next = add(0x0604, 0x0007, 2);
  stop_pci_bus_masters();
  EXPECT_EQ(command_of(stuck), 0x0007);
  EXPECT_EQ(command_of(next), 0x0003);
  EXPECT_EQ(fake_console_text(), write_message);
  EXPECT_TRUE(fake_live_allocations().empty());
}

EFI_LOCATE_HANDLE real_locate_handle;

// A firmware that fills the list but claims a larger size than it was given.
EFI_STATUS EFIAPI overstating_locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, VOID* key,
                                            UINTN* size, EFI_HANDLE* buffer) {
  const EFI_STATUS status = real_locate_handle(type, protocol, key, size, buffer);
  if (status == EFI_SUCCESS) *size += 64 * sizeof(EFI_HANDLE);
  return status;
}

TEST_F(EfiPci, OverstatedListSizeStaysInsideList) {
  fake_pci_function* first = add(0x0604, 0x0007, 1);
  fake_pci_function* second = add(0x0200, 0x0006, 2);
  real_locate_handle = fake_boot_services()->LocateHandle;
  fake_boot_services()->LocateHandle = overstating_locate_handle;
  stop_pci_bus_masters();
  fake_boot_services()->LocateHandle = real_locate_handle;
  // Each pass asks each of the two listed handles once, and no other.
  EXPECT_EQ(fake_call_count(fake_service::HandleProtocol), 4u);
  EXPECT_TRUE(disconnected(first));
  EXPECT_TRUE(disconnected(second));
  EXPECT_EQ(command_of(first), 0x0003);
  EXPECT_TRUE(fake_live_allocations().empty());
}

struct listing_case {
  const char* what;
  fake_service service;
  uint32_t nth;
  EFI_STATUS status;
  std::string message;
};

TEST_F(EfiPci, ListingFailuresEndTheWalk) {
  const listing_case cases[] = {
      {"size query fails", fake_service::LocateHandle, 1, EFI_DEVICE_ERROR, locate_message},
      {"no pool", fake_service::AllocatePool, 1, EFI_OUT_OF_RESOURCES, allocate_message},
      {"list fails", fake_service::LocateHandle, 2, EFI_BUFFER_TOO_SMALL, locate_message},
  };
  for (const listing_case& c : cases) {
    SetUp();
    fake_pci_function* bridge = add(0x0604, 0x0007, 1);
    fake_fail_call(c.service, c.nth, c.status);
    stop_pci_bus_masters();
    EXPECT_EQ(fake_console_text(), c.message) << c.what;
    EXPECT_TRUE(fake_disconnects().empty()) << c.what;
    EXPECT_EQ(command_of(bridge), 0x0007) << c.what;
    EXPECT_TRUE(fake_live_allocations().empty()) << c.what;
  }
}

}  // namespace
