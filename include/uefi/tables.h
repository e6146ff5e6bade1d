// The system table, boot services, runtime services and configuration
// tables.  Slots the EFI stub does not call are typed as opaque pointers
// but keep their place, so every later slot sits at its published offset.
#pragma once

#include "uefi/base.h"

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
struct EFI_DEVICE_PATH_PROTOCOL;
struct EFI_BOOT_SERVICES;
struct EFI_RUNTIME_SERVICES;

typedef VOID* EFI_UNUSED_SERVICE;

inline constexpr UINT64 EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ull;
inline constexpr UINT64 EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544f4f42ull;
inline constexpr UINT64 EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552ull;

struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  VOID* VendorTable;
};
static_assert(!KEVRA_UEFI_LAYOUT_CHECKS || sizeof(EFI_CONFIGURATION_TABLE) == 20);

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16* FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErr;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  EFI_BOOT_SERVICES* BootServices;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* ConfigurationTable;
};
static_assert(!KEVRA_UEFI_LAYOUT_CHECKS || offsetof(EFI_SYSTEM_TABLE, ConIn) == 36);
static_assert(!KEVRA_UEFI_LAYOUT_CHECKS || offsetof(EFI_SYSTEM_TABLE, ConOut) == 44);
static_assert(!KEVRA_UEFI_LAYOUT_CHECKS || offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 56);
static_assert(!KEVRA_UEFI_LAYOUT_CHECKS || offsetof(EFI_SYSTEM_TABLE, BootServices) == 60);
static_assert(!KEVRA_UEFI_LAYOUT_CHECKS || offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 64);
static_assert(!KEVRA_UEFI_LAYOUT_CHECKS || offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 68);
static_assert(!KEVRA_UEFI_LAYOUT_CHECKS || sizeof(EFI_SYSTEM_TABLE) == 72);

// Boot services.

typedef EFI_STATUS(EFIAPI* EFI_ALLOCATE_PAGES)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                               EFI_PHYSICAL_ADDRESS* Memory);
typedef EFI_STATUS(EFIAPI* EFI_FREE_PAGES)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
typedef EFI_STATUS(EFIAPI* EFI_GET_MEMORY_MAP)(UINTN* MemoryMapSize, EFI_MEMORY_DESCRIPTOR* MemoryMap, UINTN* MapKey,
                                               UINTN* DescriptorSize, UINT32* DescriptorVersion);
typedef EFI_STATUS(EFIAPI* EFI_ALLOCATE_POOL)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer);
typedef EFI_STATUS(EFIAPI* EFI_FREE_POOL)(VOID* Buffer);
typedef EFI_STATUS(EFIAPI* EFI_CREATE_EVENT)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                             VOID* NotifyContext, EFI_EVENT* Event);
typedef EFI_STATUS(EFIAPI* EFI_SET_TIMER)(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
typedef EFI_STATUS(EFIAPI* EFI_WAIT_FOR_EVENT)(UINTN NumberOfEvents, EFI_EVENT* Event, UINTN* Index);
typedef EFI_STATUS(EFIAPI* EFI_CLOSE_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI* EFI_HANDLE_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface);
typedef EFI_STATUS(EFIAPI* EFI_LOCATE_HANDLE)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol,
                                              VOID* SearchKey, UINTN* BufferSize, EFI_HANDLE* Buffer);
typedef EFI_STATUS(EFIAPI* EFI_LOCATE_DEVICE_PATH)(const EFI_GUID* Protocol, EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                                                   EFI_HANDLE* Device);
typedef EFI_STATUS(EFIAPI* EFI_INSTALL_CONFIGURATION_TABLE)(const EFI_GUID* Guid, VOID* Table);
typedef EFI_STATUS(EFIAPI* EFI_EXIT_BOOT_SERVICES)(EFI_HANDLE ImageHandle, UINTN MapKey);
typedef EFI_STATUS(EFIAPI* EFI_STALL)(UINTN Microseconds);
typedef EFI_STATUS(EFIAPI* EFI_DISCONNECT_CONTROLLER)(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                                      EFI_HANDLE ChildHandle);
typedef EFI_STATUS(EFIAPI* EFI_LOCATE_PROTOCOL)(const EFI_GUID* Protocol, VOID* Registration, VOID** Interface);

struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;

  EFI_UNUSED_SERVICE RaiseTPL;
  EFI_UNUSED_SERVICE RestoreTPL;

  EFI_ALLOCATE_PAGES AllocatePages;
  EFI_FREE_PAGES FreePages;
  EFI_GET_MEMORY_MAP GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;

  EFI_CREATE_EVENT CreateEvent;
  EFI_SET_TIMER SetTimer;
  EFI_WAIT_FOR_EVENT WaitForEvent;
  EFI_UNUSED_SERVICE SignalEvent;
  EFI_CLOSE_EVENT CloseEvent;
  EFI_UNUSED_SERVICE CheckEvent;

  EFI_UNUSED_SERVICE InstallProtocolInterface;
  EFI_UNUSED_SERVICE ReinstallProtocolInterface;
  EFI_UNUSED_SERVICE UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  VOID* Reserved;
  EFI_UNUSED_SERVICE RegisterProtocolNotify;
  EFI_LOCATE_HANDLE LocateHandle;
  EFI_LOCATE_DEVICE_PATH LocateDevicePath;
  EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;

  EFI_UNUSED_SERVICE LoadImage;
  EFI_UNUSED_SERVICE StartImage;
  EFI_UNUSED_SERVICE Exit;
  EFI_UNUSED_SERVICE UnloadImage;
  EFI_EXIT_BOOT_SERVICES ExitBootServices;

  EFI_UNUSED_SERVICE GetNextMonotonicCount;
  EFI_STALL Stall;
  EFI_UNUSED_SERVICE SetWatchdogTimer;

  EFI_UNUSED_SERVICE ConnectController;
  EFI_DISCONNECT_CONTROLLER DisconnectController;

  EFI_UNUSED_SERVICE OpenProtocol;
  EFI_UNUSED_SERVICE CloseProtocol;
  EFI_UNUSED_SERVICE OpenProtocolInformation;

  EFI_UNUSED_SERVICE ProtocolsPerHandle;
  EFI_UNUSED_SERVICE LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  EFI_UNUSED_SERVICE InstallMultipleProtocolInterfaces;
  EFI_UNUSED_SERVICE UninstallMultipleProtocolInterfaces;

  EFI_UNUSED_SERVICE CalculateCrc32;

  EFI_UNUSED_SERVICE CopyMem;
  EFI_UNUSED_SERVICE SetMem;
  EFI_UNUSED_SERVICE CreateEventEx;
};
static_assert(!KEVRA_UEFI_LAYOUT_CHECKS || offsetof(EFI_BOOT_SERVICES, AllocatePages) == 32);
static_assert(!KEVRA_UEFI_LAYOUT_CHECKS || offsetof(EFI_BOOT_SERVICES, FreePages) == 36);
static_assert(!KEVRA_UEFI_LAYOUT_CHECKS || offsetof(EFI_BOOT_SERVICES, GetMemoryMap) == 40);
static_assert(!KEVRA_UEFI_LAYOUT_CHECKS || offsetof(EFI_BOOT_SERVICES, AllocatePool) == 44);
static_assert(!KEVRA_UEFI_LAYOUT_CHECKS || offsetof(EFI_BOOT_SERVICES, FreePool) == 48);
static_assert(!KEVRA_UEFI_LAYOUT_CHECKS || offsetof(EFI_BOOT_SERVICES, CreateEvent) == 52);
static_assert(!KEVRA_UEFI_LAYOUT_CHECKS || offsetof(EFI_BOOT_SERVICES, SetTimer) == 56);
static_assert(!KEVRA_UEFI_LAYOUT_CHECKS || offsetof(EFI_BOOT_SERVICES, WaitForEvent) == 60);
static_assert(!KEVRA_UEFI_LAYOUT_CHECKS || offsetof(EFI_BOOT_SERVICES, CloseEvent) == 68);
static_assert(!KEVRA_UEFI_LAYOUT_CHECKS || offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 88);
static_assert(!KEVRA_UEFI_LAYOUT_CHECKS || offsetof(EFI_BOOT_SERVICES, LocateHandle) == 100);
static_assert(!KEVRA_UEFI_LAYOUT_CHECKS || offsetof(EFI_BOOT_SERVICES, LocateDevicePath) == 104);
static_assert(!KEVRA_UEFI_LAYOUT_CHECKS || offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == 108);
static_assert(!KEVRA_UEFI_LAYOUT_CHECKS || offsetof(EFI_BOOT_SERVICES, ExitBootServices) == 128);
static_assert(!KEVRA_UEFI_LAYOUT_CHECKS || offsetof(EFI_BOOT_SERVICES, Stall) == 136);
static_assert(!KEVRA_UEFI_LAYOUT_CHECKS || offsetof(EFI_BOOT_SERVICES, DisconnectController) == 148);
static_assert(!KEVRA_UEFI_LAYOUT_CHECKS || offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 172);
static_assert(!KEVRA_UEFI_LAYOUT_CHECKS || sizeof(EFI_BOOT_SERVICES) == 200);

