// Base types, status codes and the small structures every UEFI interface
// shares, as laid out for 32-bit ARM: UINTN and pointers are 32 bits,
// natural alignment (64-bit fields on 8-byte boundaries), AAPCS calls.
// UINTN follows the pointer width so that the host fuzz targets can build
// the same code; the layout checks apply to the 32-bit build only.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The firmware calls with the platform's standard procedure call standard,
// which on ARM is AAPCS: no attribute is needed.
#define EFIAPI

// One byte, unlike a C++ enum or int flag, and the type itself admits values other than 0 and 1.
// Test it against 0 instead of comparing it with TRUE.
typedef uint8_t BOOLEAN;
typedef int8_t INT8;
typedef uint8_t UINT8;
typedef int16_t INT16;
typedef uint16_t UINT16;
typedef int32_t INT32;
typedef uint32_t UINT32;
typedef int64_t INT64;
typedef uint64_t UINT64;
// INTN and UINTN change size with the pointer width, so a structure that holds one has a different
// layout in a 64-bit host build.
typedef intptr_t INTN;
typedef uintptr_t UINTN;
typedef char CHAR8;
// char16_t rather than uint16_t so that u"..." literals are UCS-2 text.
typedef char16_t CHAR16;
typedef void VOID;

typedef UINTN EFI_STATUS;
// Handles and events are both plain VOID pointers: the compiler accepts one in place of the other,
// so argument order needs care.
typedef VOID* EFI_HANDLE;
typedef VOID* EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_LBA;
// Stays 64 bits wide even where pointers have 32. Convert a pointer through UINTN first: GCC
// sign-extends a direct cast to a wider integer, which would turn 0x80000000 into
// 0xffffffff80000000.
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

#if UINTPTR_MAX == 0xffffffffu
#define KEVRA_UEFI_LAYOUT_CHECKS 1
// With 4-byte alignment the memory descriptor would shrink from 40 to 36 bytes, and its 64-bit
// fields would no longer sit where the firmware writes them.
static_assert(alignof(UINT64) == 8, "AAPCS aligns 64-bit fields to 8 bytes");
#else
// Defined as 0 here instead of left undefined, so users must test it with #if; #ifdef would be
// true in both builds.
#define KEVRA_UEFI_LAYOUT_CHECKS 0
#endif

inline constexpr BOOLEAN TRUE = 1;
inline constexpr BOOLEAN FALSE = 0;

// Status codes.  Errors have the top bit of UINTN set, warnings do not.
inline constexpr EFI_STATUS EFI_ERROR_BIT = EFI_STATUS{1} << (sizeof(EFI_STATUS) * 8 - 1);
// On 32-bit ARM code 14 becomes 0x8000000e; on a 64-bit host the same code has bit 63 set instead.
// Compare with the named constants, not with literal numbers.
constexpr EFI_STATUS efi_error_code(UINTN code) { return EFI_ERROR_BIT | code; }
// False for warnings as well as for EFI_SUCCESS, so a call that ended with a warning passes this
// test. Compare with EFI_SUCCESS where a warning must not pass.
constexpr bool EFI_ERROR(EFI_STATUS status) { return (status & EFI_ERROR_BIT) != 0; }

