#!/usr/bin/python3
"""Boots a boot image under qemu-system-arm, through QEMU's -kernel or the
test boot loader, and judges what the probe kernel reports (registers, mode,
MMU and data cache, checksum) and, where a case says so, QEMU's translation
log: whether the image moved to where the start-up's rule puts the copy and
whether the caches went on early or after BSS was cleared.  Images that must
halt are judged by QEMU still spinning in halt_with_message when the wait
ends, with no kernel report.  The inspect-* boots run inspect.img, whose
kernel spins at kernel_dest, and then read through QEMU's monitor what the
start-up left in memory (data_pointer_table, the bytes behind BSS).

  run-boot.py --list                      case names, one a line
  run-boot.py --case NAME --image FILE [--data-dir DIR] [--run-loader SCRIPT --loader BIN]
                                          run one case (FILE.elf beside it)
"""
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "probe")]
import probe_line  # noqa: E402
import qemu_runs  # noqa: E402
from qemu_runs import QEMU, translated_addresses  # noqa: E402

QUIET = ["-nic", "none", "-display", "none", "-audiodev", "none,id=snd0"]
VIRT_RAM = 512
VIRT_TREE = 0x40000000 + 128 * 1024 * 1024   # RAM base + min(RAM/2, 128 MiB)
RUN_LIMIT = 25        # seconds for a boot to reach its report
SKIP_STATUS = 77      # CTest's SKIP_RETURN_CODE for these tests
HALT_WAIT = 3.0       # seconds a halting image is given before it is inspected
MONITOR_WAIT = 5.0    # seconds for QEMU's monitor to answer


def boot(machine, r1, r2, dest, mode="svc", extra=(), load=None, relocated=None, caches=None, routines=()):
    """A boot through QEMU's -kernel.  load, relocated and caches (early or
    deferred) are checked against QEMU's translation log when given, and so
    are the routines that must have run (in the image or its copy)."""
    return {"kind": "boot", "qemu": machine + list(extra), "load": load,
            "relocated": relocated, "caches": caches, "routines": routines,
            "expect": {"r0": "0x0", "r1": r1, "r2": r2, "entry": dest, "mode": mode}}


def loaded(loader_args, r1, r2, dest, load, mode="svc", relocated=None, caches=None):
    """A boot through the test boot loader (tests/loader), which enters the
    image at load."""
    case = boot([], r1, r2, dest, mode, load=load, relocated=relocated, caches=caches)
    case.update(kind="loader", loader=loader_args)
    return case


# Load addresses that put the image exactly on a boundary of the relocation
# decision, from the image's symbols and unpacked size.
def at_heap_boundary(shortfall):
    # kernel_dest = stack top + 64 KiB heap + 16 KiB section map - shortfall
    return lambda sym, size: USABLE_BASE + 0x8000 - 0x14000 - sym["stack_top"] + shortfall


def kernel_end_at_pointer_fixup(overshoot):
    # kernel_dest + unpacked size = run-time address of pointer_fixup + overshoot
    return lambda sym, size: 0x40008000 + size - sym["pointer_fixup"] - overshoot


def kernel_at_early_cache_margin(shortfall):
    # kernel_dest = run-time end of BSS + 16 KiB section map + 1 MiB - shortfall
    return lambda sym, size: USABLE_BASE + 0x8000 - 0x104000 - sym["bss_end"] + shortfall


def halt(machine, load):
    return {"kind": "halt", "qemu": machine, "load": load}


def inspected(loader_args, load, dest, checks):
    """A boot of inspect.img (make-inspect-image.py) through the test boot
    loader, whose kernel spins at kernel_dest: once it is there, memory that
    the start-up left behind is read through QEMU's monitor."""
    return {"kind": "inspect", "loader": loader_args, "load": load, "dest": dest, "checks": checks}


