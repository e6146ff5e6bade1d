/* Typed access to data_pointer_table for the boot core's C++ code.  The
 * table is declared hidden so that the compiler reaches it relative to the
 * program counter instead of through a global offset table slot, which the
 * image never relocates. */
#pragma once

#pragma GCC visibility push(hidden)
#include "boot/data_pointers.h"
#pragma GCC visibility pop

/* The object whose address the build stored in a slot. */
template <typename T>
inline T *data_pointer(unsigned slot) {
  return static_cast<T *>(data_pointer_table[slot]);
}
