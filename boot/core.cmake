# The boot core's C++ code (unpacking, unpack heap, halts, console, RAM
# base) and the freestanding runtime (string routines, division, stack guard).

set(boot_core_sources
  ${CMAKE_CURRENT_LIST_DIR}/console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/halt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/heap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ram_base.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unpack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xz_env.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime/divide.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime/stack_guard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime/string.cpp)

# GCC would otherwise recognise the byte loops as memset/memcpy and call them.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/runtime/string.cpp PROPERTIES
  COMPILE_OPTIONS "-fno-builtin;-fno-tree-loop-distribute-patterns")

# The bounded device-tree check, run by the RAM base and by the EFI stub's
# hand-off tree on every tree from outside.
set(tree_check_sources ${CMAKE_CURRENT_LIST_DIR}/tree_structure_check.cpp)

kevra_image_library(boot_core_image ${boot_core_sources} ${tree_check_sources})
kevra_test_library(tree_check_test ${tree_check_sources})

# For unit tests: the same sources against the C library (runtime routines
# under their runtime_ names); each test binary defines data_pointer_table.
kevra_test_library(boot_core_test ${boot_core_sources})
target_link_libraries(boot_core_test PUBLIC armel_libfdt tree_check_test)
