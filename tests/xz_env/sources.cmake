# The decoder's environment for unit tests and the host projects (fuzz,
# bench), which include this file: allocations from the C library with live
# and peak byte counts, and a static CRC table.
set(XZ_TEST_ENV_SOURCE ${CMAKE_CURRENT_LIST_DIR}/xz_test_env.cpp)
set(XZ_TEST_ENV_INCLUDE_DIR ${CMAKE_CURRENT_LIST_DIR})
