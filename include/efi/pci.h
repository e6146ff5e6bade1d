// Stopping PCI bus masters before the exit from boot services.
#pragma once

#include <stdint.h>

// Class words at configuration offset 0x0a: base class in the high byte,
// sub-class in the low byte.
inline constexpr uint16_t pci_class_vga_display = 0x0300;
inline constexpr uint16_t pci_class_pci_bridge = 0x0604;

void stop_pci_bus_masters();
