/* Names of the freestanding runtime routines.  The image defines the
 * standard names; a unit-test build links the C library, which owns those
 * names, so there the same code is compiled under a runtime_ prefix and the
 * tests compare it with the C library. */
#pragma once

#if defined(KEVRA_TEST)
#define RUNTIME_SYMBOL(name) runtime_##name
#else
#define RUNTIME_SYMBOL(name) name
#endif