inline constexpr EFI_STATUS EFI_SUCCESS = 0;
inline constexpr EFI_STATUS EFI_LOAD_ERROR = efi_error_code(1);
inline constexpr EFI_STATUS EFI_INVALID_PARAMETER = efi_error_code(2);
inline constexpr EFI_STATUS EFI_UNSUPPORTED = efi_error_code(3);
inline constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = efi_error_code(4);
inline constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = efi_error_code(5);
inline constexpr EFI_STATUS EFI_NOT_READY = efi_error_code(6);
inline constexpr EFI_STATUS EFI_DEVICE_ERROR = efi_error_code(7);
inline constexpr EFI_STATUS EFI_WRITE_PROTECTED = efi_error_code(8);
inline constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = efi_error_code(9);
inline constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = efi_error_code(10);
inline constexpr EFI_STATUS EFI_VOLUME_FULL = efi_error_code(11);
inline constexpr EFI_STATUS EFI_NO_MEDIA = efi_error_code(12);
inline constexpr EFI_STATUS EFI_MEDIA_CHANGED = efi_error_code(13);
inline constexpr EFI_STATUS EFI_NOT_FOUND = efi_error_code(14);
inline constexpr EFI_STATUS EFI_ACCESS_DENIED = efi_error_code(15);
inline constexpr EFI_STATUS EFI_NO_RESPONSE = efi_error_code(16);
inline constexpr EFI_STATUS EFI_NO_MAPPING = efi_error_code(17);
inline constexpr EFI_STATUS EFI_TIMEOUT = efi_error_code(18);
inline constexpr EFI_STATUS EFI_NOT_STARTED = efi_error_code(19);
inline constexpr EFI_STATUS EFI_ALREADY_STARTED = efi_error_code(20);
inline constexpr EFI_STATUS EFI_ABORTED = efi_error_code(21);
inline constexpr EFI_STATUS EFI_ICMP_ERROR = efi_error_code(22);
inline constexpr EFI_STATUS EFI_TFTP_ERROR = efi_error_code(23);
inline constexpr EFI_STATUS EFI_PROTOCOL_ERROR = efi_error_code(24);
inline constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = efi_error_code(25);
inline constexpr EFI_STATUS EFI_SECURITY_VIOLATION = efi_error_code(26);
inline constexpr EFI_STATUS EFI_CRC_ERROR = efi_error_code(27);
inline constexpr EFI_STATUS EFI_END_OF_MEDIA = efi_error_code(28);
// The numbering jumps from 28 to 31, so the codes cannot index a dense table.
inline constexpr EFI_STATUS EFI_END_OF_FILE = efi_error_code(31);
inline constexpr EFI_STATUS EFI_INVALID_LANGUAGE = efi_error_code(32);
inline constexpr EFI_STATUS EFI_COMPROMISED_DATA = efi_error_code(33);

// Warnings reuse the low numbers of errors with other meanings: 4 is EFI_WARN_BUFFER_TOO_SMALL,
// while 4 with the top bit set is EFI_BAD_BUFFER_SIZE. Keep the top bit when storing or printing a
// status.
inline constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = 1;
inline constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE = 2;
inline constexpr EFI_STATUS EFI_WARN_WRITE_FAILURE = 3;
inline constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = 4;
inline constexpr EFI_STATUS EFI_WARN_STALE_DATA = 5;

// The first three fields are integers in native byte order, Data4 is a plain byte sequence. There
// is no padding, so two GUIDs can be compared as 16 raw bytes.
struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  // Brings Nanosecond to offset 8: 2 bytes of year, five single bytes and this one.
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);

// Memory.

enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType = 0,
  EfiLoaderCode = 1,
  EfiLoaderData = 2,
  EfiBootServicesCode = 3,
  EfiBootServicesData = 4,
  EfiRuntimeServicesCode = 5,
  EfiRuntimeServicesData = 6,
  EfiConventionalMemory = 7,
  EfiUnusableMemory = 8,
  EfiACPIReclaimMemory = 9,
  EfiACPIMemoryNVS = 10,
  EfiMemoryMappedIO = 11,
  EfiMemoryMappedIOPortSpace = 12,
  EfiPalCode = 13,
  EfiPersistentMemory = 14,
  EfiUnacceptedMemoryType = 15,
  // An upper bound for the types listed here, not a type of memory. A descriptor's Type is a plain
  // UINT32 and may hold larger values, so check the range before using it as an index.
  EfiMaxMemoryType = 16,
};

// Selects how AllocatePages reads its address argument on input: ignored, highest acceptable
// address, or exact start.
enum EFI_ALLOCATE_TYPE : UINT32 {
  AllocateAnyPages = 0,
  AllocateMaxAddress = 1,
  AllocateAddress = 2,
  MaxAllocateType = 3,
};

