// The probe kernel's report: the entry state, its own checksum and what the
// device tree says, in one "PROBE key=value ..." line over semihosting and
// the UART, then an exit status that says which required check failed.
#include "fdt_walk.h"
#include "probe.h"
#include "tree_report.h"
#include "uefi_report.h"

#pragma GCC visibility push(hidden)

namespace {
constexpr uint32_t line_capacity = 16384;
char line_text[line_capacity];
tree_info tree;

// Exit status bits, one per required check.
constexpr uint32_t failed_r0 = 0x01;
constexpr uint32_t failed_mmu = 0x02;
constexpr uint32_t failed_dcache = 0x04;
constexpr uint32_t failed_checksum = 0x08;
constexpr uint32_t failed_entry = 0x10;
constexpr uint32_t failed_truncated = 0x80;

constexpr uint32_t kernel_offset = 0x8000;
constexpr uint32_t entry_offset_mask = 0xffff;
constexpr uint32_t page_size = 0x1000;
constexpr uint32_t cpuid_scheme = 0xf;  // MIDR architecture field of ARMv6 and later
constexpr uint32_t id_pfr1_security_shift = 4;
constexpr uint32_t id_pfr1_virtualization_shift = 12;
constexpr uint32_t id_mmfr0_vmsa_v7 = 3;
constexpr uint32_t midr_arm11_family = 0xb;  // MIDR bits 12-15 of ARM1136/1156/1176/11MPCore

// Board numbers with a PL011 at a known place, for boots without a tree.
constexpr uint32_t machine_versatile_pb = 0x183;
constexpr uint32_t machine_realview_pb_a8 = 0x769;
constexpr uint32_t machine_vexpress = 0x8e0;
constexpr uintptr_t versatile_uart0 = 0x101f1000;
constexpr uintptr_t realview_uart0 = 0x10009000;      // also vexpress-a9 (legacy map)
constexpr uintptr_t vexpress_a15_uart0 = 0x1c090000;  // vexpress RS1 map of the A15/A7 tiles
constexpr uint32_t midr_part_mask = 0xff00fff0;
constexpr uint32_t midr_cortex_a15 = 0x4100c0f0;
constexpr uint32_t midr_cortex_a7 = 0x4100c070;

struct cpu_state {
  uint32_t mode;
  bool privileged;
  bool have_midr;
  uint32_t midr;
  bool have_sctlr;
  uint32_t sctlr;
  bool have_hsctlr;
  uint32_t hsctlr;
  const char* guard;  // how faults are caught: "vbar", "hvbar", "low", or "none"
};

const char* mode_name(uint32_t mode) {
  // Chained tests, not a switch: a lookup table of pointers would need
  // relocating.
  if (mode == mode_usr) return "usr";
  if (mode == mode_fiq) return "fiq";
  if (mode == mode_irq) return "irq";
  if (mode == mode_svc) return "svc";
  if (mode == mode_mon) return "mon";
  if (mode == mode_abt) return "abt";
  if (mode == mode_hyp) return "hyp";
  if (mode == mode_und) return "und";
  if (mode == mode_sys) return "sys";
  return "unknown";
}

// Reads the system registers worth reporting and installs the fault guard
// where the mode allows it.  Nothing here may fault: the reads that could
// are made only once the guard is in place, or are architecturally safe.
void inspect_cpu(const entry_state& entry, cpu_state& cpu) {
  cpu.mode = entry.cpsr & mode_mask;
  cpu.privileged = cpu.mode != mode_usr;
  cpu.guard = "none";
  if (!cpu.privileged) return;  // user mode reads no coprocessor register
  if (cpu.mode == mode_hyp) {
    // HYP takes its own faults through HVBAR, which every HYP core has.
    if (probe_write_hvbar(reinterpret_cast<uintptr_t>(probe_hyp_vectors))) {
      uint32_t readback = 0;
      if (probe_read_hvbar(&readback) && readback == reinterpret_cast<uintptr_t>(probe_hyp_vectors))
        cpu.guard = "hvbar";
    }
    cpu.have_hsctlr = probe_read_hsctlr(&cpu.hsctlr);
  }
  cpu.have_midr = probe_read_midr(&cpu.midr);
  cpu.have_sctlr = probe_read_sctlr(&cpu.sctlr);
  if (cpu.mode == mode_hyp) return;
  bool has_vbar = false;
  if (cpu.have_midr && ((cpu.midr >> 16) & 0xf) == cpuid_scheme) {
    // The ID registers exist on every core with the CPUID scheme.  VBAR
    // comes with the Security or Virtualization Extensions and with every
    // ARMv7 core; QEMU hides the Security field when it models no EL3.  ARM11
    // cores report the same VMSA level as ARMv7 ones but have no VBAR
    // without the Security Extensions.
    uint32_t pfr1 = 0, mmfr0 = 0;
    bool arm11 = ((cpu.midr >> 12) & 0xf) == midr_arm11_family;
    has_vbar = (probe_read_id_pfr1(&pfr1) && ((pfr1 >> id_pfr1_security_shift) & 0xf) != 0) ||
               ((pfr1 >> id_pfr1_virtualization_shift) & 0xf) != 0 ||
               (!arm11 && probe_read_id_mmfr0(&mmfr0) && (mmfr0 & 0xf) >= id_mmfr0_vmsa_v7);
  }
  bool high_vectors = cpu.have_sctlr && (cpu.sctlr & sctlr_v);
  if (has_vbar) {
    // VBAR counts only with low vectors; the entry value is already kept.
    if (high_vectors) high_vectors = !probe_write_sctlr(cpu.sctlr & ~sctlr_v);
    uint32_t readback = 0;
    if (!high_vectors && probe_write_vbar(reinterpret_cast<uintptr_t>(probe_pl1_vectors)) &&
        probe_read_vbar(&readback) && readback == reinterpret_cast<uintptr_t>(probe_pl1_vectors))
      cpu.guard = "vbar";
  } else if (!high_vectors && probe_install_low_vectors()) {
    cpu.guard = "low";
  }
}

// The checksum covers the raw image, [__probe_image_start, __probe_load_end),
// without the four bytes of probe_expected_sum.
uint32_t image_checksum() {
  const uint8_t* start = __probe_image_start;
  const uint8_t* hole = reinterpret_cast<const uint8_t*>(&probe_expected_sum);
  const uint8_t* end = __probe_load_end;
  uint32_t crc = crc32_update(0, start, static_cast<uint32_t>(hole - start));
  return crc32_update(crc, hole + 4, static_cast<uint32_t>(end - (hole + 4)));
}

// Every page of [address, address + size) answers a read.  RAM ends on a
// page boundary at the finest, so one word per page and the last one do.
bool readable(uintptr_t address, uint32_t size) {
  uint32_t value = 0;
  for (uint32_t at = 0; at < size; at += page_size)
    if (!probe_read_word(address + at, &value)) return false;
  return probe_read_word((address + size - 4) & ~uintptr_t{3}, &value);
}

// Opens the tree r2 names, or says why not ("none", "unaligned", "range",
// "fault", "magic", "size", "version", "layout").
const char* open_tree(uintptr_t address, fdt_blob& blob) {
  if (address == 0) return "none";
  if (address & 3) return "unaligned";
  if (address > UINTPTR_MAX - fdt_size_limit) return "range";
  uint32_t magic = 0, size_word = 0;
  if (!probe_read_word(address, &magic) || !probe_read_word(address + 4, &size_word)) return "fault";
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(address);
  if (fdt_be32(bytes) != fdt_magic) return "magic";
  uint32_t size = fdt_be32(bytes + 4);
  if (size < fdt_header_size || size > fdt_size_limit) return "size";
  if (!readable(address, size)) return "fault";
  switch (fdt_parse_header(bytes, size, blob)) {
    case fdt_ok:
      return nullptr;
    case fdt_bad_magic:
      return "magic";
    case fdt_bad_size:
      return "size";
    case fdt_bad_version:
      return "version";
    default:
      return "layout";
  }
}

uintptr_t uart_from_machine(uint32_t machine, const cpu_state& cpu) {
  if (machine == machine_versatile_pb) return versatile_uart0;
  if (machine == machine_realview_pb_a8) return realview_uart0;
  if (machine == machine_vexpress) {
    uint32_t part = cpu.midr & midr_part_mask;
    bool a15_tile = cpu.have_midr && (part == midr_cortex_a15 || part == midr_cortex_a7);
    return a15_tile ? vexpress_a15_uart0 : realview_uart0;
  }
  return 0;
}

void put_flag(report_line& line, const char* key, bool value) {
  put_key(line, key);
  put_char(line, value ? '1' : '0');
}

void put_mask(report_line& line, const char* key, uint32_t cpsr, uint32_t bit) {
  put_key(line, key);
  put_text(line, (cpsr & bit) ? "masked" : "open");
}

void put_failures(report_line& line, uint32_t failed) {
  put_key(line, "failed");
  if (failed == 0) {
    put_text(line, "none");
    return;
  }
  bool first = true;
  auto add = [&](uint32_t bit, const char* name) {
    if (!(failed & bit)) return;
    if (!first) put_char(line, ',');
    put_text(line, name);
    first = false;
  };
  add(failed_r0, "r0");
  add(failed_mmu, "mmu");
  add(failed_dcache, "dcache");
  add(failed_checksum, "sum");
  add(failed_entry, "entry");
}

void semihost_exit(uint32_t status) {
  uint32_t block[2] = {semihost_application_exit, status};
  probe_semihost(semihost_exit_extended, reinterpret_cast<uintptr_t>(block));
}
}  // namespace

