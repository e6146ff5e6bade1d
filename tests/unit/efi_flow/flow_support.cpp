// Test stand-ins for the processor registers, the load delta and the boot
// core's entry.  See flow_support.h.

#include "flow_support.h"

#include <libfdt.h>
#include <setjmp.h>

#include "boot/load_delta.h"
#include "efi/boot_core_entry.h"
#include "efi/cpu_registers.h"
#include "efi/entry.h"
#include "efi/handoff_tree.h"
#include "efi/memory.h"
#include "efi/settings.h"
#include "fake_firmware.h"

// Supplies the registers, the load delta and the boot core entry that the boot code calls, and
// lets tests run uefi_image_entry from start to end. When the flow reaches uefi_enter_boot_core,
// the arguments are saved in boot_core and control jumps back into run_image_entry. The helpers
// further down arrange stale keys and failures around the exit from boot services. A test calls
// reset_stub first, then such a helper, then run_image_entry.
fake_cpu_registers fake_cpu = svc_mmu_on_lpae;
uint32_t fake_unpacked_kernel_size = default_fake_kernel_size;
intptr_t fake_load_delta = 0;
intptr_t fake_pointer_shift = 0;
boot_core_call boot_core = {};

namespace {
// Set by run_image_entry and valid only while that call is active, so the boot core may be entered
// only from within it.
jmp_buf boot_core_return;
}

uint32_t read_cpsr() { return fake_cpu.cpsr; }
uint32_t read_sctlr() { return fake_cpu.sctlr; }
uint32_t read_hsctlr() { return fake_cpu.hsctlr; }
uint32_t read_id_mmfr0() { return fake_cpu.id_mmfr0; }
uint32_t unpacked_kernel_size() { return fake_unpacked_kernel_size; }

extern "C" intptr_t image_load_delta(void) { return fake_load_delta; }
// Adds up the shifts, so a shift and its undoing come to 0, which the fault sweep checks after
// each run.
extern "C" void data_pointers_shift(intptr_t delta) { fake_pointer_shift += delta; }

extern "C" void uefi_enter_boot_core(uint32_t kernel_dest, uint32_t tree, uint32_t tree_size) {
  // Filled before the jump, with the pointer shift and exit state as they are at this moment.
  boot_core = {true, kernel_dest, tree, tree_size, fake_pointer_shift, fake_boot_services_exited()};
  longjmp(boot_core_return, 1);
}

void reset_stub(uint32_t ram_bytes) {
  fake_firmware_reset(ram_bytes);
  runtime_va_base = default_runtime_va_base;
  identity_runtime_va = 0;
  print_level_limit = default_print_level_limit;
  opt_noinitrd = 0;
  opt_novamap = 0;
  opt_disable_early_pci_dma = 0;
  processor_mode_record = nullptr;
  fake_cpu = svc_mmu_on_lpae;
  fake_unpacked_kernel_size = default_fake_kernel_size;
  // Not 0, so that a shift left out or not undone shows up in fake_pointer_shift.
  fake_load_delta = 0x1230000;
  fake_pointer_shift = 0;
  boot_core = {};
}

EFI_STATUS run_image_entry(EFI_SYSTEM_TABLE* table) {
  // setjmp first gives 0 and the entry runs; after the longjmp it gives 1 and the run counts as a
  // success. A flow that fails returns its own status instead, and boot_core.entered tells whether
  // the core was reached.
  if (setjmp(boot_core_return) != 0) return EFI_SUCCESS;
  return uefi_image_entry(fake_image_handle(), table);
}

EFI_STATUS run_image_entry() { return run_image_entry(fake_system_table()); }

void stale_key_once(uint32_t call) {
  // Calls count from 1, so the exit call made with the key read again goes through.
  if (call == 1) fake_change_map_key();
}

namespace {

// The hand-off tree: the one live block of its 2 MiB pages, or nullptr.
void* handoff_buffer() {
  // Known by its exact size among the page allocations; pool blocks are passed over.
  for (const fake_allocation& a : fake_live_allocations())
    if (!a.pool && a.bytes == new_tree_size) return reinterpret_cast<void*>(static_cast<uintptr_t>(a.address));
  return nullptr;
}

// Deletes /chosen once the tree holds its placeholders, so that the next
// run of the final map's callback fails.
void drop_filled_chosen(uint32_t) {
  void* tree = handoff_buffer();
  // Early map reads can come before the tree exists or has a header; they change nothing.
  if (tree == nullptr || fdt_check_header(tree) != 0) return;
  const int chosen = fdt_path_offset(tree, "/chosen");
  // The property marks the tree as filled. The hook can thus run on every map read and act only
  // once the placeholders are in.
  if (chosen >= 0 && fdt_getprop(tree, chosen, "kevra,uefi-mmap-start", nullptr) != nullptr) fdt_del_node(tree, chosen);
}

void stale_key_always(uint32_t) { fake_change_map_key(); }

void stale_key_then_map_read_fails(uint32_t call) {
  if (call != 1) return;
  fake_change_map_key();
  // The failure number counts from the start of the run, so this hits the very next read: after
  // three reads, call 4 fails.
  fake_fail_call(fake_service::GetMemoryMap, fake_call_count(fake_service::GetMemoryMap) + 1, EFI_DEVICE_ERROR);
}

void stale_key_then_chosen_lost(uint32_t call) {
  if (call != 1) return;
  fake_change_map_key();
  drop_filled_chosen(call);
}

}  // namespace

void exit_fails_with_another_status() { fake_fail_call(fake_service::ExitBootServices, 1, EFI_DEVICE_ERROR); }
void exit_finds_the_key_stale_twice() { fake_set_hook(fake_service::ExitBootServices, stale_key_always); }
void retry_map_read_fails() { fake_set_hook(fake_service::ExitBootServices, stale_key_then_map_read_fails); }
void retry_callback_fails() { fake_set_hook(fake_service::ExitBootServices, stale_key_then_chosen_lost); }
// Both parts are needed: the stale key brings about a second exit call, which then fails with a
// status other than a stale key's.
void retry_exit_fails() {
  fake_set_hook(fake_service::ExitBootServices, stale_key_once);
  fake_fail_call(fake_service::ExitBootServices, 2, EFI_DEVICE_ERROR);
}

// Hooked to the map read, not the exit call, so /chosen is gone before the callback first runs.
void first_callback_fails() { fake_set_hook(fake_service::GetMemoryMap, drop_filled_chosen); }

std::vector<std::string> console_lines() {
  std::vector<std::string> lines;
  const std::string text = fake_console_text();
  std::string line;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      // "EFI stub: ERROR: x" followed by CR LF becomes "ERROR: x"; a line without the prefix is
      // kept whole.
      const std::string prefix = "EFI stub: ";
      lines.push_back(line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line);
      line.clear();
    } else {
      line += c;
    }
  }
  // Text after the last newline is returned as it stands, prefix included.
  if (!line.empty()) lines.push_back(line);
  return lines;
}
