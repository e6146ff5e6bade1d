/* RAM base from the boot loader's device tree.  Runs before the data pointer
 * table is fixed up and before BSS is cleared: no writable globals. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The guess when it lies in a usable memory range of the tree (or the tree
 * is missing or unusable), else the lowest usable start rounded up to 2 MiB. */
uint32_t choose_ram_base(uint32_t guess, const void* tree);

/* First cell of the root's property name, or 1 when it cannot be read. */
uint32_t root_cell_count(const void* tree, const char* name);

#ifdef __cplusplus
}
#endif
