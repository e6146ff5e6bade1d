// A fake UEFI firmware for the EFI stub's unit tests.
//
// One process-wide instance, rebuilt by fake_firmware_reset() (call it in
// every test's SetUp): a system table with boot and runtime services, a
// console that records what is written, page and pool allocators backed by
// real memory (physical address == pointer) that track every live
// allocation, a memory map whose key changes with every allocation and
// release, a handle database, configuration tables, a variable store,
// minimal events and timers, and fault injection for every service.
// Protocols a test adds have their own headers (fake_gop.h, fake_rng.h,
// fake_file_system.h, fake_load_file2.h, fake_tcg2.h); the same reset
// forgets them.
//
// The reset also points firmware_system_table at the fake system table.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "uefi/uefi.h"

// ---- Set-up ---------------------------------------------------------------

// Default RAM: 256 MiB of conventional memory from fake_ram_base().
inline constexpr uint32_t fake_default_ram_bytes = 256u << 20;
// Largest RAM a reset may ask for.
inline constexpr uint32_t fake_max_ram_bytes = 512u << 20;

// Rebuilds everything: empty handle database but for the image handle with
// its loaded-image protocol, empty configuration table and variable store,
// the whole RAM free as one EfiConventionalMemory region, no faults, no
// hooks, call counts 0, console empty, descriptor size 40.
void fake_firmware_reset(uint32_t ram_bytes = fake_default_ram_bytes);

EFI_SYSTEM_TABLE* fake_system_table();
EFI_BOOT_SERVICES* fake_boot_services();
EFI_RUNTIME_SERVICES* fake_runtime_services();
EFI_HANDLE fake_image_handle();
EFI_LOADED_IMAGE_PROTOCOL* fake_loaded_image();

// Makes the image's load options a copy of byte_size bytes at units (which
// may hold an odd byte count or no terminator).
void fake_set_load_options(const void* units, uint32_t byte_size);
void fake_set_load_options(const std::u16string& text);  // without a NUL

// ---- Fault injection and call tracing -------------------------------------

enum class fake_service : uint32_t {
  AllocatePages,
  FreePages,
  GetMemoryMap,
  AllocatePool,
  FreePool,
  CreateEvent,
  SetTimer,
  WaitForEvent,
  CloseEvent,
  HandleProtocol,
  LocateHandle,
  LocateDevicePath,
  InstallConfigurationTable,
  ExitBootServices,
  Stall,
  DisconnectController,
  LocateProtocol,
  GetVariable,
  SetVirtualAddressMap,
  OutputString,
  ReadKeyStroke,
  count
};

// The nth call (1-based, counted since the reset) of the service returns
// status without doing anything.  Several faults per service may be set.
void fake_fail_call(fake_service service, uint32_t nth, EFI_STATUS status);
// The nth and every later call fail with status.
void fake_fail_from(fake_service service, uint32_t nth, EFI_STATUS status);
// Calls of the service since the reset, failed ones included.
uint32_t fake_call_count(fake_service service);

// A function run at the start of every call of the service (before any
// fault), with the call's 1-based number; e.g. to change the memory map
// between GetMemoryMap and ExitBootServices.  nullptr removes it.
typedef void (*fake_hook)(uint32_t call);
void fake_set_hook(fake_service service, fake_hook hook);

// ---- Console --------------------------------------------------------------

// Every OutputString piece, in order.
const std::vector<std::u16string>& fake_console_pieces();
// Everything written, converted to UTF-8 (unpaired surrogates as U+FFFD).
std::string fake_console_text();
void fake_console_clear();

// Keys that ReadKeyStroke returns, in order; with keys queued, the WaitForKey
// event is signalled.
void fake_queue_key(uint16_t scan_code, CHAR16 unicode_char);

// ---- Memory ---------------------------------------------------------------
//
// AllocatePages: AllocateAnyPages takes the highest free pages,
// AllocateMaxAddress the highest ending at or below the limit (the limit is
// the highest byte allowed), AllocateAddress exactly the pages asked for
// (EFI_NOT_FOUND when any is not free).  FreePages may free any page span
// inside one page allocation; what is left of it stays live.  Every pool
// allocation takes whole pages of its own type from the top of RAM, so it
// shows in the map like a page allocation; FreePool wants its exact start.

struct fake_allocation {
  EFI_PHYSICAL_ADDRESS address;
  uint64_t bytes;  // the size asked for (pages * 4096 for pages)
  uint64_t pages;
  EFI_MEMORY_TYPE type;
  bool pool;
};

// Physical address == pointer in the fake.
inline EFI_PHYSICAL_ADDRESS fake_address_of(const void* pointer) {
  return static_cast<EFI_PHYSICAL_ADDRESS>(reinterpret_cast<uintptr_t>(pointer));
}

EFI_PHYSICAL_ADDRESS fake_ram_base();
uint64_t fake_ram_bytes();

