// Runs routines that must work without a stack: the registers are set as a
// test asks, sp points at an inaccessible page, trapping instructions go
// through the trap harness into the cp15 model, and an instruction it does
// not know or any memory fault ends the call with a report.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace cp15 {

using Registers = std::array<uint32_t, 13>;  // r0-r12

struct CallResult {
  Registers before{};
  Registers after{};
  uint32_t sp_before = 0;  // the poisoned value
  uint32_t sp_after = 0;
  bool completed = false;  // returned through lr
  std::string fault;       // why it did not, when it did not
};

// Marker values for r0-r12 that no routine computes by chance.
Registers marker_registers();

// Calls entry with the given r0-r12, a poisoned sp and lr pointing back into
// the harness, with the cp15 model serving the traps.
CallResult call_with_registers(uint32_t entry, const Registers& regs);

// A fixed mapping of guest memory, for tables and copied code.  Unmapped on
// destruction.  Fails the process if the address cannot be had.
struct FixedMapping {
  FixedMapping(uint32_t address, uint32_t size, bool executable);
  ~FixedMapping();
  FixedMapping(const FixedMapping&) = delete;
  FixedMapping& operator=(const FixedMapping&) = delete;
  uint8_t* data() const { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)); }
  uint32_t address;
  uint32_t size;
};

}  // namespace cp15
