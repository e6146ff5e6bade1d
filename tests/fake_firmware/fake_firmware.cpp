// The fake firmware's tables, console, handles, configuration tables,
// variables and events.  Memory lives in fake_memory.cpp.

#include <string.h>

#include "efi/settings.h"
#include "fake_state.h"
#include "utf8_append.h"

// Plays the firmware side of UEFI calls on top of one shared record, fake_state. Services that can
// be counted or made to fail begin with fake_enter, which counts the call, runs a hook and may
// impose a status; after that they check their arguments and act on fake_state. The helpers
// outside the namespace let a test arrange and inspect that same state without being counted as
// calls. fake_firmware_reset has to run first, because it fills the tables through which the
// services are reached and creates the initial handles.
fake_firmware_state fake_state;

namespace {

// Major version in the upper 16 bits, minor in the lower: (2 << 16) | 70 is 0x00020046, UEFI 2.70.
constexpr UINT32 fake_revision = (2u << 16) | 70u;
constexpr CHAR16 fake_vendor[] = u"Kevra fake firmware";

// Classifies by exclusion, so OutputString and ReadKeyStroke count as boot services too: a console
// write after the exit raises the after-exit counters. A runtime service added to the enum has to
// be excluded here as well.
bool is_boot_service(fake_service service) {
  return service != fake_service::GetVariable && service != fake_service::SetVirtualAddressMap;
}

// A handle is the address of its record. The lookup compares addresses and does not dereference
// the argument, so an unknown or outdated handle yields nullptr.
fake_handle_record* find_handle(EFI_HANDLE handle) {
  for (auto& record : fake_state.handles)
    if (record.get() == handle) return record.get();
  return nullptr;
}

// nullptr stands for "not installed", so a protocol installed with a null interface looks the same
// as a missing one.
void* handle_interface(const fake_handle_record* record, const EFI_GUID& guid) {
  for (const fake_protocol_entry& entry : record->protocols)
    if (efi_guid_equal(entry.guid, guid)) return entry.interface;
  return nullptr;
}

// ---- Console ----

EFI_STATUS EFIAPI con_out_reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI con_out_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* text) {
  EFI_STATUS status;
  // fake_enter comes before the argument checks, so a call with bad arguments is counted too, and
  // an injected status wins over EFI_INVALID_PARAMETER.
  if (fake_enter(fake_service::OutputString, &status)) return status;
  if (text == nullptr) return EFI_INVALID_PARAMETER;
  fake_state.console.emplace_back(text);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI con_out_query_mode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN mode, UINTN* columns, UINTN* rows) {
  // Mode 0 is the one text mode, matching the mode count of 1 that the reset puts in con_out_mode.
  if (mode != 0) return EFI_UNSUPPORTED;
  *columns = 80;
  *rows = 25;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI con_out_set_mode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN mode) {
  return mode == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI con_out_set_attribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN attribute) {
  fake_state.con_out_mode.Attribute = static_cast<INT32>(attribute);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI con_out_clear_screen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI con_out_set_cursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN column, UINTN row) {
  fake_state.con_out_mode.CursorColumn = static_cast<INT32>(column);
  fake_state.con_out_mode.CursorRow = static_cast<INT32>(row);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI con_out_enable_cursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN visible) {
  fake_state.con_out_mode.CursorVisible = visible;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI con_in_reset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI con_in_read_key(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, EFI_INPUT_KEY* key) {
  EFI_STATUS status;
  if (fake_enter(fake_service::ReadKeyStroke, &status)) return status;
  // An empty queue is the normal result of polling; *key is left untouched.
  if (fake_state.keys.empty()) return EFI_NOT_READY;
  *key = fake_state.keys.front();
  fake_state.keys.pop_front();
  return EFI_SUCCESS;
}

// ---- Events ----

fake_event_record* find_event(EFI_EVENT event) {
  // The key event is not in this list, so it gives nullptr here and callers that accept it must
  // compare it themselves.
  for (auto& record : fake_state.events)
    if (record.get() == event) return record.get();
  return nullptr;
}

EFI_STATUS EFIAPI fake_CreateEvent(UINT32 type, EFI_TPL, EFI_EVENT_NOTIFY, VOID*, EFI_EVENT* event) {
  EFI_STATUS status;
  if (fake_enter(fake_service::CreateEvent, &status)) return status;
  if (event == nullptr) return EFI_INVALID_PARAMETER;
  // Only the type is kept; the notify function and its context are dropped, so no callback runs.
  // The timer starts cancelled, which keeps the event unsignalled until SetTimer arms it.
  fake_state.events.push_back(std::make_unique<fake_event_record>(fake_event_record{type, {TimerCancel, 0}}));
  *event = fake_state.events.back().get();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fake_SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger_time) {
  EFI_STATUS status;
  if (fake_enter(fake_service::SetTimer, &status)) return status;
  fake_event_record* record = find_event(event);
  // Only events created with EVT_TIMER can be armed. TimerCancel passes the range check and
  // disarms the event.
  if (record == nullptr || (record->type & EVT_TIMER) == 0 || type > TimerRelative) return EFI_INVALID_PARAMETER;
  record->timer = {type, trigger_time};
  return EFI_SUCCESS;
}

// Returns the first signalled event: the key event with keys queued, or a
// timer that is set (a relative one fires once).  With none signalled a
// real firmware would wait for ever; the fake returns EFI_NOT_READY.
EFI_STATUS EFIAPI fake_WaitForEvent(UINTN count, EFI_EVENT* events, UINTN* index) {
  EFI_STATUS status;
  if (fake_enter(fake_service::WaitForEvent, &status)) return status;
  if (count == 0 || events == nullptr || index == nullptr) return EFI_INVALID_PARAMETER;
  // The lowest index wins when several events are signalled. Time is not simulated: trigger_time
  // is not looked at, and an armed timer counts as due at once. With {key event, armed timer} and
  // no keys queued, index becomes 1; with a key queued it becomes 0.
  for (UINTN i = 0; i < count; i++) {
    if (events[i] == fake_state.key_event && !fake_state.keys.empty()) {
      *index = i;
      return EFI_SUCCESS;
    }
    fake_event_record* record = find_event(events[i]);
    if (record == nullptr) {
      // The key event has no record, so a missing record is an error only for other events.
      // Without this test, waiting on an idle keyboard would be refused as invalid.
      if (events[i] == fake_state.key_event) continue;
      *index = i;
      return EFI_INVALID_PARAMETER;
    }
    if (record->timer.type != TimerCancel) {
      // A relative timer is disarmed as it is reported, so the next wait passes over it; a
      // periodic one stays armed.
      if (record->timer.type == TimerRelative) record->timer.type = TimerCancel;
      *index = i;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_READY;
}

EFI_STATUS EFIAPI fake_CloseEvent(EFI_EVENT event) {
  EFI_STATUS status;
  if (fake_enter(fake_service::CloseEvent, &status)) return status;
  // Erasing the record destroys it, and the event value is then unknown to find_event.
  if (std::erase_if(fake_state.events, [&](const auto& record) { return record.get() == event; }) == 0)
    return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fake_Stall(UINTN microseconds) {
  EFI_STATUS status;
  if (fake_enter(fake_service::Stall, &status)) return status;
  fake_state.stalled_us += microseconds;
  return EFI_SUCCESS;
}

// ---- Handles ----

EFI_STATUS EFIAPI fake_HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface) {
  EFI_STATUS status;
  if (fake_enter(fake_service::HandleProtocol, &status)) return status;
  fake_handle_record* record = find_handle(handle);
  if (record == nullptr || protocol == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  void* found = handle_interface(record, *protocol);
  // A missing protocol leaves *interface as it was, unlike fake_LocateProtocol, which clears it.
  if (found == nullptr) return EFI_UNSUPPORTED;
  *interface = found;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fake_LocateHandle(EFI_LOCATE_SEARCH_TYPE search, const EFI_GUID* protocol, VOID*, UINTN* buffer_size,
                                    EFI_HANDLE* buffer) {
  EFI_STATUS status;
  if (fake_enter(fake_service::LocateHandle, &status)) return status;
  if (buffer_size == nullptr) return EFI_INVALID_PARAMETER;
  // A search by protocol needs a GUID. For AllHandles it may be null, because the loop below then
  // does not evaluate *protocol.
  if (search != AllHandles && (search != ByProtocol || protocol == nullptr)) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HANDLE> found;
  for (auto& record : fake_state.handles)
    if (search == AllHandles || handle_interface(record.get(), *protocol) != nullptr) found.push_back(record.get());
  // Tested before the size, so *buffer_size stays unchanged when nothing matches.
  if (found.empty()) return EFI_NOT_FOUND;
  UINTN needed = found.size() * sizeof(EFI_HANDLE);
  // Supports the usual two calls: with three matches and 8-byte handles, a first call with size 0
  // sets the size to 24 and returns EFI_BUFFER_TOO_SMALL, and a second with 24 bytes gets the
  // list.
  if (*buffer_size < needed) {
    *buffer_size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Comes after the size test so that a caller may pass a null buffer while asking for the size.
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  memcpy(buffer, found.data(), needed);
  *buffer_size = needed;
  return EFI_SUCCESS;
}

// The length is stored low byte first in bytes 2 and 3 and includes the 4-byte header: 0x14, 0x00
// means 20.
uint32_t node_length(const uint8_t* node) { return node[2] | (node[3] << 8); }
// Only the type is compared, so an end node of any subtype stops the walk.
bool is_end_node(const uint8_t* node) { return node[0] == END_DEVICE_PATH_TYPE; }

// Bytes of the path in front of its end node.
uint32_t path_body_length(const uint8_t* path) {
  // Requires a path with an end node and nonzero node lengths, or the walk would not finish. The
  // path from fake_vendor_media_path gives 20, its end node left out.
  uint32_t length = 0;
  while (!is_end_node(path + length)) length += node_length(path + length);
  return length;
}

// The handle with the protocol whose device path is the longest node-wise
// prefix of the given path; the path moves past the matched part.
EFI_STATUS EFIAPI fake_LocateDevicePath(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** path, EFI_HANDLE* device) {
  EFI_STATUS status;
  if (fake_enter(fake_service::LocateDevicePath, &status)) return status;
  if (protocol == nullptr || path == nullptr || *path == nullptr || device == nullptr) return EFI_INVALID_PARAMETER;
  const uint8_t* wanted = reinterpret_cast<const uint8_t*>(*path);
  uint32_t wanted_length = path_body_length(wanted);
  fake_handle_record* best = nullptr;
  uint32_t best_length = 0;
  for (auto& record : fake_state.handles) {
    if (handle_interface(record.get(), *protocol) == nullptr) continue;
    // Two protocols are involved: the requested one selects the handle, while the device path on
    // the same handle supplies the bytes to match. A handle without a device path cannot match.
    auto* own = static_cast<const uint8_t*>(handle_interface(record.get(), EFI_DEVICE_PATH_PROTOCOL_GUID));
    if (own == nullptr) continue;
    uint32_t own_length = path_body_length(own);
    // The length test comes first so that memcmp stays within the wanted path.
    if (own_length > wanted_length || memcmp(own, wanted, own_length) != 0) continue;
    // The match must end on a node boundary of the wanted path.
    uint32_t boundary = 0;
    while (boundary < own_length) boundary += node_length(wanted + boundary);
    if (boundary != own_length) continue;
    // The null test lets a path that is just an end node match with length 0. The strict
    // comparison keeps the earlier handle when two paths are equally long.
    if (best == nullptr || own_length > best_length) {
      best = record.get();
      best_length = own_length;
    }
  }
  // On failure neither *path nor *device is written. On success *path points into the caller's own
  // buffer: for a 44-byte body and a matching 20-byte prefix it moves 20 bytes on, leaving 24
  // bytes and the end node.
  if (best == nullptr) return EFI_NOT_FOUND;
  *device = best;
  *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<uint8_t*>(wanted + best_length));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fake_LocateProtocol(const EFI_GUID* protocol, VOID*, VOID** interface) {
  EFI_STATUS status;
  if (fake_enter(fake_service::LocateProtocol, &status)) return status;
  if (protocol == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  // Handles are searched in creation order. A search without a match sets *interface to nullptr,
  // whereas bad arguments or an injected fault leave it alone.
  for (auto& record : fake_state.handles) {
    void* found = handle_interface(record.get(), *protocol);
    if (found != nullptr) {
      *interface = found;
      return EFI_SUCCESS;
    }
  }
  *interface = nullptr;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI fake_DisconnectController(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child) {
  EFI_STATUS status;
  if (fake_enter(fake_service::DisconnectController, &status)) return status;
  // Only the controller has to be a known handle; driver and child are recorded as passed. The
  // call leaves the controller's protocols installed, so its effect is seen through
  // fake_disconnects.
  if (find_handle(controller) == nullptr) return EFI_INVALID_PARAMETER;
  fake_state.disconnects.push_back({controller, driver, child});
  return EFI_SUCCESS;
}

// ---- Configuration tables ----

EFI_STATUS install_table(const EFI_GUID& guid, void* table) {
  EFI_SYSTEM_TABLE& system = fake_state.system_table;
  EFI_CONFIGURATION_TABLE* entries = fake_state.config_tables;
  // Shared by the counted service and fake_add_config_table. The entries in use are the first
  // NumberOfTableEntries of the array, without gaps.
  for (UINTN i = 0; i < system.NumberOfTableEntries; i++) {
    if (!efi_guid_equal(entries[i].VendorGuid, guid)) continue;
    if (table != nullptr) {
      // Replacing keeps the entry's position and the count.
      entries[i].VendorTable = table;
    } else {
      // Closes the gap and keeps the order; memmove is needed because the ranges overlap. Removing
      // index 1 of 4 moves two entries down and leaves a count of 3; removing the last one moves
      // nothing.
      memmove(&entries[i], &entries[i + 1], (system.NumberOfTableEntries - i - 1) * sizeof(entries[0]));
      system.NumberOfTableEntries--;
    }
    return EFI_SUCCESS;
  }
  // A null table asks for removal, and there is no entry to remove.
  if (table == nullptr) return EFI_NOT_FOUND;
  // Reached only for a new GUID, so replacing and removing still work when the array is full.
  if (system.NumberOfTableEntries == fake_config_table_capacity) return EFI_OUT_OF_RESOURCES;
  entries[system.NumberOfTableEntries++] = {guid, table};
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fake_InstallConfigurationTable(const EFI_GUID* guid, VOID* table) {
  EFI_STATUS status;
  if (fake_enter(fake_service::InstallConfigurationTable, &status)) return status;
  if (guid == nullptr) return EFI_INVALID_PARAMETER;
  return install_table(*guid, table);
}

// ---- Runtime services ----

EFI_STATUS EFIAPI fake_GetVariable(const CHAR16* name, const EFI_GUID* vendor, UINT32* attributes, UINTN* data_size,
                                   VOID* data) {
  EFI_STATUS status;
  if (fake_enter(fake_service::GetVariable, &status)) return status;
  if (name == nullptr || vendor == nullptr || data_size == nullptr) return EFI_INVALID_PARAMETER;
  for (const fake_variable& variable : fake_state.variables) {
    if (variable.name != name || !efi_guid_equal(variable.vendor, *vendor)) continue;
    // *data_size is the capacity on entry and the real size on return: 8 offered for 12 bytes of
    // data gives 12 and EFI_BUFFER_TOO_SMALL. The attributes are not written in that case.
    if (*data_size < variable.data.size()) {
      *data_size = variable.data.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    // Tested after the size so that a null buffer can be used to ask for it. An empty variable
    // needs no buffer.
    if (data == nullptr && !variable.data.empty()) return EFI_INVALID_PARAMETER;
    memcpy(data, variable.data.data(), variable.data.size());
    *data_size = variable.data.size();
    if (attributes != nullptr) *attributes = variable.attributes;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI fake_SetVirtualAddressMap(UINTN map_size, UINTN descriptor_size, UINT32 version,
                                            EFI_MEMORY_DESCRIPTOR* map) {
  EFI_STATUS status;
  if (fake_enter(fake_service::SetVirtualAddressMap, &status)) return status;
  // The call is recorded and no pointer is converted. The descriptors are copied, so the record
  // does not depend on the caller's buffer afterwards.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(map);
  fake_state.virtual_map = {map_size, descriptor_size, version,
                            bytes == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(bytes, bytes + map_size)};
  return EFI_SUCCESS;
}

// ---- PCI ----

fake_pci_function* pci_of(EFI_PCI_IO_PROTOCOL* protocol) { return reinterpret_cast<fake_pci_function*>(protocol); }

// The low two bits of the width select the element size: 0, 1, 2 and 3 give 1, 2, 4 and 8 bytes.
uint32_t pci_width_bytes(EFI_PCI_IO_PROTOCOL_WIDTH width) { return 1u << (width & 3); }

EFI_STATUS EFIAPI pci_config_read(EFI_PCI_IO_PROTOCOL* protocol, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                                  UINTN count, VOID* buffer) {
  // The cast in pci_of works because the protocol is the first member of fake_pci_function; moving
  // it would break every access here.
  fake_pci_function* pci = pci_of(protocol);
  if (pci->read_status != EFI_SUCCESS) return pci->read_status;
  uint32_t bytes = pci_width_bytes(width) * count;
  // The range may end exactly at the end of the 256 bytes: one 4-byte element at 0xfc ends at 256
  // and is accepted, two end at 260 and are refused. Widths above Uint64, the FIFO and fill forms,
  // are refused too.
  if (width > EfiPciIoWidthUint64 || offset + bytes > sizeof(pci->config)) return EFI_UNSUPPORTED;
  memcpy(buffer, pci->config + offset, bytes);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI pci_config_write(EFI_PCI_IO_PROTOCOL* protocol, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                                   UINTN count, VOID* buffer) {
  fake_pci_function* pci = pci_of(protocol);
  if (pci->write_status != EFI_SUCCESS) return pci->write_status;
  uint32_t bytes = pci_width_bytes(width) * count;
  if (width > EfiPciIoWidthUint64 || offset + bytes > sizeof(pci->config)) return EFI_UNSUPPORTED;
  // The space is plain storage without read-only registers, so what is written at an offset is
  // what the next read returns and what a test finds in config.
  memcpy(pci->config + offset, buffer, bytes);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI pci_get_location(EFI_PCI_IO_PROTOCOL* protocol, UINTN* segment, UINTN* bus, UINTN* device,
                                   UINTN* function) {
  fake_pci_function* pci = pci_of(protocol);
  *segment = pci->segment;
  *bus = pci->bus;
  *device = pci->device;
  *function = pci->function;
  return EFI_SUCCESS;
}

}  // namespace

bool fake_enter(fake_service service, EFI_STATUS* status) {
  uint32_t index = static_cast<uint32_t>(service);
  // The number is kept in a local because a hook may call the same service and raise the counter;
  // the faults below must still be matched against this call.
  uint32_t call = ++fake_state.calls[index];
  // Two separate counts: this one starts once the exit has succeeded, the next one as soon as it
  // has been attempted.
  if (fake_state.exited && is_boot_service(service)) fake_state.calls_after_exit++;
  if (fake_state.exit_called && is_boot_service(service) && service != fake_service::GetMemoryMap &&
      service != fake_service::ExitBootServices)
    fake_state.calls_after_exit_call++;
  // Set before the faults are looked up, so an ExitBootServices call that is made to fail still
  // marks the attempt.
  if (service == fake_service::ExitBootServices) fake_state.exit_called = true;
  // Runs before the fault search, so a hook can add a fault that hits this very call.
  if (fake_state.hooks[index] != nullptr) fake_state.hooks[index](call);
  // The first matching fault in the order added decides. With first_call 2, a plain fault hits
  // call 2 alone, and a sticky one hits calls 2, 3 and onwards. *status is written only when a
  // fault matches.
  for (const fake_fault& fault : fake_state.faults[index]) {
    if (call == fault.first_call || (fault.sticky && call > fault.first_call)) {
      *status = fault.status;
      return true;
    }
  }
  return false;
}

void fake_firmware_reset(uint32_t ram_bytes) {
  fake_firmware_state& s = fake_state;
  for (uint32_t i = 0; i < static_cast<uint32_t>(fake_service::count); i++) {
    s.calls[i] = 0;
    s.faults[i].clear();
    s.hooks[i] = nullptr;
  }
  s.console.clear();
  s.keys.clear();
  // Destroys the handle records, so handles kept from before the reset must not be used again.
  s.handles.clear();
  s.disconnects.clear();
  s.pci_functions.clear();
  s.graphics_outputs.clear();
  s.rng.reset();
  s.volumes.clear();
  s.file_handles.clear();
  s.load_file_providers.clear();
  s.tcg2s.clear();
  s.variables.clear();
  s.virtual_map = {};
  s.events.clear();
  s.stalled_us = 0;
  fake_memory_reset(ram_bytes);

  // Cleared first so that services not assigned below stay null instead of keeping what a test put
  // there.
  s.boot_services = {};
  EFI_BOOT_SERVICES& bs = s.boot_services;
  // The last two values are the CRC and the reserved field; no checksum is computed.
  bs.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, fake_revision, sizeof(EFI_BOOT_SERVICES), 0, 0};
  bs.AllocatePages = fake_AllocatePages;
  bs.FreePages = fake_FreePages;
  bs.GetMemoryMap = fake_GetMemoryMap;
  bs.AllocatePool = fake_AllocatePool;
  bs.FreePool = fake_FreePool;
  bs.CreateEvent = fake_CreateEvent;
  bs.SetTimer = fake_SetTimer;
  bs.WaitForEvent = fake_WaitForEvent;
  bs.CloseEvent = fake_CloseEvent;
  bs.HandleProtocol = fake_HandleProtocol;
  bs.LocateHandle = fake_LocateHandle;
  bs.LocateDevicePath = fake_LocateDevicePath;
  bs.InstallConfigurationTable = fake_InstallConfigurationTable;
  bs.ExitBootServices = fake_ExitBootServices;
  bs.Stall = fake_Stall;
  bs.DisconnectController = fake_DisconnectController;
  bs.LocateProtocol = fake_LocateProtocol;

  s.runtime_services = {};
  EFI_RUNTIME_SERVICES& rt = s.runtime_services;
  rt.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, fake_revision, sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  rt.SetVirtualAddressMap = fake_SetVirtualAddressMap;
  rt.GetVariable = fake_GetVariable;

  s.con_out_mode = {1, 0, 0x07, 0, 0, 1};
  // The third slot, TestString, is left null. Calls through the others share con_out_mode, which
  // the mode pointer at the end exposes.
  s.con_out = {con_out_reset,        con_out_string,     nullptr,
               con_out_query_mode,   con_out_set_mode,   con_out_set_attribute,
               con_out_clear_screen, con_out_set_cursor, con_out_enable_cursor,
               &s.con_out_mode};
  // The key event is no event record: CloseEvent refuses it, as firmware would.
  s.key_event = &s.keys;
  // The event is the address of the key queue, used as a unique token: WaitForEvent compares it
  // and does not read through it.
  s.con_in = {con_in_reset, con_in_read_key, s.key_event};

  memset(s.config_tables, 0, sizeof(s.config_tables));
  s.system_table = {};
  EFI_SYSTEM_TABLE& st = s.system_table;
  st.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, fake_revision, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  // The table field is not const, hence the cast; the string itself must not be written to.
  st.FirmwareVendor = const_cast<CHAR16*>(fake_vendor);
  st.FirmwareRevision = 1;
  st.ConIn = &s.con_in;
  st.ConOut = &s.con_out;
  // Errors go to the same recorder as normal output, so a test sees both in the order written.
  st.StdErr = &s.con_out;
  st.RuntimeServices = &s.runtime_services;
  st.BootServices = &s.boot_services;
  st.NumberOfTableEntries = 0;
  // Points at a fixed array, so the pointer stays valid while entries are added and removed.
  st.ConfigurationTable = s.config_tables;

  // Creation order matters to LocateHandle: image, console input, console output and the image's
  // device handle come ahead of handles that a test creates.
  s.image_handle = fake_create_handle();
  st.ConsoleInHandle = fake_create_handle();
  st.ConsoleOutHandle = fake_create_handle();
  st.StandardErrorHandle = st.ConsoleOutHandle;
  fake_install_protocol(st.ConsoleInHandle, EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &s.con_in);
  fake_install_protocol(st.ConsoleOutHandle, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &s.con_out);

  // Emptied along with the loaded image below, whose LoadOptions may have pointed into this
  // buffer.
  s.load_options.clear();
  s.loaded_image = {};
  s.loaded_image.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  s.loaded_image.SystemTable = &st;
  // A bare handle with no protocols; a test installs on it what the image's boot device should
  // offer.
  s.loaded_image.DeviceHandle = fake_create_handle();
  s.loaded_image.ImageCodeType = EfiLoaderCode;
  s.loaded_image.ImageDataType = EfiLoaderData;
  fake_install_protocol(s.image_handle, EFI_LOADED_IMAGE_PROTOCOL_GUID, &s.loaded_image);

  firmware_system_table = &st;
}

EFI_SYSTEM_TABLE* fake_system_table() { return &fake_state.system_table; }
EFI_BOOT_SERVICES* fake_boot_services() { return &fake_state.boot_services; }
EFI_RUNTIME_SERVICES* fake_runtime_services() { return &fake_state.runtime_services; }
EFI_HANDLE fake_image_handle() { return fake_state.image_handle; }
EFI_LOADED_IMAGE_PROTOCOL* fake_loaded_image() { return &fake_state.loaded_image; }

void fake_set_load_options(const void* units, uint32_t byte_size) {
  // Stored before the null test, so null units with a nonzero size give the image a null pointer
  // together with that size.
  fake_state.loaded_image.LoadOptionsSize = byte_size;
  if (units == nullptr) {
    fake_state.load_options.clear();
    fake_state.loaded_image.LoadOptions = nullptr;
    return;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(units);
  fake_state.load_options.assign(bytes, bytes + byte_size);
  // Keep the buffer 2-byte aligned and non-NULL even when empty.
  fake_state.load_options.reserve(byte_size + 2);
  // Taken after reserve, which may move the buffer. The pointer holds until the options are next
  // set or the fake is reset.
  fake_state.loaded_image.LoadOptions = fake_state.load_options.data();
}

void fake_set_load_options(const std::u16string& text) {
  // The size is in bytes: u"ab" gives 4, with no terminator counted.
  fake_set_load_options(text.data(), static_cast<uint32_t>(text.size() * sizeof(CHAR16)));
}

void fake_fail_call(fake_service service, uint32_t nth, EFI_STATUS status) {
  fake_state.faults[static_cast<uint32_t>(service)].push_back({nth, false, status});
}

void fake_fail_from(fake_service service, uint32_t nth, EFI_STATUS status) {
  // Calls are numbered from 1, so nth 0 or 1 both make the service fail from its first call.
  fake_state.faults[static_cast<uint32_t>(service)].push_back({nth, true, status});
}

uint32_t fake_call_count(fake_service service) { return fake_state.calls[static_cast<uint32_t>(service)]; }

void fake_set_hook(fake_service service, fake_hook hook) { fake_state.hooks[static_cast<uint32_t>(service)] = hook; }

const std::vector<std::u16string>& fake_console_pieces() { return fake_state.console; }

std::string fake_console_text() {
  std::u16string all;
  // The pieces are joined before decoding, so a surrogate pair split over two OutputString calls
  // still becomes one character.
  for (const std::u16string& piece : fake_state.console) all += piece;
  std::string out;
  for (size_t i = 0; i < all.size(); i++) {
    uint32_t c = all[i];
    if (c >= 0xd800 && c < 0xdc00 && i + 1 < all.size() && all[i + 1] >= 0xdc00 && all[i + 1] <= 0xdfff) {
      // Each half supplies 10 bits: 0xd83d 0xde00 gives 0x10000 + 0xf400 + 0x200 = 0x1f600. The
      // extra increment then skips the low half.
      c = 0x10000 + ((c - 0xd800) << 10) + (all[i + 1] - 0xdc00);
      i++;
    } else if (c >= 0xd800 && c <= 0xdfff) {
      // A low half without a high one, or a high half at the end or before something else, becomes
      // one replacement character.
      c = 0xfffd;
    }
    append_utf8(out, c);
  }
  return out;
}

void fake_console_clear() { fake_state.console.clear(); }

void fake_queue_key(uint16_t scan_code, CHAR16 unicode_char) { fake_state.keys.push_back({scan_code, unicode_char}); }

EFI_HANDLE fake_create_handle() {
  // Records are allocated one by one, so the returned address stays valid as the list grows, until
  // the next reset.
  fake_state.handles.push_back(std::make_unique<fake_handle_record>());
  return fake_state.handles.back().get();
}

void fake_install_protocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface) {
  fake_handle_record* record = find_handle(handle);
  // An unknown handle is ignored without a report.
  if (record == nullptr) return;
  for (fake_protocol_entry& entry : record->protocols) {
    if (efi_guid_equal(entry.guid, guid)) {
      // A second install of the same GUID replaces the interface. A handle thus has at most one
      // entry per GUID, which is why handle_interface can stop at the first match.
      entry.interface = interface;
      return;
    }
  }
  record->protocols.push_back({guid, interface});
}

void fake_uninstall_protocol(EFI_HANDLE handle, const EFI_GUID& guid) {
  fake_handle_record* record = find_handle(handle);
  if (record == nullptr) return;
  // The handle outlives its last protocol, so an AllHandles search still lists it.
  std::erase_if(record->protocols, [&](const fake_protocol_entry& entry) { return efi_guid_equal(entry.guid, guid); });
}

std::vector<uint8_t> fake_vendor_media_path(const EFI_GUID& guid) {
  // The node is 20 bytes, a 4-byte header plus the 16-byte GUID, with the length stored low byte
  // first. With the end node the result has 24 bytes. When it is installed on a handle, the vector
  // must stay alive, since only the pointer is stored.
  std::vector<uint8_t> path = {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH), 0};
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&guid);
  path.insert(path.end(), bytes, bytes + sizeof(EFI_GUID));
  path.insert(path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0});
  return path;
}

const std::vector<fake_disconnect>& fake_disconnects() { return fake_state.disconnects; }

fake_pci_function* fake_add_pci_function(uint16_t class_word, uint16_t command) {
  auto pci = std::make_unique<fake_pci_function>();
  // Zeroed statuses equal EFI_SUCCESS, so reads and writes work until a test sets an error.
  memset(pci.get(), 0, sizeof(fake_pci_function));
  pci->protocol.Pci = {pci_config_read, pci_config_write};
  pci->protocol.GetLocation = pci_get_location;
  // The index serves as the bus number, so functions get distinct locations: the first is at bus
  // 0, the second at bus 1, with segment, device and function 0.
  pci->bus = fake_state.pci_functions.size();
  memcpy(pci->config + PCI_CLASS_WORD_OFFSET, &class_word, sizeof(class_word));
  memcpy(pci->config + PCI_COMMAND_OFFSET, &command, sizeof(command));
  // Taken before the move below empties pci. The object itself does not move, so the pointer
  // remains valid for the interface and the caller.
  fake_pci_function* raw = pci.get();
  fake_state.pci_functions.push_back(std::move(pci));
  fake_install_protocol(fake_create_handle(), EFI_PCI_IO_PROTOCOL_GUID, &raw->protocol);
  return raw;
}

void* fake_config_table(const EFI_GUID& guid) {
  const EFI_SYSTEM_TABLE& system = fake_state.system_table;
  // Looks through the system table, as the code under test would. install_table stores no null
  // tables, so nullptr here means that the GUID has no entry.
  for (UINTN i = 0; i < system.NumberOfTableEntries; i++)
    if (efi_guid_equal(system.ConfigurationTable[i].VendorGuid, guid)) return system.ConfigurationTable[i].VendorTable;
  return nullptr;
}

// Goes past fake_enter, so neither faults nor hooks apply. The status is dropped, and a null table
// removes the entry.
void fake_add_config_table(const EFI_GUID& guid, void* table) { install_table(guid, table); }

void fake_set_variable(const std::u16string& name, const EFI_GUID& vendor, uint32_t attributes, const void* data,
                       uint32_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  for (fake_variable& variable : fake_state.variables) {
    // Name and vendor together identify a variable; the same name under another GUID is a separate
    // one. Size 0 stores an empty variable, which GetVariable still finds, and does not delete it.
    if (variable.name == name && efi_guid_equal(variable.vendor, vendor)) {
      variable.attributes = attributes;
      variable.data.assign(bytes, bytes + size);
      return;
    }
  }
  fake_state.variables.push_back({name, vendor, attributes, std::vector<uint8_t>(bytes, bytes + size)});
}

const fake_virtual_map_call& fake_last_virtual_map() { return fake_state.virtual_map; }

uint32_t fake_live_event_count() { return fake_state.events.size(); }

fake_timer_state fake_timer_of(EFI_EVENT event) {
  fake_event_record* record = find_event(event);
  // An unknown or closed event reads as a cancelled timer. A relative timer that has fired also
  // shows TimerCancel, but keeps its trigger_time.
  return record == nullptr ? fake_timer_state{TimerCancel, 0} : record->timer;
}

uint64_t fake_stalled_microseconds() { return fake_state.stalled_us; }