// Live allocations, sorted by address.
std::vector<fake_allocation> fake_live_allocations();
// How many of them are pool allocations.
uint32_t fake_live_pool_count();
// The live allocation that contains address, or nullptr.
const fake_allocation* fake_find_allocation(EFI_PHYSICAL_ADDRESS address);
inline const fake_allocation* fake_find_allocation(const void* pointer) {
  return fake_find_allocation(fake_address_of(pointer));
}

// The current map, one descriptor per region of one type and attribute.
std::vector<EFI_MEMORY_DESCRIPTOR> fake_memory_map();
UINTN fake_map_key();

// GetMemoryMap's DescriptorSize (at least 40; the bytes past the published
// fields are filled with 0xee).  Changes the map key.
void fake_set_descriptor_size(uint32_t bytes);

// Gives the pages [base, base + pages * 4096) the type and attribute.
// Inside the RAM they stop being free (they are no allocation); outside it
// they are map entries without memory behind them.  Changes the map key.
void fake_map_region(EFI_PHYSICAL_ADDRESS base, uint64_t pages, EFI_MEMORY_TYPE type, uint64_t attribute);

// Bumps the map key, as a firmware event that changes the map would.
void fake_change_map_key();

// New pool memory is filled with this byte so that code relying on
// zeroed pool shows up; pages are not filled.
inline constexpr uint8_t fake_pool_fill = 0xa5;

// ---- Exit -----------------------------------------------------------------
//
// ExitBootServices succeeds only for the image handle and the current map
// key (EFI_INVALID_PARAMETER otherwise).

bool fake_boot_services_exited();
// Boot-service calls made after a successful ExitBootServices.
uint32_t fake_calls_after_exit();
// Boot-service calls other than GetMemoryMap and ExitBootServices made after
// the first ExitBootServices call, whatever it returned (failed ones
// included): UEFI allows nothing else from then on.
uint32_t fake_calls_after_exit_call();

// The buffer that the last successful GetMemoryMap filled, or nullptr.
EFI_MEMORY_DESCRIPTOR* fake_last_map_buffer();

// ---- Handles and protocols -----------------------------------------------
//
// HandleProtocol: EFI_INVALID_PARAMETER for an unknown handle, EFI_UNSUPPORTED
// for a missing protocol.  LocateHandle (ByProtocol or AllHandles) lists
// handles in creation order, EFI_NOT_FOUND for none.  LocateProtocol gives
// the first.  LocateDevicePath matches the device paths installed under
// EFI_DEVICE_PATH_PROTOCOL_GUID on handles with the protocol, node-wise,
// longest first, and moves the path past the matched nodes.

EFI_HANDLE fake_create_handle();
void fake_install_protocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface);
void fake_uninstall_protocol(EFI_HANDLE handle, const EFI_GUID& guid);

// A device path of one vendor media node with guid and the end node.
std::vector<uint8_t> fake_vendor_media_path(const EFI_GUID& guid);

// DisconnectController calls seen, in order.
struct fake_disconnect {
  EFI_HANDLE controller;
  EFI_HANDLE driver;
  EFI_HANDLE child;
};
const std::vector<fake_disconnect>& fake_disconnects();

// A PCI function with a 256-byte configuration space behind EFI_PCI_IO.
struct fake_pci_function {
  EFI_PCI_IO_PROTOCOL protocol;  // first: the interface points here
  uint8_t config[256];
  UINTN segment, bus, device, function;
  EFI_STATUS read_status;   // returned by Pci.Read when not success
  EFI_STATUS write_status;  // returned by Pci.Write when not success
};
// Installs a new function with the class word (offset 0x0a) and command
// register (0x04) on a new handle; the fake owns it until the next reset.
fake_pci_function* fake_add_pci_function(uint16_t class_word, uint16_t command);

// ---- Configuration tables -------------------------------------------------

// The table of the first entry with the GUID, or nullptr.
void* fake_config_table(const EFI_GUID& guid);
// Adds or replaces an entry without counting an InstallConfigurationTable
// call.
void fake_add_config_table(const EFI_GUID& guid, void* table);

// ---- Runtime services -----------------------------------------------------

void fake_set_variable(const std::u16string& name, const EFI_GUID& vendor, uint32_t attributes, const void* data,
                       uint32_t size);

// What SetVirtualAddressMap received (the last call).
struct fake_virtual_map_call {
  UINTN map_size;
  UINTN descriptor_size;
  UINT32 descriptor_version;
  std::vector<uint8_t> map;  // copy of the descriptors
};
const fake_virtual_map_call& fake_last_virtual_map();

// ---- Events ---------------------------------------------------------------
//
// WaitForEvent returns the first signalled event: ConIn's WaitForKey while
// keys are queued, or a timer event that is set (a relative timer fires
// once, a periodic one every time).  With nothing signalled a firmware would
// wait for ever; the fake returns EFI_NOT_READY instead.  Stall adds to a
// counter and returns at once.

uint32_t fake_live_event_count();
// The timer of the event as SetTimer last set it.
struct fake_timer_state {
  EFI_TIMER_DELAY type;
  uint64_t trigger_time;  // 100 ns units
};
fake_timer_state fake_timer_of(EFI_EVENT event);
uint64_t fake_stalled_microseconds();
