# Files the boot flow loads: the initial RAM disk and the "dtb=" files.
set(efi_files_sources
  ${CMAKE_CURRENT_LIST_DIR}/initrd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dtb_files.cpp)

kevra_image_library(efi_image_files ${efi_files_sources})

# They print through the console and take pages from the memory services
# of the boot flow.
kevra_test_library(efi_files_test ${efi_files_sources})
target_link_libraries(efi_files_test PUBLIC efi_flow_test efi_console_test)
