# The boot image's raw road (header page, start-up, hand-off, HYP stub, data
# pointer table) and the archive of every image object that tools/build-image
# links around a payload.
kevra_image_library(boot_start_image
  ${CMAKE_CURRENT_LIST_DIR}/header.S
  ${CMAKE_CURRENT_LIST_DIR}/start.S
  ${CMAKE_CURRENT_LIST_DIR}/handoff.S
  ${CMAKE_CURRENT_LIST_DIR}/hyp.S
  ${CMAKE_CURRENT_LIST_DIR}/data.S)

# The link layout through the preprocessor, for the layout constants of
# include/boot/layout.h; every image links with the result.  -undef: the
# compiler's own "linux" and "unix" would otherwise be replaced too.
set(KEVRA_IMAGE_LINKER_SCRIPT ${CMAKE_BINARY_DIR}/image.ld CACHE INTERNAL "")
add_custom_command(OUTPUT ${KEVRA_IMAGE_LINKER_SCRIPT}
  COMMAND ${CMAKE_C_COMPILER} -E -P -undef -nostdinc -x assembler-with-cpp
          -I ${CMAKE_SOURCE_DIR}/include -MD -MF ${KEVRA_IMAGE_LINKER_SCRIPT}.d
          -MT ${KEVRA_IMAGE_LINKER_SCRIPT} -o ${KEVRA_IMAGE_LINKER_SCRIPT}
          ${CMAKE_CURRENT_LIST_DIR}/image.ld
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/image.ld
  DEPFILE ${KEVRA_IMAGE_LINKER_SCRIPT}.d
  COMMENT "Link layout of the boot image"
  VERBATIM)
add_custom_target(boot_image_linker_script DEPENDS ${KEVRA_IMAGE_LINKER_SCRIPT})
set(KEVRA_BUILD_IMAGE ${CMAKE_SOURCE_DIR}/tools/build-image CACHE INTERNAL "")
set(KEVRA_IMAGE_LINK_CONF ${CMAKE_BINARY_DIR}/image-link.conf CACHE INTERNAL "")

function(kevra_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    kevra_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Runs once every directory has defined its targets: the EFI stub's object
# libraries are defined after this one.
function(kevra_define_image_parts)
  kevra_collect_targets(${CMAKE_SOURCE_DIR} all_targets)
  set(parts)
  foreach(t ${all_targets})
    if(t MATCHES "^(xz_image|boot_core_image|boot_cache_image|boot_start_image|efi_image_.*)$")
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "OBJECT_LIBRARY")
        list(APPEND parts ${t})
      endif()
    endif()
  endforeach()
  list(SORT parts)
  set(objects)
  foreach(t ${parts})
    list(APPEND objects $<TARGET_OBJECTS:${t}>)
  endforeach()
  add_library(boot_image_parts STATIC ${objects})
  set_target_properties(boot_image_parts PROPERTIES LINKER_LANGUAGE C)
  # What links the image depends on boot_image_parts, and so on the layout.
  add_dependencies(boot_image_parts libfdt_armv4 boot_image_linker_script)
  message(STATUS "boot image parts: ${parts}")
  file(GENERATE OUTPUT ${KEVRA_IMAGE_LINK_CONF} CONTENT
"parts=$<TARGET_FILE:boot_image_parts>
libfdt=${KEVRA_LIBFDT_ARMV4}
ldscript=${KEVRA_IMAGE_LINKER_SCRIPT}
probe=${KEVRA_PROBE_ELF}
")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kevra_define_image_parts)

# kevra_boot_image(OUTPUT file KERNEL file [ZEROED_SIZE n] [DEPENDS ...]
#                  [EXTRA args...]): an image built by tools/build-image at
# build time, with its linked ELF beside it (file.elf).
function(kevra_boot_image)
  cmake_parse_arguments(I "" "OUTPUT;KERNEL;ZEROED_SIZE" "DEPENDS;EXTRA" ${ARGN})
  set(args --kernel ${I_KERNEL} --output ${I_OUTPUT} --build-dir ${CMAKE_BINARY_DIR} --no-build)
  if(DEFINED I_ZEROED_SIZE)
    list(APPEND args --zeroed-size ${I_ZEROED_SIZE})
  endif()
  add_custom_command(OUTPUT ${I_OUTPUT} ${I_OUTPUT}.elf
    COMMAND ${KEVRA_BUILD_IMAGE} ${args} ${I_EXTRA}
    DEPENDS ${KEVRA_BUILD_IMAGE} ${KEVRA_IMAGE_LINKER_SCRIPT} boot_image_parts ${KEVRA_LIBFDT_ARMV4} ${I_KERNEL} ${I_DEPENDS}
    COMMENT "Boot image ${I_OUTPUT}"
    VERBATIM)
endfunction()

# The HYP stub and the hand-off's HYP vectors built for their unit test
# (tests/unit/boot_hyp).
kevra_test_library(boot_hyp_test ${CMAKE_CURRENT_LIST_DIR}/hyp.S ${CMAKE_CURRENT_LIST_DIR}/handoff.S)