VIRT = ["-M", "virt", "-m", str(VIRT_RAM)]
VERSATILE = ["-M", "versatilepb", "-m", "128"]
LOADER_VIRT = ["--machine", "virt", "--memory", str(VIRT_RAM)]
USABLE_BASE = 0x40200000     # usable-memory.dts
LOADER_VERSATILE_USABLE = ["--machine", "versatilepb", "--memory", "128", "--dtb", "@versatilepb-usable.dtb"]
FILL_BYTE = 0xa5             # placed behind image_end before the boot, over BSS and the stack
DPT_SLOT_COUNT = 10          # include/boot/data_pointers.h
INSPECT_WAIT = 10.0          # seconds for the spinning kernel to be reached
# Rows 8 and 9 (SA-110, SA-1100, SA-1110) of the processor table.
ARMV4_ROW_ROUTINES = ("enable_caches_v4", "build_section_map", "mmu_switch_on", "clean_caches_v4_reads",
                      "disable_caches_v4")
CASES = {
    # The kernel destination lies below QEMU's load address on virt: the
    # image must move above the kernel first.
    "virt-cortex-a15": boot(VIRT + ["-cpu", "cortex-a15"], "0xffffffff", hex(VIRT_TREE), "0x40008000",
                            load=0x40010000, relocated=True, caches="early"),
    "virt-cortex-a7": boot(VIRT + ["-cpu", "cortex-a7"], "0xffffffff", hex(VIRT_TREE), "0x40008000"),
    "virt-max": boot(VIRT + ["-cpu", "max"], "0xffffffff", hex(VIRT_TREE), "0x40008000"),
    "virt-hyp": boot(["-M", "virt,virtualization=on", "-m", str(VIRT_RAM), "-cpu", "cortex-a15"],
                     "0xffffffff", hex(VIRT_TREE), "0x40008000", mode="hyp",
                     load=0x40010000, relocated=True, caches="early"),
    "vexpress-a9": boot(["-M", "vexpress-a9", "-m", "512"], "0x8e0", "0x60000100", "0x60008000"),
    "realview-pb-a8": boot(["-M", "realview-pb-a8", "-m", "512"], "0x769", "0x70000100", "0x70008000"),
    # A tag list in r2: the device tree test refuses it and the guess stands.
    "versatilepb-arm926": boot(VERSATILE + ["-cpu", "arm926"], "0x183", "0x100", "0x8000",
                               load=0x10000, relocated=True, caches="early"),
    "versatilepb-arm1136": boot(VERSATILE + ["-cpu", "arm1136"], "0x183", "0x100", "0x8000"),
    "versatilepb-arm1176": boot(VERSATILE + ["-cpu", "arm1176"], "0x183", "0x100", "0x8000"),
    "versatilepb-arm946": boot(VERSATILE + ["-cpu", "arm946"], "0x183", "0x100", "0x8000"),
    "realview-eb-mpcore": boot(["-M", "realview-eb-mpcore", "-m", "256"], "0x33b", "0x100", "0x8000"),
    "vexpress-a15": boot(["-M", "vexpress-a15", "-m", "512"], "0x8e0", "0x80000100", "0x80008000"),
    "vexpress-a15-hyp": boot(["-M", "vexpress-a15,secure=off,virtualization=on", "-m", "512"], "0x8e0",
                             "0x80000100", "0x80008000", mode="hyp"),
    # QEMU enters an ARMv7 core with virtualization on this board in HYP
    # mode without being asked.
    "versatilepb-cortex-a15": boot(VERSATILE + ["-cpu", "cortex-a15"], "0x183", "0x100", "0x8000", mode="hyp"),
    "mainstone-pxa270": boot(["-M", "mainstone"], "0x196", "0xa0000100", "0xa0008000"),
    # ARMv4 (SA-1100, SA-1110) and ARMv4T (TI925T) cores: the table's rows 8,
    # 9 and 14, whose cache routines are the ARMv4 ones and the clean by reads.
    "versatilepb-sa1100": boot(VERSATILE + ["-cpu", "sa1100"], "0x183", "0x100", "0x8000",
                               load=0x10000, relocated=True, caches="early", routines=ARMV4_ROW_ROUTINES),
    "versatilepb-sa1110": boot(VERSATILE + ["-cpu", "sa1110"], "0x183", "0x100", "0x8000"),
    "versatilepb-ti925t": boot(VERSATILE + ["-cpu", "ti925t"], "0x183", "0x100", "0x8000"),
    "collie-sa1110": boot(["-M", "collie"], "0x208", "0xc0000100", "0xc0008000"),
    "sx1-ti925t": boot(["-M", "sx1"], "0x265", "0x10000100", "0x10008000"),
    # A tree in r2 on both: the device-tree library's ARMv4 code reads it.
    **{f"versatilepb-{cpu}-dtb": boot(VERSATILE + ["-cpu", cpu], "0x183", "0x4000000", "0x8000",
                                      extra=["-dtb", "@versatilepb.dtb"])
       for cpu in ("sa1100", "ti925t")},
    "versatilepb-dtb": boot(VERSATILE + ["-cpu", "arm926"], "0x183", "0x4000000", "0x8000",
                            extra=["-dtb", "@versatilepb.dtb"]),
    # Through the test boot loader, QEMU's tree at 0x48000000 unless a tree
    # of the test's own is given (placed at 0x43000000).
    "loader-no-relocation": loaded(LOADER_VIRT, "0xffffffff", hex(VIRT_TREE), "0x40008000",
                                   0x44000000, relocated=False, caches="early"),
    "loader-deferred-caches": loaded(LOADER_VIRT, "0xffffffff", hex(VIRT_TREE), "0x40008000",
                                     0x40000000, relocated=True, caches="deferred"),
    "loader-user-mode": loaded(LOADER_VIRT + ["--mode", "usr"], "0xffffffff", hex(VIRT_TREE),
                               "0x40008000", 0x44000000, relocated=False, caches="early"),
    "loader-sys-mode": loaded(LOADER_VIRT + ["--mode", "sys"], "0xffffffff", hex(VIRT_TREE),
                              "0x40008000", 0x44000000, relocated=False, caches="early"),
    # r0 at entry is ignored; r1 and r2 reach the kernel unchanged.
    "loader-boot-registers": loaded(LOADER_VIRT + ["--r0", "0xdeadbeef", "--r1", "0x8e0"], "0x8e0", hex(VIRT_TREE),
                                    "0x40008000", 0x44000000),
    # Entered in the other privileged modes; FIQ mode banks r8-r12.
    **{f"loader-{mode}-mode": loaded(LOADER_VIRT + ["--mode", mode], "0xffffffff", hex(VIRT_TREE),
                                     "0x40008000", 0x44000000, relocated=False, caches="early")
       for mode in ("fiq", "irq", "abt", "und")},
    "loader-hyp-no-relocation": loaded(LOADER_VIRT + ["--virtualization", "--mode", "hyp"],
                                       "0xffffffff", hex(VIRT_TREE), "0x40008000", 0x44000000,
                                       mode="hyp", relocated=False, caches="early"),
    # A boot loader may load the image at any 4-byte boundary, while HVBAR
    # ignores its low five bits: each misaligned load enters the kernel in
    # the mode it was entered in, moved (below 0x40300000) or not.
    **{f"loader-{mode}-at-{load:#x}": loaded(
        LOADER_VIRT + (["--virtualization", "--mode", "hyp"] if mode == "hyp" else []),
        "0xffffffff", hex(VIRT_TREE), "0x40008000", load, mode=mode,
        relocated=load < 0x40300000, caches="early")
       for mode in ("hyp", "svc") for load in (0x40200004, 0x40200010, 0x45000010, 0x4500001c)},
    "loader-usable-memory": loaded(LOADER_VIRT + ["--dtb", "@usable-memory.dtb"], "0xffffffff",
                                   "0x43000000", "0x40208000", 0x40000000,
                                   relocated=False, caches="early"),
    # A tree on which libfdt's walk would loop (a property of length
    # 0xfffffff4 in the root or in /chosen) is refused: the base stays at the
    # guess, where the same tree read as it stands would move it 2 MiB up.
    **{f"loader-looping-tree-{node}": loaded(LOADER_VIRT + ["--dtb", f"@looping-{node}.dtb"], "0xffffffff",
                                             "0x43000000", "0x40008000", 0x44000000,
                                             relocated=False, caches="early")
       for node in ("root", "chosen")},
    # The edges of the relocation decision: kernel_dest exactly 80 KiB above
    # the stack top needs no move, 8 bytes less does; a kernel ending exactly
    # at pointer_fixup needs none, one ending 4 bytes beyond it does.
    "loader-kernel-at-heap-end": loaded(LOADER_VIRT + ["--dtb", "@usable-memory.dtb"], "0xffffffff",
                                        "0x43000000", "0x40208000", at_heap_boundary(0),
                                        relocated=False, caches="deferred"),
    "loader-kernel-below-heap-end": loaded(LOADER_VIRT + ["--dtb", "@usable-memory.dtb"], "0xffffffff",
                                           "0x43000000", "0x40208000", at_heap_boundary(8),
                                           relocated=True, caches="deferred"),
    "loader-kernel-ends-at-pointer-fixup": loaded(LOADER_VIRT, "0xffffffff", hex(VIRT_TREE), "0x40008000",
                                                  kernel_end_at_pointer_fixup(0), relocated=False,
                                                  caches="early"),
    "loader-kernel-ends-past-pointer-fixup": loaded(LOADER_VIRT, "0xffffffff", hex(VIRT_TREE), "0x40008000",
                                                    kernel_end_at_pointer_fixup(4), relocated=True,
                                                    caches="early"),
    # The edge of the early cache decision: kernel_dest at the end of BSS +
    # 16 KiB + 1 MiB switches the caches on at once, 4 bytes below it defers.
    "loader-kernel-at-early-cache-margin": loaded(LOADER_VIRT + ["--dtb", "@usable-memory.dtb"], "0xffffffff",
                                                  "0x43000000", "0x40208000", kernel_at_early_cache_margin(0),
                                                  relocated=False, caches="early"),
    "loader-kernel-below-early-cache-margin": loaded(LOADER_VIRT + ["--dtb", "@usable-memory.dtb"], "0xffffffff",
                                                     "0x43000000", "0x40208000", kernel_at_early_cache_margin(4),
                                                     relocated=False, caches="deferred"),
    # On ARMv4 and ARMv4T cores, the RAM base from a tree's usable memory,
    # below the image, which moves above the kernel first.
    **{f"loader-{cpu}-usable-memory": loaded(LOADER_VERSATILE_USABLE + ["--cpu", cpu], "0x183", "0x3000000",
                                             "0x408000", 0x500000, relocated=True, caches="early")
       for cpu in ("sa1100", "ti925t")},
    # A tree only 4-byte aligned: the library refuses it (through a return
    # that was bx) and the 128 MiB guess stands.
    **{f"loader-{cpu}-unaligned-tree": loaded(LOADER_VERSATILE_USABLE + ["--cpu", cpu, "--dtb-at", "0x3000004"],
                                              "0x183", "0x3000004", "0x8000", 0x500000, relocated=False,
                                              caches="early")
       for cpu in ("sa1100", "ti925t")},
    "loader-relocation-above-256m": loaded(
        ["--machine", "virt", "--memory", "1024", "--dtb", "@high-memory.dtb"], "0xffffffff",
        "0x43000000", "0x4fe08000", 0x4fe00000, relocated=True, caches="deferred"),
    # The image copied to its link address 0 (versatilepb has RAM there),
    # with usable memory from 4 MiB: load delta 0 and no move, so
    # data_pointer_table must keep the values the build stored.
    "inspect-link-address": inspected(LOADER_VERSATILE_USABLE, 0, 0x408000, ["table"]),
    # The same boot: BSS whose length is not a multiple of 16 is cleared
    # together with the lowest bytes of startup_stack, and no further.
    "inspect-bss-odd-length": inspected(LOADER_VERSATILE_USABLE, 0, 0x408000, ["bss"]),
    # Images whose payload cannot be unpacked.
    "halt-virt": halt(VIRT + ["-cpu", "cortex-a15"], 0x40010000),
    "halt-versatilepb": halt(VERSATILE + ["-cpu", "arm926"], 0x10000),
}