inline constexpr UINT32 EFI_PAGE_SHIFT = 12;
inline constexpr UINT32 EFI_PAGE_SIZE = 1u << EFI_PAGE_SHIFT;
inline constexpr UINT32 EFI_PAGE_MASK = EFI_PAGE_SIZE - 1;
// Rounds up without adding to size first, so sizes near the top of the range do not wrap:
// 0xffffffff gives 0xfffff + 1 = 0x100000 pages. 4096 gives 1, 4097 gives 2 and 0 gives 0.
constexpr UINTN EFI_SIZE_TO_PAGES(UINTN size) {
  return (size >> EFI_PAGE_SHIFT) + ((size & EFI_PAGE_MASK) != 0 ? 1 : 0);
}

// Memory attributes of a descriptor.
inline constexpr UINT64 EFI_MEMORY_UC = 0x1;
inline constexpr UINT64 EFI_MEMORY_WC = 0x2;
inline constexpr UINT64 EFI_MEMORY_WT = 0x4;
inline constexpr UINT64 EFI_MEMORY_WB = 0x8;
inline constexpr UINT64 EFI_MEMORY_UCE = 0x10;
inline constexpr UINT64 EFI_MEMORY_WP = 0x1000;
inline constexpr UINT64 EFI_MEMORY_RP = 0x2000;
inline constexpr UINT64 EFI_MEMORY_XP = 0x4000;
inline constexpr UINT64 EFI_MEMORY_NV = 0x8000;
inline constexpr UINT64 EFI_MEMORY_MORE_RELIABLE = 0x10000;
inline constexpr UINT64 EFI_MEMORY_RO = 0x20000;
inline constexpr UINT64 EFI_MEMORY_SP = 0x40000;
inline constexpr UINT64 EFI_MEMORY_CPU_CRYPTO = 0x80000;
// Bit 63: narrowing Attribute to 32 bits would lose this flag and make runtime regions look like
// ordinary ones.
inline constexpr UINT64 EFI_MEMORY_RUNTIME = 0x8000000000000000ull;

inline constexpr UINT32 EFI_MEMORY_DESCRIPTOR_VERSION = 1;

// Four bytes of padding follow Type, which puts PhysicalStart at 8. In a map from the firmware,
// step by the reported descriptor size, not by sizeof, since entries may be longer than this
// structure.
struct EFI_MEMORY_DESCRIPTOR {
  UINT32 Type;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  UINT64 NumberOfPages;
  UINT64 Attribute;
};
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart) == 16);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages) == 24);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, Attribute) == 32);

// Events and timers.

inline constexpr UINT32 EVT_TIMER = 0x80000000u;
inline constexpr UINT32 EVT_RUNTIME = 0x40000000u;
inline constexpr UINT32 EVT_NOTIFY_WAIT = 0x00000100u;
inline constexpr UINT32 EVT_NOTIFY_SIGNAL = 0x00000200u;
// A complete event type, not one flag: it already contains EVT_NOTIFY_SIGNAL (0x200). The next
// constant likewise includes EVT_RUNTIME and EVT_NOTIFY_SIGNAL.
inline constexpr UINT32 EVT_SIGNAL_EXIT_BOOT_SERVICES = 0x00000201u;
inline constexpr UINT32 EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE = 0x60000202u;

inline constexpr EFI_TPL TPL_APPLICATION = 4;
inline constexpr EFI_TPL TPL_CALLBACK = 8;
inline constexpr EFI_TPL TPL_NOTIFY = 16;
inline constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

enum EFI_TIMER_DELAY : UINT32 {
  TimerCancel = 0,
  TimerPeriodic = 1,
  TimerRelative = 2,
};

typedef VOID(EFIAPI* EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID* Context);

// Handle lookup.

enum EFI_LOCATE_SEARCH_TYPE : UINT32 {
  AllHandles = 0,
  ByRegisterNotify = 1,
  ByProtocol = 2,
};

enum EFI_INTERFACE_TYPE : UINT32 {
  EFI_NATIVE_INTERFACE = 0,
};

// Variables.

inline constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x1;
inline constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x2;
inline constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS = 0x4;
