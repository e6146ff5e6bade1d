#!/usr/bin/python3
"""Boots the image as a UEFI application under qemu-system-arm (edk2, or
U-Boot's bootefi) and on U-Boot's raw road (bootz), and judges the probe
kernel's report: boot registers, the hand-off tree's /chosen, the memory map
it names with the runtime regions' virtual addresses, and the configuration
tables the EFI stub installed.

  run-uefi.py --list                      case names, one a line
  run-uefi.py --case NAME --image FILE [--run-loader PY --loader BIN]
                                          run one case (FILE.elf beside it)
"""
import os
import re
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, ".."), os.path.join(HERE, "..", "..", "probe")]
import probe_line  # noqa: E402
import qemu_runs  # noqa: E402

RUN_LIMIT = 40          # seconds for a boot to reach its report
LOAD_ADDRESS = 0x41000000

RUNTIME_VA_BASE = 0x20000000
PROCESSOR_MODE_TABLE = "ef79e4aa-3c3d-4989-b902-07a943e550d2"
MEMRESERVE_TABLE = "888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2"
HSCTLR_M, HSCTLR_C, HSCTLR_TE = 1 << 0, 1 << 2, 1 << 30


def edk2(options, vamap="packed"):
    return {"firmware": "edk2", "options": options, "mode": "svc", "uefi": True, "vamap": vamap}


def uboot(command, options, mode, uefi=True, virtualization=False):
    return {"firmware": "uboot", "command": command, "options": options, "mode": mode, "uefi": uefi,
            "virtualization": virtualization, "vamap": "packed"}


def loader(mode, kernel_dest=None, image=None):
    """The boot core's UEFI entry called directly by the test boot loader, with
    MMU and caches off: the two roads no firmware here takes."""
    return {"firmware": "loader", "mode": mode, "uefi": False, "entry_only": True,
            "kernel_dest": kernel_dest or LOADER_KERNEL_DEST, "image": image or LOADER_IMAGE}


# Where the loader cases put things on virt (RAM 0x40000000, 512 MiB): the
# kernel window from 0x40203000, the tree and the image above it.
LOADER_KERNEL_DEST = 0x40208000
LOADER_TREE = 0x43000000
LOADER_IMAGE = 0x44000000
LOADER_TREE_SOURCE = """/dts-v1/;
/ {
\t#address-cells = <2>;
\t#size-cells = <2>;
\tmemory@40000000 { device_type = "memory"; reg = <0 0x40000000 0 0x20000000>; };
\tchosen { bootargs = "from the loader"; stdout-path = "/pl011@9000000"; };
\tpl011@9000000 { compatible = "arm,pl011", "arm,primecell"; reg = <0 0x9000000 0 0x1000>; };
};
"""

# The unpacked size that the boot core's stack and heap at the top of the
# kernel window leave room for, plus one.
KERNEL_ROOM = 0x1fea000

CASES = {
    "edk2-svc": edk2("console=ttyAMA0 root=/dev/vda rw"),
    # An image whose unpacked-size word exceeds the room below the boot
    # core's stack: the stub refuses it before placing the kernel.
    "edk2-kernel-too-large": dict(edk2("console=ttyAMA0"), unpacked_size=KERNEL_ROOM + 1,
                                  expect_lines=[f"EFI stub: ERROR: Unpacked kernel too large: {KERNEL_ROOM + 1:#x} bytes, "
                                                f"room for {KERNEL_ROOM:#x}",
                                                "EFI stub: ERROR: Failed to relocate kernel"]),
    "edk2-novamap": edk2("console=ttyAMA0 efi=novamap", vamap="physical"),
    "uboot-bootefi-svc": uboot("bootefi", "console=ttyAMA0 quiet", "svc"),
    # The one firmware here that starts an application in HYP mode with the
    # HYP MMU on: the boot core stays in HYP and enters through offset 0x08.
    "uboot-bootefi-hyp": uboot("bootefi", "console=ttyAMA0", "hyp", virtualization=True),
    "uboot-bootz": uboot("bootz", "console=ttyAMA0", "svc", uefi=False),
    # SVC mode with the MMU off: the cache switch-on waits for BSS.
    "loader-svc-mmu-off": loader("svc"),
    # HYP mode with the HYP MMU off: HYP stub, drop to SVC, kernel entered
    # in HYP through offset 0x14.
    "loader-hyp-mmu-off": loader("hyp"),
    # A kernel destination just above the running image: no relocation on
    # this road.
    "loader-kernel-above-image": loader("svc", kernel_dest=0x40608000, image=0x40100000),
}


