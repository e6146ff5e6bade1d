// The processor mode record and the LPAE check.  See include/efi/cpu_state.h.

#include "efi/cpu_state.h"

#include "efi/console.h"
#include "efi/cpu_registers.h"
#include "efi/settings.h"

namespace {

constexpr uint32_t mmfr0_memory_system_mask = 0xf;
constexpr uint32_t mmfr0_lpae_first = 5;  // VMSAv7 with long descriptors
constexpr uint32_t mmfr0_lpae_last = 7;

bool in_hyp_mode(uint32_t cpsr) { return (cpsr & psr_mode_mask) == psr_mode_hyp; }

uint32_t control_register(uint32_t cpsr) { return in_hyp_mode(cpsr) ? read_hsctlr() : read_sctlr(); }

}  // namespace

EFI_STATUS check_entry_processor_mode() {
  EFI_BOOT_SERVICES* services = boot_services();
  const uint32_t cpsr = read_cpsr();
  const uint32_t control = control_register(cpsr);
  stub_print(STUB_LEVEL_INFO "Entering in %s mode with MMU %sabled\n", in_hyp_mode(cpsr) ? "HYP" : "SVC",
             (control & control_mmu_enable) != 0 ? "en" : "dis");

  EFI_STATUS status = services->AllocatePool(EfiLoaderData, processor_mode_words * sizeof(uint32_t),
                                             reinterpret_cast<void**>(&processor_mode_record));
  if (status != EFI_SUCCESS) {
    stub_print(STUB_LEVEL_ERROR "ERROR: allocate_pool() failed\n");
    return status;
  }
  processor_mode_record[entry_cpsr] = cpsr;
  processor_mode_record[entry_sctlr] = control;

  status = services->InstallConfigurationTable(&processor_mode_table_guid, processor_mode_record);
  if (status != EFI_SUCCESS) {
    stub_print(STUB_LEVEL_ERROR "ERROR: install_configuration_table() failed\n");
    services->FreePool(processor_mode_record);
    return status;
  }

  const uint32_t memory_system = read_id_mmfr0() & mmfr0_memory_system_mask;
  if (memory_system >= mmfr0_lpae_first && memory_system <= mmfr0_lpae_last) return EFI_SUCCESS;

  stub_print(STUB_LEVEL_ERROR "ERROR: This LPAE kernel is not supported by your CPU\n");
  services->InstallConfigurationTable(&processor_mode_table_guid, nullptr);
  services->FreePool(processor_mode_record);
  return EFI_UNSUPPORTED;
}

void record_exit_processor_mode() {
  const uint32_t cpsr = read_cpsr();
  processor_mode_record[exit_cpsr] = cpsr;
  processor_mode_record[exit_sctlr] = control_register(cpsr);
}
