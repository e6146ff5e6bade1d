# Firmware services of the boot flow: graphics mode selection, the display
# information table, the random seed table and the Secure Boot state.
set(efi_services_a_sources
  ${CMAKE_CURRENT_LIST_DIR}/fb_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/graphics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/display_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/random_seed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/secure_boot.cpp)

kevra_image_library(efi_image_services_a ${efi_services_a_sources})

# They print through the console, read the settings and use the option
# toolkit's number parser (all in efi_console_test and what it links).
kevra_test_library(efi_services_a_test ${efi_services_a_sources})
target_link_libraries(efi_services_a_test PUBLIC efi_console_test)