def qemu_edk2(case, image, tmp):
    return qemu_runs.edk2_kernel_boot(tmp, image, case["options"])


def qemu_uboot(case, image, tmp):
    if case["command"] == "bootefi":
        boot = f"bootefi {LOAD_ADDRESS:#x} ${{fdtcontroladdr}}"
    else:
        boot = f"bootz {LOAD_ADDRESS:#x} - ${{fdtcontroladdr}}"
    return qemu_runs.uboot_machine(tmp, {"probe.img": image}, [
        ("bootdelay", "0"), ("bootargs", case["options"]),
        ("bootcmd", f"virtio scan; load virtio 0 {LOAD_ADDRESS:#x} probe.img; {boot}")],
        virtualization=case["virtualization"])


def patched_copy(image, offset, word, path):
    """A copy of the image at path with the little-endian word at a file
    offset replaced."""
    with open(image, "rb") as f:
        data = bytearray(f.read())
    data[offset:offset + 4] = word.to_bytes(4, "little")
    with open(path, "wb") as f:
        f.write(data)
    return path


def with_unpacked_size(image, size, tmp):
    """A copy of the image whose unpacked-size word says size (file offset =
    link address)."""
    offset = qemu_runs.symbol(image + ".elf", "unpacked_size_word")
    return patched_copy(image, offset, size, os.path.join(tmp, "sized.img"))


def loader_command(case, image, tmp, run_loader, loader_bin):
    """The image with its first word turned into a branch to the boot core's
    UEFI entry, entered by the loader with that entry's arguments."""
    entry = qemu_runs.symbol(image + ".elf", "uefi_enter_boot_core")
    patched = patched_copy(image, 0, 0xea000000 | (((entry - 8) >> 2) & 0xffffff), os.path.join(tmp, "entry.img"))
    dtb = qemu_runs.compile_tree(LOADER_TREE_SOURCE, tmp)
    with open(dtb, "rb") as f:
        tree_size = int.from_bytes(f.read()[4:8], "big")
    args = [run_loader, "--loader", loader_bin, "--image", patched, "--machine", "virt", "--memory", "512",
            "--mode", case["mode"], "--dest", hex(case["image"]), "--image-at", "0x46000000",
            "--dtb", dtb, "--dtb-at", hex(LOADER_TREE), "--r0", hex(case["kernel_dest"]),
            "--r1", hex(LOADER_TREE), "--r2", hex(tree_size), "--quiet-loader",
            "--timeout", str(RUN_LIMIT - 5)]
    if case["mode"] == "hyp":
        args.append("--virtualization")
    return args + ["--", "-d", "in_asm", "-D", os.path.join(tmp, "trace")]


def check_loader_trace(case, image, trace_path):
    """The deferred cache switch-on ran, and the HYP stub only on its road."""
    seen = qemu_runs.translated_addresses(trace_path)
    faults = []
    roads = {"enable_caches": True, "hyp_mode_setup": case["mode"] == "hyp", "relocate_image": False}
    for name, expected in roads.items():
        ran = case["image"] + qemu_runs.symbol(image + ".elf", name) in seen
        if ran != expected:
            faults.append(f"{name} {'did not run' if expected else 'ran'}")
    return faults


def runtime_regions(text):
    """(physical, bytes, virtual) of each runtime entry, in map order."""
    regions = []
    for item in filter(None, text.split(",")):
        m = re.fullmatch(r"(0x[0-9a-f]+)\+(0x[0-9a-f]+)@(0x[0-9a-f]+):\d+", item)
        if not m:
            return None
        regions.append(tuple(int(g, 16) for g in m.groups()))
    return regions


