# Console output and the message formatter.
set(efi_console_sources
  ${CMAKE_CURRENT_LIST_DIR}/console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format.cpp)

kevra_image_library(efi_image_console ${efi_console_sources})

# The console reads the settings, which live with the foundations.
kevra_test_library(efi_console_test ${efi_console_sources})
target_link_libraries(efi_console_test PUBLIC efi_foundation_test)
