/* String and memory routines of the image, with their usual semantics.
 * Image code includes this instead of the C library's <string.h>. */
#pragma once

#include <stddef.h>

#include "runtime/symbol.h"

/* noexcept matches the C library's declarations when both are seen. */
#ifdef __cplusplus
#define RUNTIME_NOEXCEPT noexcept
extern "C" {
#else
#define RUNTIME_NOEXCEPT
#endif

size_t RUNTIME_SYMBOL(strlen)(const char* text) RUNTIME_NOEXCEPT;
size_t RUNTIME_SYMBOL(strnlen)(const char* text, size_t limit) RUNTIME_NOEXCEPT;
void* RUNTIME_SYMBOL(memset)(void* dest, int value, size_t count) RUNTIME_NOEXCEPT;
void* RUNTIME_SYMBOL(memcpy)(void* dest, const void* src, size_t count) RUNTIME_NOEXCEPT;
void* RUNTIME_SYMBOL(memmove)(void* dest, const void* src, size_t count) RUNTIME_NOEXCEPT;
int RUNTIME_SYMBOL(memcmp)(const void* left, const void* right, size_t count) RUNTIME_NOEXCEPT;
void* RUNTIME_SYMBOL(memchr)(const void* area, int value, size_t count) RUNTIME_NOEXCEPT;
int RUNTIME_SYMBOL(strcmp)(const char* left, const char* right) RUNTIME_NOEXCEPT;
char* RUNTIME_SYMBOL(strrchr)(const char* text, int value) RUNTIME_NOEXCEPT;
char* RUNTIME_SYMBOL(strstr)(const char* text, const char* pattern) RUNTIME_NOEXCEPT;
int RUNTIME_SYMBOL(strncmp)(const char* left, const char* right, size_t limit) RUNTIME_NOEXCEPT;

#ifdef __cplusplus
}
#endif
