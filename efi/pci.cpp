// Stopping PCI bus masters.  See include/efi/pci.h.

#include "efi/pci.h"

#include "efi/console.h"
#include "efi/settings.h"

namespace {

EFI_PCI_IO_PROTOCOL* pci_io_of(EFI_BOOT_SERVICES* services, EFI_HANDLE handle) {
  void* interface = nullptr;
  if (services->HandleProtocol(handle, &EFI_PCI_IO_PROTOCOL_GUID, &interface) != EFI_SUCCESS) return nullptr;
  return static_cast<EFI_PCI_IO_PROTOCOL*>(interface);
}

bool read_config_word(EFI_PCI_IO_PROTOCOL* pci, uint32_t offset, uint16_t* value) {
  return pci->Pci.Read(pci, EfiPciIoWidthUint16, offset, 1, value) == EFI_SUCCESS;
}

// Detaches the firmware's drivers from every function off bus 0 but the
// VGA-compatible display controllers.
void disconnect_functions(EFI_BOOT_SERVICES* services, const EFI_HANDLE* handles, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    EFI_PCI_IO_PROTOCOL* pci = pci_io_of(services, handles[i]);
    if (pci == nullptr) continue;
    UINTN segment, bus, device, function;
    if (pci->GetLocation(pci, &segment, &bus, &device, &function) != EFI_SUCCESS || bus == 0) continue;
    uint16_t class_word;
    if (!read_config_word(pci, PCI_CLASS_WORD_OFFSET, &class_word) || class_word == pci_class_vga_display) continue;
    services->DisconnectController(handles[i], nullptr, nullptr);
  }
}

// Clears Bus Master Enable on every PCI-to-PCI bridge, on any bus.
void quiet_bridges(EFI_BOOT_SERVICES* services, const EFI_HANDLE* handles, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    EFI_PCI_IO_PROTOCOL* pci = pci_io_of(services, handles[i]);
    if (pci == nullptr) continue;
    uint16_t class_word;
    if (!read_config_word(pci, PCI_CLASS_WORD_OFFSET, &class_word) || class_word != pci_class_pci_bridge) continue;
    uint16_t command;
    if (!read_config_word(pci, PCI_COMMAND_OFFSET, &command) || (command & EFI_PCI_COMMAND_BUS_MASTER) == 0) continue;
    command = static_cast<uint16_t>(command & ~EFI_PCI_COMMAND_BUS_MASTER);
    if (pci->Pci.Write(pci, EfiPciIoWidthUint16, PCI_COMMAND_OFFSET, 1, &command) != EFI_SUCCESS)
      stub_print(STUB_LEVEL_ERROR "ERROR: Failed to disable PCI busmastering\n");
  }
}

}  // namespace

void stop_pci_bus_masters() {
  EFI_BOOT_SERVICES* services = boot_services();

  UINTN size = 0;
  EFI_STATUS status = services->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size, nullptr);
  if (status == EFI_SUCCESS || status == EFI_NOT_FOUND) return;
  if (status != EFI_BUFFER_TOO_SMALL) {
    stub_print(STUB_LEVEL_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
    return;
  }

  void* pci_handle = nullptr;
  if (services->AllocatePool(EfiLoaderData, size, &pci_handle) != EFI_SUCCESS) {
    stub_print(STUB_LEVEL_ERROR "ERROR: Failed to allocate memory for 'pci_handle'\n");
    return;
  }
  const UINTN allocated = size;
  status = services->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size,
                                  static_cast<EFI_HANDLE*>(pci_handle));
  if (status != EFI_SUCCESS) {
    stub_print(STUB_LEVEL_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
    services->FreePool(pci_handle);
    return;
  }

  // Only handles inside the buffer are walked, whatever size came back.
  const uint32_t count = static_cast<uint32_t>((size < allocated ? size : allocated) / sizeof(EFI_HANDLE));
  const auto* handles = static_cast<const EFI_HANDLE*>(pci_handle);
  disconnect_functions(services, handles, count);
  quiet_bridges(services, handles, count);
  services->FreePool(pci_handle);
}
