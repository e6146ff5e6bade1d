/* The string and memory routines for code that is built into the image and
 * also for unit tests and host builds: the runtime's (runtime/string.h) in
 * the image, the C library's everywhere else. */
#pragma once

#if defined(KEVRA_IMAGE)
#include "runtime/string.h"
#else
#include <string.h>
#endif