def data_path(arg, data_dir):
    return os.path.join(data_dir, arg[1:]) if arg.startswith("@") else arg


def check_boot(case, image, data_dir, loader):
    if callable(case["load"]):
        sym = qemu_runs.symbols(image + ".elf")
        case = dict(case, load=case["load"](sym, qemu_runs.image_word(image, sym["unpacked_size_word"])))
        if case["load"] % 4:
            print(f"this kernel's size puts the load address at {case['load']:#x}: not an instruction boundary")
            sys.exit(SKIP_STATUS)
    with tempfile.TemporaryDirectory() as tmp:
        trace = os.path.join(tmp, "trace")
        trace_args = ["-d", "in_asm", "-D", trace] if case["relocated"] is not None else []
        if case["kind"] == "loader":
            run_loader, loader_bin = loader
            cmd = [run_loader, "--loader", loader_bin, "--image", image,
                   "--timeout", str(RUN_LIMIT - 2), "--quiet-loader",
                   *[data_path(a, data_dir) for a in case["loader"]], "--dest", hex(case["load"]),
                   "--", *trace_args]
        else:
            cmd = [QEMU, *[data_path(a, data_dir) for a in case["qemu"]], *QUIET,
                   "-monitor", "none", "-serial", "none", *qemu_runs.SEMIHOSTING, "-kernel", image, *trace_args]
        status, output = qemu_runs.run_captured(cmd, RUN_LIMIT)
        if status is None:
            return [f"no exit within {RUN_LIMIT} s"]
        report = probe_line.parse(output)
        if report is None:
            return [qemu_runs.missing_report(status, output)]
        print("PROBE", " ".join(f"{k}={v}" for k, v in report.items()))
        faults = []
        if status != 0:
            faults.append(f"probe exit status {status}")
        faults += probe_line.mismatches(
            report, dict(case["expect"], mmu="0", dcache="0", sum="ok", failed="none", result="pass"))
        if trace_args:
            faults += check_trace(case, image, trace, int(case["expect"]["entry"], 16))
        return faults


