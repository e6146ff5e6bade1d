# The EFI stub's foundations: process-wide settings, the command line from
# the load options and the option parser.
set(efi_foundation_sources
  ${CMAKE_CURRENT_LIST_DIR}/settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmdline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/options.cpp)

kevra_image_library(efi_image_foundation ${efi_foundation_sources})

# The command line prints through the console, which reads the settings:
# the two test libraries need each other.
kevra_test_library(efi_foundation_test ${efi_foundation_sources})
target_link_libraries(efi_foundation_test PUBLIC efi_console_test)
# The option parser hands "video=efifb:" values to the graphics mode
# selection (parse_fb_suboptions), which lives with the display.
target_link_libraries(efi_foundation_test PUBLIC efi_display_test)
