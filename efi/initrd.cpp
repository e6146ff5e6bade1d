// The initial RAM disk from the vendor media device path.  See
// include/efi/initrd.h.

#include "efi/initrd.h"

#include "efi/console.h"
#include "efi/memory.h"
#include "efi/settings.h"

// Read-only: the firmware only moves its pointer along the path.
const uint8_t initrd_media_device_path[initrd_media_device_path_bytes] = {
    MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH), 0,
    // KEVRA_EFI_INITRD_MEDIA_GUID in UEFI byte order.
    0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f, 0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68,
    END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0};

namespace {

// A firmware without the path, or without room for the disk, boots on
// without one.
EFI_STATUS no_initrd(uint32_t* address, uint32_t* size) {
  *address = 0;
  *size = 0;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS load_initrd_from_media_path(uint32_t* address, uint32_t* size, uint32_t max) {
  if (address == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  EFI_BOOT_SERVICES* services = boot_services();

  auto* path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<uint8_t*>(initrd_media_device_path));
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = services->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &path, &handle);
  if (status == EFI_NOT_FOUND) return no_initrd(address, size);
  if (status != EFI_SUCCESS) return status;

  void* interface = nullptr;
  status = services->HandleProtocol(handle, &EFI_LOAD_FILE2_PROTOCOL_GUID, &interface);
  if (status == EFI_NOT_FOUND) return no_initrd(address, size);
  if (status != EFI_SUCCESS) return status;
  auto* load_file = static_cast<EFI_LOAD_FILE2_PROTOCOL*>(interface);

  UINTN buffer_size = 0;
  status = load_file->LoadFile(load_file, path, FALSE, &buffer_size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) return EFI_LOAD_ERROR;
  // A size that asks for no byte, or for more pages than 32 bits address,
  // is no disk that could be loaded.
  if (buffer_size == 0) return EFI_LOAD_ERROR;
  if (buffer_size > max_initrd_bytes) return EFI_OUT_OF_RESOURCES;
  const uint32_t allocated_size = static_cast<uint32_t>(buffer_size);

  uint32_t pages = 0;
  status = allocate_pages_below(allocated_size, &pages, max);
  if (status == EFI_NOT_FOUND) return no_initrd(address, size);
  if (status != EFI_SUCCESS) return status;

  status =
      load_file->LoadFile(load_file, path, FALSE, &buffer_size, reinterpret_cast<void*>(static_cast<uintptr_t>(pages)));
  // A load that claims more bytes than the pages hold cannot be handed on.
  if (status != EFI_SUCCESS || buffer_size > allocated_size) {
    release_page_span(allocated_size, pages);
    return EFI_LOAD_ERROR;
  }

  *address = pages;
  *size = static_cast<uint32_t>(buffer_size);
  stub_print(STUB_LEVEL_INFO "Loaded initrd from KEVRA_EFI_INITRD_MEDIA_GUID device path\n");
  return EFI_SUCCESS;
}