def check_trace(case, image, trace, kernel_dest):
    """Whether the image moved (and to where the start-up's rule puts the
    copy) and whether the caches went on before or after the common tail."""
    addresses = qemu_runs.symbols(image + ".elf")
    sym = {name: addresses[name] for name in ("overlap_check", "pointer_fixup", "enable_caches", "unpacked_size_word",
                                              "hvc_install_vectors", "relocation_copy")}
    size = qemu_runs.image_word(image, sym["unpacked_size_word"])
    order = translated_addresses(trace)
    base = case["load"]
    deferred = case["caches"] == "deferred"
    target = (kernel_dest + deferred + size + 0x900) & ~0xff
    delta = target - ((base + sym["overlap_check"]) & ~0x1f) if case["relocated"] else 0
    faults = []
    tail = order.get(base + delta + sym["pointer_fixup"])
    if tail is None:
        where = f"in a copy at {target:#x}" if case["relocated"] else "where it was loaded"
        return [f"pointer_fixup never ran {where}"]
    if case["relocated"] and base + sym["pointer_fixup"] in order:
        faults.append("pointer_fixup also ran where the image was loaded")
    if case["relocated"] and case["expect"]["mode"] == "hyp":
        # HYP vectors move into the copy before anything is copied.
        install, copy = order.get(base + sym["hvc_install_vectors"]), order.get(base + sym["relocation_copy"])
        if copy is None or install is None or install > copy:
            faults.append("hvc_install_vectors did not run before the relocation copy")
    for name in case["routines"]:
        if base + addresses[name] not in order and base + delta + addresses[name] not in order:
            faults.append(f"{name} never ran")
    enables = [order[a] for a in (base + sym["enable_caches"], base + delta + sym["enable_caches"])
               if a in order]
    if not enables:
        faults.append("enable_caches never ran")
    elif (min(enables) < tail) != (case["caches"] == "early"):
        faults.append(f"caches not switched on {case['caches']}")
    return faults


