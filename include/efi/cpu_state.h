// The processor mode record handed to the kernel, and the LPAE check.
#pragma once

#include <stdint.h>

#include "uefi/uefi.h"

inline constexpr uint32_t psr_mode_mask = 0x1f;
inline constexpr uint32_t psr_mode_hyp = 0x1a;
inline constexpr uint32_t control_mmu_enable = 1u << 0;

// Words of processor_mode_record.
enum processor_mode_word : uint32_t {
  entry_cpsr = 0,
  entry_sctlr = 1,
  exit_cpsr = 2,
  exit_sctlr = 3,
  processor_mode_words = 4,
};

// Records the entry mode, installs the record and refuses processors
// without LPAE.
EFI_STATUS check_entry_processor_mode();

// Fills the exit words; only after check_entry_processor_mode succeeded.
void record_exit_processor_mode();
