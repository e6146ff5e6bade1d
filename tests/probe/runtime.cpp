// The two memory routines the compiler may call on its own.  Byte loops the
// optimiser must not turn back into calls to themselves.
#include "probe.h"

extern "C" __attribute__((optimize("no-tree-loop-distribute-patterns"))) void* memset(void* dest, int value,
                                                                                      size_t count) {
  uint8_t* d = static_cast<uint8_t*>(dest);
  for (size_t i = 0; i < count; ++i) d[i] = static_cast<uint8_t>(value);
  return dest;
}

extern "C" __attribute__((optimize("no-tree-loop-distribute-patterns"))) void* memcpy(void* dest, const void* src,
                                                                                      size_t count) {
  uint8_t* d = static_cast<uint8_t*>(dest);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  for (size_t i = 0; i < count; ++i) d[i] = s[i];
  return dest;
}