def symbol_range(elf, name):
    out = subprocess.run([qemu_runs.NM, "-S", elf], capture_output=True,
                         text=True, check=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[3] == name:
            start = int(parts[0], 16)
            return start, start + int(parts[1], 16)
    raise SystemExit(f"{elf}: no symbol {name}")


def check_halt(case, image):
    start, end = symbol_range(image + ".elf", "halt_with_message")
    with tempfile.TemporaryDirectory() as tmp:
        sock = os.path.join(tmp, "qmp")
        cmd = [QEMU, *case["qemu"], *QUIET, "-serial", "none",
               "-qmp", f"unix:{sock},server=on,wait=off", *qemu_runs.SEMIHOSTING, "-kernel", image]
        with qemu_runs.running(cmd) as proc:
            time.sleep(HALT_WAIT)
            if proc.poll() is not None:
                return [f"QEMU ended (status {proc.returncode}) instead of halting:\n{proc.stdout.read()}"]
            try:
                qmp = Qmp(sock, time.time() + MONITOR_WAIT)
                pc = qmp.pc()
                qmp.quit()
            except OSError as e:
                return [f"QEMU's monitor: {e}"]
        output = proc.stdout.read()
    if pc is None:
        return ["no pc in the monitor's answer"]
    pc -= case["load"]
    print(f"pc at image offset {pc:#x}; halt_with_message at [{start:#x}, {end:#x})")
    faults = []
    if not start <= pc < end:
        faults.append(f"pc at image offset {pc:#x}, not in halt_with_message")
    if "PROBE" in output:
        faults.append("a kernel report appeared")
    return faults


class Qmp:
    """QEMU's machine protocol on a Unix socket, for human monitor commands."""

    def __init__(self, path, deadline):
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.time() > deadline:
                    raise
                time.sleep(0.05)
        self.sock.settimeout(5)
        self.file = self.sock.makefile("rw")
        self.reply()                                  # greeting
        self.execute({"execute": "qmp_capabilities"})

    def reply(self):
        while True:
            line = self.file.readline()
            if not line:
                raise OSError("QMP connection closed")
            message = json.loads(line)
            if "event" not in message:
                return message

    def execute(self, command):
        self.file.write(json.dumps(command) + "\n")
        self.file.flush()
        return self.reply()

    def human(self, command_line):
        return self.execute({"execute": "human-monitor-command",
                             "arguments": {"command-line": command_line}}).get("return", "")

    def pc(self):
        """The program counter, or None if the answer names none."""
        m = re.search(r"R15=([0-9a-f]{8})", self.human("info registers"))
        return int(m.group(1), 16) if m else None

    def memory(self, address, count):
        """count bytes of physical memory from address."""
        text = self.human(f"xp /{count}bx {address:#x}")
        values = [v for line in text.splitlines() if ":" in line
                  for v in re.findall(r"0x([0-9a-f]{2})\b", line.split(":", 1)[1])]
        return bytes(int(v, 16) for v in values)

    def quit(self):
        """Ends QEMU; it may close the connection before it answers."""
        try:
            self.execute({"execute": "quit"})
        except OSError:
            pass
        self.sock.close()


def check_inspect(case, image, data_dir, loader):
    sym = qemu_runs.symbols(image + ".elf")
    with open(image, "rb") as f:
        data = f.read()
    base = case["load"]
    run_loader, loader_bin = loader
    faults = []
    with tempfile.TemporaryDirectory() as tmp:
        fill = os.path.join(tmp, "fill.bin")
        with open(fill, "wb") as f:
            f.write(bytes([FILL_BYTE]) * (sym["stack_top"] - sym["image_end"]))
        sock, trace = os.path.join(tmp, "qmp"), os.path.join(tmp, "trace")
        cmd = [run_loader, "--loader", loader_bin, "--image", image, "--timeout", str(RUN_LIMIT - 2),
               "--quiet-loader", *[data_path(a, data_dir) for a in case["loader"]], "--dest", hex(base),
               "--", "-qmp", f"unix:{sock},server=on,wait=off", "-d", "in_asm", "-D", trace,
               "-device", f"loader,file={fill},addr={base + sym['image_end']:#x},force-raw=on"]
        with qemu_runs.running(cmd) as proc:
            try:
                deadline = time.time() + INSPECT_WAIT
                qmp = Qmp(sock, deadline)
                pc = None
                while time.time() < deadline:
                    pc = qmp.pc()
                    if pc == case["dest"]:
                        break
                    time.sleep(0.1)
                if pc != case["dest"]:
                    faults.append(f"the kernel at {case['dest']:#x} was not reached (pc {pc})")
                else:
                    faults += inspect_memory(case, sym, data, qmp)
                qmp.quit()
            except OSError as e:
                faults.append(f"QEMU's monitor: {e}")
        output = proc.stdout.read()
        # Only an image that stayed where it was loaded runs pointer_fixup there.
        order = translated_addresses(trace) if os.path.exists(trace) else {}
        if base + sym["pointer_fixup"] not in order or base + sym["relocation_copy"] in order:
            faults.append(f"the image did not stay at {base:#x}: pointer_fixup must run there, unmoved")
    if faults and output:
        faults.append(f"output:\n{output[-qemu_runs.TAIL:]}")
    return faults


def inspect_memory(case, sym, data, qmp):
    base, faults = case["load"], []
    if "table" in case["checks"]:
        table = sym["data_pointer_table"]
        stored = data[table:table + 4 * DPT_SLOT_COUNT]
        found = qmp.memory(base + table, len(stored))
        print(f"data_pointer_table: stored {stored.hex()}, found {found.hex()}")
        if found != stored:
            faults.append("data_pointer_table changed at load delta 0")
    if "bss" in case["checks"]:
        length = sym["bss_end"] - sym["bss_start"]
        if length % 16 == 0:
            return faults + [f"BSS length {length:#x} is a multiple of 16: nothing to test"]
        cleared_end = sym["bss_start"] + (length + 15) // 16 * 16
        over = qmp.memory(base + sym["bss_end"], cleared_end - sym["bss_end"])
        beyond = qmp.memory(base + cleared_end, 16)
        print(f"behind BSS: {over.hex()} (cleared with it), then {beyond.hex()}")
        if over != bytes(len(over)):
            faults.append(f"the {len(over)} stack bytes behind BSS up to the next 16-byte step are not zero")
        if beyond != bytes([FILL_BYTE]) * 16:
            faults.append("stack bytes beyond the last 16-byte step of the BSS clear were changed")
    return faults


def run_case(name, args):
    case, loader = CASES[name], (args.run_loader, args.loader)
    if case["kind"] == "halt":
        return check_halt(case, args.image)
    if case["kind"] == "inspect":
        return check_inspect(case, args.image, args.data_dir, loader)
    return check_boot(case, args.image, args.data_dir, loader)


def add_arguments(parser):
    parser.add_argument("--image", required=True, help="the boot image (FILE.elf beside it)")
    parser.add_argument("--data-dir", default=".", help="where @NAME arguments are")
    parser.add_argument("--run-loader", help="tests/loader/run-loader.py")
    parser.add_argument("--loader", help="the test boot loader, raw")


if __name__ == "__main__":
    sys.exit(qemu_runs.main(CASES, run_case, __doc__, add_arguments))
