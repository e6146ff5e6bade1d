// The device tree handed to the kernel, with its /chosen node.
#pragma once

#include <stdint.h>

#include "efi/exit.h"
#include "uefi/uefi.h"

inline constexpr uint32_t new_tree_size = 0x200000;

// Builds the hand-off tree in 2 MiB of new pages (their address goes to
// *tree as soon as they exist) and leaves boot services.  EFI_SUCCESS once
// boot services are gone; the status of the first memory-map read when
// that fails; EFI_LOAD_ERROR otherwise, with the new pages released.
// *exit_called is set once ExitBootServices was called: a failure after it
// prints and releases nothing, and neither may the caller.
EFI_STATUS build_tree_and_exit_boot(EFI_HANDLE image, uint32_t* tree, uint64_t initrd_addr, uint64_t initrd_size,
                                    const char* command_line, const void* old_tree, uint32_t old_tree_length,
                                    bool* exit_called);

// Records the final map in the tree's placeholders and builds the virtual
// map; allocates nothing.
EFI_STATUS final_map_callback(const memory_map_view& view, const exit_hook_context& context);

// The firmware's own tree, or NULL (absent, or with a bad header or a
// structure block that the tree check refuses).
void* tree_from_config_table(uint32_t* length);

// The big-endian total size word of a tree header.
uint32_t tree_total_size(const void* tree);
