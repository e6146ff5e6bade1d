# Firmware services of the boot flow: the initial RAM disk, the PCI
# bus-master stop, the "dtb=" files and the measured-boot log table.
set(efi_services_b_sources
  ${CMAKE_CURRENT_LIST_DIR}/initrd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pci.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dtb_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tpm_log.cpp)

kevra_image_library(efi_image_services_b ${efi_services_b_sources})

# They print through the console and take pages and configuration tables
# from the memory services and the table lookup of the boot flow, whose
# weak stand-ins for these four services give way to them.
kevra_test_library(efi_services_b_test ${efi_services_b_sources})
target_link_libraries(efi_services_b_test PUBLIC efi_flow_test efi_console_test)
