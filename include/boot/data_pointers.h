/* Slots of data_pointer_table, the table of link-time addresses at the start
 * of .data that the start-up fixes up by the load delta before BSS is cleared.
 * The unpacking code and the heap reach their globals only through it, so
 * they work before and after a relocation.  Usable from C++ and assembly. */
/* The assembler reads this file too: its layout is kept as written. */
/* clang-format off */
#pragma once

#define DPT_PAYLOAD_START     0
#define DPT_PAYLOAD_END       1
#define DPT_HALT_WITH_MESSAGE 2
#define DPT_HEAP_START        3
#define DPT_HEAP_LIMIT        4
#define DPT_HEAP_NEXT         5
#define DPT_HEAP_LIVE_COUNT   6
#define DPT_CRC32_LOOKUP      7
#define DPT_SLOT_COUNT        10  /* the rest hold the libraries' own address slots */

#ifndef __ASSEMBLER__
#ifdef __cplusplus
extern "C" {
#endif
extern void *data_pointer_table[DPT_SLOT_COUNT];
#ifdef __cplusplus
}
#endif
#endif
