// String and memory routines for the image (usual semantics).  This file is
// built without builtins and without loop-to-call conversion: GCC would turn
// the loops below into calls to the very routines they define.

#include "runtime/string.h"

#include <stdint.h>

extern "C" {

size_t RUNTIME_SYMBOL(strlen)(const char* text) RUNTIME_NOEXCEPT {
  const char* end = text;
  while (*end != '\0') ++end;
  return static_cast<size_t>(end - text);
}

size_t RUNTIME_SYMBOL(strnlen)(const char* text, size_t limit) RUNTIME_NOEXCEPT {
  size_t length = 0;
  while (length < limit && text[length] != '\0') ++length;
  return length;
}

void* RUNTIME_SYMBOL(memset)(void* dest, int value, size_t count) RUNTIME_NOEXCEPT {
  auto* out = static_cast<unsigned char*>(dest);
  const auto byte = static_cast<unsigned char>(value);
  while (count-- != 0) *out++ = byte;
  return dest;
}

void* RUNTIME_SYMBOL(memcpy)(void* dest, const void* src, size_t count) RUNTIME_NOEXCEPT {
  auto* out = static_cast<unsigned char*>(dest);
  const auto* in = static_cast<const unsigned char*>(src);
  while (count-- != 0) *out++ = *in++;
  return dest;
}

void* RUNTIME_SYMBOL(memmove)(void* dest, const void* src, size_t count) RUNTIME_NOEXCEPT {
  auto* out = static_cast<unsigned char*>(dest);
  const auto* in = static_cast<const unsigned char*>(src);
  // Copying forwards is safe unless the source lies below an overlapping
  // destination; then copy from the end.
  if (reinterpret_cast<uintptr_t>(out) - reinterpret_cast<uintptr_t>(in) >= count) {
    while (count-- != 0) *out++ = *in++;
  } else {
    while (count-- != 0) out[count] = in[count];
  }
  return dest;
}

int RUNTIME_SYMBOL(memcmp)(const void* left, const void* right, size_t count) RUNTIME_NOEXCEPT {
  const auto* a = static_cast<const unsigned char*>(left);
  const auto* b = static_cast<const unsigned char*>(right);
  for (size_t i = 0; i < count; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

void* RUNTIME_SYMBOL(memchr)(const void* area, int value, size_t count) RUNTIME_NOEXCEPT {
  const auto* p = static_cast<const unsigned char*>(area);
  const auto byte = static_cast<unsigned char>(value);
  for (size_t i = 0; i < count; ++i) {
    if (p[i] == byte) return const_cast<unsigned char*>(p + i);
  }
  return nullptr;
}

int RUNTIME_SYMBOL(strncmp)(const char* left, const char* right, size_t limit) RUNTIME_NOEXCEPT {
  for (size_t i = 0; i < limit; ++i) {
    const auto a = static_cast<unsigned char>(left[i]);
    const auto b = static_cast<unsigned char>(right[i]);
    if (a != b) return a < b ? -1 : 1;
    if (a == '\0') break;
  }
  return 0;
}

int RUNTIME_SYMBOL(strcmp)(const char* left, const char* right) RUNTIME_NOEXCEPT {
  return RUNTIME_SYMBOL(strncmp)(left, right, SIZE_MAX);
}

char* RUNTIME_SYMBOL(strrchr)(const char* text, int value) RUNTIME_NOEXCEPT {
  const auto c = static_cast<char>(value);
  const char* found = nullptr;
  for (;; ++text) {
    if (*text == c) found = text;
    if (*text == '\0') return const_cast<char*>(found);
  }
}

char* RUNTIME_SYMBOL(strstr)(const char* text, const char* pattern) RUNTIME_NOEXCEPT {
  const size_t length = RUNTIME_SYMBOL(strlen)(pattern);
  for (; *text != '\0' || length == 0; ++text) {
    if (RUNTIME_SYMBOL(strncmp)(text, pattern, length) == 0) return const_cast<char*>(text);
  }
  return nullptr;
}

}  // extern "C"
