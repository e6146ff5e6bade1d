# Graphics mode selection and the display information table.
set(efi_display_sources
  ${CMAKE_CURRENT_LIST_DIR}/fb_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/graphics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/display_info.cpp)

kevra_image_library(efi_image_display ${efi_display_sources})

# They print through the console, read the settings and use the option
# toolkit's number parser (all in efi_console_test and what it links).
kevra_test_library(efi_display_test ${efi_display_sources})
target_link_libraries(efi_display_test PUBLIC efi_console_test)
