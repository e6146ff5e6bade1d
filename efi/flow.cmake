# The boot flow: PE entry, processor mode record, memory services and kernel
# placement, the hand-off tree and the exit from boot services, with the
# boot core's UEFI entry (boot/uefi_entry.S) linked alongside.
set(efi_flow_sources
  ${CMAKE_CURRENT_LIST_DIR}/entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/placement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handoff_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cpu_state.cpp)

kevra_image_library(efi_image_flow
  ${efi_flow_sources}
  ${CMAKE_CURRENT_LIST_DIR}/cpu_registers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel_size.cpp
  ${CMAKE_SOURCE_DIR}/boot/uefi_entry.S)

# For unit tests: processor registers, the unpacked kernel size, the load
# delta and the boot core's entry come from the test (a register model and
# a hook that records the call), the firmware from fake_firmware.
kevra_test_library(efi_flow_test ${efi_flow_sources})
target_link_libraries(efi_flow_test PUBLIC efi_foundation_test efi_console_test armel_libfdt tree_check_test)
# The flow calls every firmware service; the flow's own suite replaces them
# with scripted stand-ins, the others take the real ones.
target_link_libraries(efi_flow_test PUBLIC efi_services_a_test efi_services_b_test)
