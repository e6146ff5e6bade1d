/* Typed access to data_pointer_table for the boot core's C++ code. */
#pragma once

#include "boot/data_pointers.h"

/* The object whose address the build stored in a slot. */
template <typename T>
inline T* data_pointer(unsigned slot) {
  return static_cast<T*>(data_pointer_table[slot]);
}
