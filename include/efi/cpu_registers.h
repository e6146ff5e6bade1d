// The processor registers the EFI stub reads.  The image reads the real
// registers (efi/cpu_registers.cpp); unit tests link their own model.
#pragma once

#include <stdint.h>

uint32_t read_cpsr();
uint32_t read_sctlr();
uint32_t read_hsctlr();
uint32_t read_id_mmfr0();
