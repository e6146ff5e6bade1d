# Processor cache table, dispatcher and cache/MMU routines (boot/cache.S).
# The image object and a test build of the same source: KEVRA_TEST turns the
# operations that do not trap in user mode into the trapping forms of
# include/boot/test_traps.h, which the tests' trap harness decodes back.
kevra_image_library(boot_cache_image ${CMAKE_CURRENT_LIST_DIR}/cache.S)
kevra_test_library(boot_cache_test ${CMAKE_CURRENT_LIST_DIR}/cache.S)
