// State shared by the fake firmware's source files.
#pragma once

#include <deque>
#include <map>
#include <memory>

#include "fake_file_system.h"
#include "fake_firmware.h"
#include "fake_gop.h"
#include "fake_load_file2.h"
#include "fake_rng.h"
#include "fake_tcg2.h"

// Declares the single fake_state object through which the fake firmware's source files cooperate,
// with the record types it is made of. The protocol fakes put their instances here, and their
// service functions find them again either through fake_state or from the interface pointer they
// are called with. Per-service counters, faults and hooks sit beside the simulated memory map,
// handles, variables and events.
struct fake_region {
  EFI_PHYSICAL_ADDRESS base;
  uint64_t pages;
  EFI_MEMORY_TYPE type;
  uint64_t attribute;
};

struct fake_fault {
  uint32_t first_call;
  bool sticky;
  EFI_STATUS status;
};

struct fake_protocol_entry {
  EFI_GUID guid;
  // Not owned: destroying the entry leaves the object alone.
  void* interface;
};

struct fake_handle_record {
  std::vector<fake_protocol_entry> protocols;
};

struct fake_event_record {
  uint32_t type;
  fake_timer_state timer;
};

struct fake_variable {
  std::u16string name;
  EFI_GUID vendor;
  uint32_t attributes;
  std::vector<uint8_t> data;
};

// The root directory (file == nullptr) or one open file of a volume.
struct fake_file_handle {
  EFI_FILE_PROTOCOL protocol;  // first: the interface points here
  // This and file are borrowed pointers; destroying the record frees neither.
  fake_volume* volume;
  fake_file* file;
  uint64_t position;
  bool open;
};

inline constexpr uint32_t fake_config_table_capacity = 64;

struct fake_firmware_state {
  EFI_SYSTEM_TABLE system_table;
  EFI_BOOT_SERVICES boot_services;
  EFI_RUNTIME_SERVICES runtime_services;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out;
  SIMPLE_TEXT_OUTPUT_MODE con_out_mode;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL con_in;
  EFI_LOADED_IMAGE_PROTOCOL loaded_image;
  std::vector<uint8_t> load_options;

  // This array and the next two are indexed by the fake_service value, so count must stay above
  // every real service or an index runs past the end.
  uint32_t calls[static_cast<uint32_t>(fake_service::count)];
  std::vector<fake_fault> faults[static_cast<uint32_t>(fake_service::count)];
  fake_hook hooks[static_cast<uint32_t>(fake_service::count)];

  std::vector<std::u16string> console;
  std::deque<EFI_INPUT_KEY> keys;

  // Memory.
  uint64_t ram_bytes;
  std::vector<fake_region> regions;  // sorted, covering the RAM and extras
  // Keyed by address, so one address has at most one entry, and iteration runs upwards.
  std::map<EFI_PHYSICAL_ADDRESS, fake_allocation> allocations;
  // In UEFI the key stands for one state of the memory map, and ExitBootServices refuses a key
  // that is out of date.
  UINTN map_key;
  // UEFI lets this exceed sizeof(EFI_MEMORY_DESCRIPTOR), so a map is stepped through by the
  // reported size.
  uint32_t descriptor_size;
  bool exited;
  uint32_t calls_after_exit;
  bool exit_called;
  uint32_t calls_after_exit_call;
  EFI_MEMORY_DESCRIPTOR* last_map_buffer;

  // Handles: the handle is the record's address.
  std::vector<std::unique_ptr<fake_handle_record>> handles;
  EFI_HANDLE image_handle;
  std::vector<fake_disconnect> disconnects;
  std::vector<std::unique_ptr<fake_pci_function>> pci_functions;

  // The protocol fakes, one source file each.
  std::vector<std::unique_ptr<fake_gop>> graphics_outputs;
  // One instance at most, unlike its neighbours; fake_get_rng answers EFI_INVALID_PARAMETER while
  // it is empty.
  std::unique_ptr<fake_rng> rng;
  std::vector<std::unique_ptr<fake_volume>> volumes;
  std::vector<std::unique_ptr<fake_file_handle>> file_handles;
  std::vector<std::unique_ptr<fake_load_file_provider>> load_file_providers;
  // Each element is allocated on its own, so growing the vector moves only the owners and the
  // pointer fake_add_tcg2 returned stays valid.
  std::vector<std::unique_ptr<fake_tcg2>> tcg2s;

  EFI_CONFIGURATION_TABLE config_tables[fake_config_table_capacity];

  std::vector<fake_variable> variables;
  fake_virtual_map_call virtual_map;

  std::vector<std::unique_ptr<fake_event_record>> events;
  EFI_EVENT key_event;
  uint64_t stalled_us;
};

extern fake_firmware_state fake_state;

// Counts the call, runs the hook, and returns true with *status set when
// the call is to fail.
bool fake_enter(fake_service service, EFI_STATUS* status);

// Memory services (fake_memory.cpp).
void fake_memory_reset(uint32_t ram_bytes);
EFI_STATUS EFIAPI fake_AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                     EFI_PHYSICAL_ADDRESS* memory);
EFI_STATUS EFIAPI fake_FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
EFI_STATUS EFIAPI fake_GetMemoryMap(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key, UINTN* descriptor_size,
                                    UINT32* descriptor_version);
EFI_STATUS EFIAPI fake_AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer);
EFI_STATUS EFIAPI fake_FreePool(VOID* buffer);
EFI_STATUS EFIAPI fake_ExitBootServices(EFI_HANDLE image, UINTN map_key);