// Runtime services.

typedef EFI_STATUS(EFIAPI* EFI_SET_VIRTUAL_ADDRESS_MAP)(UINTN MemoryMapSize, UINTN DescriptorSize,
                                                        UINT32 DescriptorVersion, EFI_MEMORY_DESCRIPTOR* VirtualMap);
typedef EFI_STATUS(EFIAPI* EFI_GET_VARIABLE)(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32* Attributes,
                                             UINTN* DataSize, VOID* Data);

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;

  EFI_UNUSED_SERVICE GetTime;
  EFI_UNUSED_SERVICE SetTime;
  EFI_UNUSED_SERVICE GetWakeupTime;
  EFI_UNUSED_SERVICE SetWakeupTime;

  EFI_SET_VIRTUAL_ADDRESS_MAP SetVirtualAddressMap;
  EFI_UNUSED_SERVICE ConvertPointer;

  EFI_GET_VARIABLE GetVariable;
  EFI_UNUSED_SERVICE GetNextVariableName;
  EFI_UNUSED_SERVICE SetVariable;

  EFI_UNUSED_SERVICE GetNextHighMonotonicCount;
  EFI_UNUSED_SERVICE ResetSystem;

  EFI_UNUSED_SERVICE UpdateCapsule;
  EFI_UNUSED_SERVICE QueryCapsuleCapabilities;

  EFI_UNUSED_SERVICE QueryVariableInfo;
};
static_assert(!KEVRA_UEFI_LAYOUT_CHECKS || offsetof(EFI_RUNTIME_SERVICES, SetVirtualAddressMap) == 40);
static_assert(!KEVRA_UEFI_LAYOUT_CHECKS || offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 48);
static_assert(!KEVRA_UEFI_LAYOUT_CHECKS || sizeof(EFI_RUNTIME_SERVICES) == 80);

// Tables the firmware may publish about its own runtime behaviour.

struct EFI_PROPERTIES_TABLE {
  UINT32 Version;
  UINT32 Length;
  UINT64 MemoryProtectionAttribute;
};
static_assert(offsetof(EFI_PROPERTIES_TABLE, MemoryProtectionAttribute) == 8);

inline constexpr UINT64 EFI_PROPERTIES_RUNTIME_MEMORY_PROTECTION_NON_EXECUTABLE_PE_DATA = 0x1;

struct EFI_RT_PROPERTIES_TABLE {
  UINT16 Version;
  UINT16 Length;
  UINT32 RuntimeServicesSupported;
};
static_assert(offsetof(EFI_RT_PROPERTIES_TABLE, RuntimeServicesSupported) == 4);

inline constexpr UINT32 EFI_RT_SUPPORTED_GET_TIME = 0x0001;
inline constexpr UINT32 EFI_RT_SUPPORTED_SET_TIME = 0x0002;
inline constexpr UINT32 EFI_RT_SUPPORTED_GET_WAKEUP_TIME = 0x0004;
inline constexpr UINT32 EFI_RT_SUPPORTED_SET_WAKEUP_TIME = 0x0008;
inline constexpr UINT32 EFI_RT_SUPPORTED_GET_VARIABLE = 0x0010;
inline constexpr UINT32 EFI_RT_SUPPORTED_GET_NEXT_VARIABLE_NAME = 0x0020;
inline constexpr UINT32 EFI_RT_SUPPORTED_SET_VARIABLE = 0x0040;
inline constexpr UINT32 EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP = 0x0080;
inline constexpr UINT32 EFI_RT_SUPPORTED_CONVERT_POINTER = 0x0100;
inline constexpr UINT32 EFI_RT_SUPPORTED_GET_NEXT_HIGH_MONOTONIC_COUNT = 0x0200;
inline constexpr UINT32 EFI_RT_SUPPORTED_RESET_SYSTEM = 0x0400;
inline constexpr UINT32 EFI_RT_SUPPORTED_UPDATE_CAPSULE = 0x0800;
inline constexpr UINT32 EFI_RT_SUPPORTED_QUERY_CAPSULE_CAPABILITIES = 0x1000;
inline constexpr UINT32 EFI_RT_SUPPORTED_QUERY_VARIABLE_INFO = 0x2000;
inline constexpr UINT32 EFI_RT_SUPPORTED_ALL = 0x3fff;
