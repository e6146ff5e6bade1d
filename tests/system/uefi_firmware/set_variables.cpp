// A UEFI application that writes a list of UEFI variables and then switches
// the machine off.  The tests use it to prepare a firmware variable store:
// the boot manager's Timeout, Boot#### entries with load options, and the
// authenticated Secure Boot keys (db, KEK, PK) signed on the host.
//
// The list is appended to the application by efi_app.py at the label
// variable_records; the application itself holds no data that would need
// relocating, so it runs wherever the firmware loads it.  Each record:
//   u32 record bytes (0 ends the list), u32 attributes, u32 name bytes,
//   u32 data bytes, 16-byte vendor GUID, UTF-16 name with its NUL, data,
//   padding to a multiple of 4.
#include <stddef.h>
#include <stdint.h>

#include "uefi/uefi.h"

namespace {

typedef EFI_STATUS(EFIAPI* set_variable_fn)(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                            UINTN DataSize, const VOID* Data);
typedef VOID(EFIAPI* reset_system_fn)(UINT32 ResetType, EFI_STATUS ResetStatus, UINTN DataSize, const VOID* ResetData);

constexpr UINT32 reset_shutdown = 2;  // EfiResetShutdown
constexpr size_t record_header_bytes = 32;
constexpr size_t status_digits = 8;

struct variable_record {
  UINT32 record_bytes;
  UINT32 attributes;
  UINT32 name_bytes;
  UINT32 data_bytes;
  EFI_GUID vendor;
};
static_assert(sizeof(variable_record) == record_header_bytes);

void print(EFI_SYSTEM_TABLE* st, const CHAR16* text) {
  st->ConOut->OutputString(st->ConOut, const_cast<CHAR16*>(text));
}

// "name=XXXXXXXX\r\n": the status in hex, so a failed write can be told
// from a refused one in the test's console log.
void report(EFI_SYSTEM_TABLE* st, const CHAR16* name, EFI_STATUS status) {
  CHAR16 line[status_digits + 4];
  line[0] = u'=';
  for (size_t i = 0; i < status_digits; ++i) {
    unsigned nibble = (status >> (4 * (status_digits - 1 - i))) & 0xf;
    line[1 + i] = static_cast<CHAR16>(nibble < 10 ? u'0' + nibble : u'a' + nibble - 10);
  }
  line[status_digits + 1] = u'\r';
  line[status_digits + 2] = u'\n';
  line[status_digits + 3] = 0;
  print(st, u"set-variables: ");
  print(st, name);
  print(st, line);
}

}  // namespace

extern "C" const UINT8 variable_records[];

extern "C" __attribute__((section(".text.entry"), used)) EFI_STATUS set_variables_main(EFI_HANDLE,
                                                                                       EFI_SYSTEM_TABLE* st) {
  auto set_variable = reinterpret_cast<set_variable_fn>(st->RuntimeServices->SetVariable);
  const UINT8* at = variable_records;
  EFI_STATUS worst = EFI_SUCCESS;
  for (;;) {
    // The list is word-aligned and so is every record.
    const auto* record = reinterpret_cast<const variable_record*>(at);
    if (record->record_bytes == 0) break;
    const auto* name = reinterpret_cast<const CHAR16*>(at + record_header_bytes);
    const UINT8* data = at + record_header_bytes + record->name_bytes;
    EFI_STATUS status = set_variable(name, &record->vendor, record->attributes, record->data_bytes, data);
    report(st, name, status);
    if (status != EFI_SUCCESS) worst = status;
    at += record->record_bytes;
  }
  print(st, worst == EFI_SUCCESS ? u"set-variables: done\r\n" : u"set-variables: failed\r\n");
  auto reset_system = reinterpret_cast<reset_system_fn>(st->RuntimeServices->ResetSystem);
  reset_system(reset_shutdown, worst, 0, nullptr);
  return worst;
}