extern "C" void probe_main(const entry_state* state) {
  const entry_state& entry = *state;
  // The checksum first, before anything could disturb the image.
  const uint32_t actual_sum = image_checksum();
  cpu_state cpu{};
  inspect_cpu(entry, cpu);

  // Field by field: an aggregate initialiser holding the buffer's address
  // would be copied from a template that needs relocating.
  report_line line;
  line.text = line_text;
  line.capacity = line_capacity;
  line.used = 0;
  line.truncated = false;
  uint32_t failed = 0;
  put_text(line, "PROBE");
  put_key(line, "v");
  put_char(line, '1');
  put_key_hex(line, "entry", entry.entry);
  put_key_hex(line, "r0", entry.r0);
  put_key_hex(line, "r1", entry.r1);
  put_key_hex(line, "r2", entry.r2);
  put_key_hex(line, "cpsr", entry.cpsr);
  put_key(line, "mode");
  put_text(line, mode_name(cpu.mode));
  put_mask(line, "irq", entry.cpsr, cpsr_i);
  put_mask(line, "fiq", entry.cpsr, cpsr_f);
  put_mask(line, "abort", entry.cpsr, cpsr_a);
  if (cpu.have_midr) put_key_hex(line, "midr", cpu.midr);

  // A mode that cannot read SCTLR (user) leaves the two checks unmade.
  bool unchecked = !cpu.have_sctlr;
  if (cpu.have_sctlr) {
    put_key_hex(line, "sctlr", cpu.sctlr);
    put_flag(line, "mmu", cpu.sctlr & sctlr_m);
    put_flag(line, "dcache", cpu.sctlr & sctlr_c);
    put_flag(line, "icache", cpu.sctlr & sctlr_i);
    if (cpu.sctlr & sctlr_m) failed |= failed_mmu;
    if (cpu.sctlr & sctlr_c) failed |= failed_dcache;
  } else {
    put_key(line, "sctlr");
    put_text(line, "unreadable");
  }
  if (cpu.mode == mode_hyp) {
    if (cpu.have_hsctlr) {
      put_key_hex(line, "hsctlr", cpu.hsctlr);
      put_flag(line, "hmmu", cpu.hsctlr & sctlr_m);
      put_flag(line, "hdcache", cpu.hsctlr & sctlr_c);
      if (cpu.hsctlr & sctlr_m) failed |= failed_mmu;
      if (cpu.hsctlr & sctlr_c) failed |= failed_dcache;
    } else {
      put_key(line, "hsctlr");
      put_text(line, "unreadable");
      unchecked = true;
    }
  }
  put_key(line, "guard");
  put_text(line, cpu.guard);

  const uint32_t image_start = reinterpret_cast<uintptr_t>(__probe_image_start);
  const uint32_t load_size = static_cast<uint32_t>(__probe_load_end - __probe_image_start);
  const uint32_t sum_offset = reinterpret_cast<uintptr_t>(&probe_expected_sum) - image_start;
  put_key_hex(line, "image", image_start);
  put_key_hex(line, "image.size", load_size);
  put_key_hex(line, "bss.size", static_cast<uint32_t>(__probe_bss_end - __probe_load_end));
  put_key_hex(line, "sum.offset", sum_offset);
  put_key_hex(line, "sum.expected", probe_expected_sum);
  put_key_hex(line, "sum.actual", actual_sum);
  put_key(line, "sum");
  put_text(line, actual_sum == probe_expected_sum ? "ok" : "bad");
  if (actual_sum != probe_expected_sum) failed |= failed_checksum;
  if (entry.r0 != 0) failed |= failed_r0;
  if ((entry.entry & entry_offset_mask) != kernel_offset) failed |= failed_entry;

  fdt_blob blob{};
  const char* no_tree = open_tree(entry.r2, blob);
  uint64_t uart = 0;
  const char* uart_source = "none";
  put_key(line, "dtb");
  if (no_tree) {
    put_text(line, "none");
    put_key(line, "dtb.why");
    put_text(line, no_tree);
  } else {
    put_hex(line, entry.r2);
    put_key_hex(line, "dtb.size", blob.total_size);
    put_key_hex(line, "dtb.version", blob.version);
    bool whole = gather_tree(blob, tree);
    put_key(line, "dtb.walk");
    put_text(line, whole ? "ok" : "malformed");
    if (tree.overflow) put_flag(line, "dtb.overflow", true);
    put_tree(line, tree);
    put_uefi(line, tree);
    bool from_stdout_path = false;
    uart = uart_from_tree(tree, &from_stdout_path);
    if (uart) uart_source = from_stdout_path ? "stdout-path" : "dt";
  }
  if (uart == 0 || uart > UINTPTR_MAX) {
    uart = uart_from_machine(entry.r1, cpu);
    uart_source = uart ? "machine" : "none";
  }
  // An address that does not identify as a PL011 is not written to.
  if (uart && !uart_is_pl011(static_cast<uintptr_t>(uart))) {
    uart = 0;
    uart_source = "unverified";
  }
  put_key(line, "uart");
  if (uart)
    put_hex(line, uart);
  else
    put_text(line, "none");
  put_key(line, "uart.from");
  put_text(line, uart_source);

  if (unchecked) {
    put_key(line, "unchecked");
    put_text(line, "mmu,dcache");
  }
  put_failures(line, failed);
  put_key(line, "result");
  put_text(line, failed ? "fail" : "pass");
  if (line.truncated) {
    // The line overflowed: its last bytes give way so that it still ends
    // in a verdict a reader can trust.
    line.used = line.capacity > 32 ? line.capacity - 32 : 0;
    line.text[line.used] = 0;
    line.truncated = false;
    put_text(line, " truncated=1 result=fail");
    failed |= failed_truncated;
  }

  static constexpr char end_marker[] = "\nPROBE-END\n";
  probe_semihost(semihost_write0, reinterpret_cast<uintptr_t>(line.text));
  probe_semihost(semihost_write0, reinterpret_cast<uintptr_t>(end_marker));
  uart_write(static_cast<uintptr_t>(uart), line.text);
  uart_write(static_cast<uintptr_t>(uart), end_marker);
  semihost_exit(failed);
}

#pragma GCC visibility pop
