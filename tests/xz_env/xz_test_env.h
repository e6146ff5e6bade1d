// Heap accounting of the C-library environment used by test and host builds.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

size_t xz_test_heap_live_bytes(void);
size_t xz_test_heap_peak_bytes(void);
// Restarts peak tracking from the current live size.
void xz_test_heap_reset_peak(void);
// Makes every allocation fail while set; for out-of-memory paths.
void xz_test_heap_fail(int fail);

#ifdef __cplusplus
}
#endif
