# The random seed table, the Secure Boot state and the measured-boot log
# table.
set(efi_security_sources
  ${CMAKE_CURRENT_LIST_DIR}/random_seed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/secure_boot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tpm_log.cpp)

kevra_image_library(efi_image_security ${efi_security_sources})

# They print through the console and look up configuration tables with the
# boot flow's table lookup.
kevra_test_library(efi_security_test ${efi_security_sources})
target_link_libraries(efi_security_test PUBLIC efi_flow_test efi_console_test)
