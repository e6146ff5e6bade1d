# Build helpers shared by every directory.
#
# Each piece of boot code is compiled twice: once freestanding for the image
# (kevra_image_library) and once against the C library for the unit tests
# (kevra_test_library).  Unit tests are GoogleTest binaries run by CTest
# through qemu-arm.
#
# The image is ARMv4 code, so that it runs on every processor of its cache
# table: GCC returns with "mov pc, lr" and calls through registers with
# "mov lr, pc; mov pc, rN".  Calls into UEFI firmware, which may be Thumb
# code, still interwork: UEFI needs ARMv7, where a data-processing write
# to the pc in ARM state switches state as bx does.

include(${CMAKE_CURRENT_LIST_DIR}/warnings.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/listed_directories.cmake)

set(KEVRA_IMAGE_FLAGS
  -march=armv4 -marm -mfloat-abi=soft -mno-unaligned-access
  -ffreestanding -nostdlib -fno-exceptions -fno-rtti
  -fno-asynchronous-unwind-tables -fno-unwind-tables
  -fno-threadsafe-statics -fno-use-cxa-atexit
  -fpie -fvisibility=hidden -fno-common -ffunction-sections -fdata-sections
  -fno-stack-protector -Os -g)
# The image's code also refuses implicit narrowing and sign changes: an
# address or size cut short there is a wrong boot, not a failed test.
list(APPEND KEVRA_IMAGE_FLAGS ${KEVRA_WARNING_FLAGS} -Wconversion -Wsign-conversion)

# -Wno-psabi: every object is built by this one compiler, so its note that
# GCC 7.1 changed how some C++ library types are passed does not apply.
set(KEVRA_TEST_FLAGS -marm -g -O1 ${KEVRA_WARNING_FLAGS} -Wno-psabi)

# Freestanding objects for the image.
function(kevra_image_library name)
  add_library(${name} OBJECT ${ARGN})
  target_compile_options(${name} PRIVATE ${KEVRA_IMAGE_FLAGS}
    "$<$<COMPILE_LANGUAGE:C,CXX>:SHELL:-include ${CMAKE_SOURCE_DIR}/include/image_visibility.h>")
  target_compile_definitions(${name} PRIVATE KEVRA_IMAGE=1)
  target_include_directories(${name} PRIVATE ${KEVRA_INCLUDE_DIRS})
endfunction()

# The same sources built for the unit tests, linked with the C library.
function(kevra_test_library name)
  add_library(${name} STATIC ${ARGN})
  target_compile_options(${name} PRIVATE ${KEVRA_TEST_FLAGS})
  target_compile_definitions(${name} PUBLIC KEVRA_TEST=1)
  target_include_directories(${name} PUBLIC ${KEVRA_INCLUDE_DIRS})
endfunction()

# A GoogleTest binary; every test in it becomes a CTest test.
# kevra_unit_test(NAME SOURCES a.cpp ... LIBS lib ...)
function(kevra_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${KEVRA_TEST_FLAGS})
  target_include_directories(${name} PRIVATE ${KEVRA_INCLUDE_DIRS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main -static)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 120)
endfunction()

# The case names a system-test runner lists with --list, one a line, into
# OUT; CMake configures again when the runner or the shared QEMU module
# (or any further file named) changes.
# kevra_runner_cases(OUT PYTHON RUNNER [MORE_DEPENDS ...])
function(kevra_runner_cases out python runner)
  execute_process(COMMAND ${python} ${runner} --list OUTPUT_VARIABLE cases
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${runner} ${CMAKE_SOURCE_DIR}/tests/system/qemu_runs.py ${ARGN})
  string(REPLACE "\n" ";" cases "${cases}")
  set(${out} ${cases} PARENT_SCOPE)
endfunction()