def packed_addresses(regions):
    """The virtual addresses the stub gives runtime regions, in map order."""
    base, out = RUNTIME_VA_BASE, []
    for physical, size, _ in regions:
        pa = physical & ~0xffff
        span = size + physical - pa
        align = 0x200000 if physical % 0x200000 == 0 and span >= 0x200000 else 0x10000
        base = -(-base // align) * align
        out.append(base + physical - pa)
        base += span
    return out


def check(case, report, console):
    want = {"r0": "0x0", "mode": case["mode"], "mmu": "0", "dcache": "0", "sum": "ok", "failed": "none",
            "result": "pass"}
    if case.get("entry_only"):
        want.update({"entry": hex(case["kernel_dest"]), "r1": "0xffffffff", "r2": hex(LOADER_TREE),
                     "chosen.bootargs": "from the loader"})
        return probe_line.mismatches(report, want)
    if case["uefi"]:
        want.update({"r1": "0xffffffff", "chosen.bootargs": case["options"], "mmap.check": "ok",
                     "efi.check": "ok"})
    faults = probe_line.mismatches(report, want)
    if report.get("r2") != report.get("dtb") or report.get("dtb.walk") != "ok":
        faults.append(f"r2={report.get('r2')} does not name a valid tree")
    if case["mode"] == "hyp":
        hsctlr = int(report.get("hsctlr", "0xffffffff"), 16)
        if hsctlr & (HSCTLR_M | HSCTLR_C | HSCTLR_TE):
            faults.append(f"hsctlr={hsctlr:#x}: HYP MMU, data cache or Thumb exceptions left on")
    if not case["uefi"]:
        if "chosen.kevra,uefi-system-table" in report:
            faults.append("raw road reports a UEFI hand-over")
        return faults

    if int(report.get("chosen.kevra,uefi-mmap-start", "0,0").split(",")[-1], 16) != int(report.get("mmap", "0"), 16):
        faults.append("the memory map named in /chosen is not the one reported")
    faults += probe_line.tables_faults(report, present=(PROCESSOR_MODE_TABLE, MEMRESERVE_TABLE))
    regions = runtime_regions(report.get("mmap.runtime", ""))
    if not regions:
        faults.append(f"no runtime regions reported: {report.get('mmap.runtime')}")
    else:
        expected = [r[0] for r in regions] if case["vamap"] == "physical" else packed_addresses(regions)
        got = [r[2] for r in regions]
        if got != expected:
            faults.append("runtime virtual addresses " + ",".join(map(hex, got)) +
                          ", expected " + ",".join(map(hex, expected)))
    quiet = "quiet" in case["options"].split()
    faults += qemu_runs.console_faults(
        console, present=(f"EFI stub: Entering in {case['mode'].upper()} mode with MMU enabled",))
    if ("EFI stub: Booting Kevra Kernel..." in console) == quiet:
        faults.append("the boot line does not follow \"quiet\"")
    return faults


def run_case(name, args):
    case, image = CASES[name], args.image
    with tempfile.TemporaryDirectory() as tmp:
        if case["firmware"] == "loader":
            if not (args.run_loader and args.loader):
                return ["loader cases need --run-loader and --loader"]
            cmd = loader_command(case, image, tmp, args.run_loader, args.loader)
        else:
            build = qemu_edk2 if case["firmware"] == "edk2" else qemu_uboot
            if "unpacked_size" in case:
                image = with_unpacked_size(image, case["unpacked_size"], tmp)
            cmd = build(case, image, tmp) + qemu_runs.SEMIHOSTING
        if "expect_lines" in case:
            # The firmware stays up after the stub returns: stop once every line is in.
            lines = case["expect_lines"]
            _, console = qemu_runs.run_console(
                cmd, RUN_LIMIT, stop=lambda console: all(line in console.splitlines() for line in lines))
            faults = [f"missing {line!r}" for line in lines if line not in console.splitlines()]
            if "PROBE " in console:
                faults.append("the boot core ran")
            if faults:
                faults.append(console[-qemu_runs.TAIL:])
            return faults
        status, console = qemu_runs.run_captured(cmd, RUN_LIMIT)
        if status is None:
            return [f"no report within {RUN_LIMIT} s"]
        trace_faults = []
        if case["firmware"] == "loader" and os.path.exists(os.path.join(tmp, "trace")):
            trace_faults = check_loader_trace(case, image, os.path.join(tmp, "trace"))
    report = probe_line.parse(console)
    if report is None:
        return [qemu_runs.missing_report(status, console)]
    print("PROBE", " ".join(f"{k}={v}" for k, v in report.items()))
    return check(case, report, console) + trace_faults


def add_arguments(parser):
    parser.add_argument("--image", required=True, help="probe.img (probe.img.elf beside it)")
    parser.add_argument("--run-loader", help="tests/loader/run-loader.py, for the loader cases")
    parser.add_argument("--loader", help="the test boot loader, raw, for the loader cases")


if __name__ == "__main__":
    sys.exit(qemu_runs.main(CASES, run_case, __doc__, add_arguments))
