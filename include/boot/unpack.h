/* Unpacking of the payload and the unpack heap.  This code reaches its
 * globals only through data_pointer_table, so it runs the same wherever the
 * image was loaded once the table is fixed up. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "xz/xz.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*unpack_error_callback)(const char* message);

/* Unpacks [payload_start, payload_end) to kernel_dest with the heap
 * [heap_base, heap_end); returns 0, halts on any failure.  kernel_dest is a
 * plain address: the caller clears caches_deferred (bit 0) first. */
int unpack_kernel(uint8_t* kernel_dest, uintptr_t heap_base, uintptr_t heap_end);

/* Decodes one .xz stream from in (the bytes behind its footer are handed in
 * and not read) into out, writing at most out_limit bytes.  Returns 0, or
 * calls on_error once with the message and returns -1. */
int xz_unpack(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_limit, unpack_error_callback on_error);

/* The message xz_unpack reports for a decoder result other than success. */
const char* xz_result_message(enum xz_ret result);

/* Bump allocator over [heap_start, heap_limit): 4-byte-aligned blocks, all
 * memory returned once every block is given back. */
void* heap_alloc(int32_t size);
void heap_free(void* block);

/* BSS globals, reached by the code above through data_pointer_table only. */
extern uintptr_t heap_start;
extern uintptr_t heap_limit;
extern uintptr_t heap_next;
extern int32_t heap_live_count;
#define CRC32_LOOKUP_ENTRIES 256
extern uint32_t crc32_lookup[CRC32_LOOKUP_ENTRIES];

#ifdef __cplusplus
}
#endif
