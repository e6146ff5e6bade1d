// The boot core's UEFI entry (boot/uefi_entry.S): unpacks and starts the
// kernel.  Called with boot services exited; never returns.
#pragma once

#include <stdint.h>

extern "C" [[noreturn]] void uefi_enter_boot_core(uint32_t kernel_dest, uint32_t tree, uint32_t tree_size);
