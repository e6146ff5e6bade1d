#!/usr/bin/python3
"""Boots the probe image under edk2 (QEMU's -kernel road) and judges the
RAM disk, "dtb=" file, measured-boot log and PCI bus-master services of the
EFI stub from the console and the probe kernel's report.

edk2 offers the -initrd file twice: through LoadFile2 on the RAM disk's
vendor media device path, and as the file "initrd" of the volume the image
was loaded from, which "dtb=initrd" reads.

  run-files-tpm-pci.py --list                  case names, one a line
  run-files-tpm-pci.py --case NAME --image FILE
"""
import contextlib
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, ".."), os.path.join(HERE, "..", "..", "probe")]
import looping_tree  # noqa: E402
import probe_line  # noqa: E402
import qemu_runs  # noqa: E402

RUN_LIMIT = 40  # seconds

TPM_LOG_TABLE = "b7799cb0-eca2-4943-9667-1fae07b747fa"
INITRD_LOADED = "EFI stub: Loaded initrd from KEVRA_EFI_INITRD_MEDIA_GUID device path\n"
FROM_FILES = "EFI stub: Using DTB from command line\n"
FIRMWARE_AGAIN = "BdsDxe: "  # edk2's boot manager, once the image has returned
MARKER = "kevra,test-marker"
RAM_DISK_BYTES = 100000

# A PCI-to-PCI bridge with a device behind it, and one on bus 0.
PCI_DEVICES = ["-device", "pci-bridge,chassis_nr=1,id=bridge1", "-device", "virtio-rng-pci,bus=bridge1,addr=1",
               "-device", "virtio-rng-pci"]


def case(options, initrd=None, devices=(), tpm=False, tables=(), absent=(), messages=(), missing=(),
         ram_disk=False, marker=False, fails=False, firmware_again=False):
    """initrd: None, "data" (random bytes), "tree" (a device tree with a
    /chosen marker) or "looping-tree" (the same tree with its marker's length
    made 0xfffffff4, on which libfdt's walk loops); fails: the stub prints
    messages in this order and returns to the firmware, no report;
    firmware_again: the run waits for edk2's boot manager to speak after them
    (it does so about 5 s after the image returned)."""
    return {"options": options, "initrd": initrd, "devices": list(devices), "tpm": tpm, "tables": tables,
            "absent": absent, "messages": messages, "missing": missing, "ram_disk": ram_disk,
            "marker": marker, "fails": fails, "firmware_again": firmware_again}


CASES = {
    "edk2-initrd": case("console=ttyAMA0", initrd="data", messages=(INITRD_LOADED,), ram_disk=True),
    "edk2-noinitrd": case("console=ttyAMA0 noinitrd", initrd="data", missing=(INITRD_LOADED,)),
    "edk2-no-ram-disk": case("console=ttyAMA0", missing=(INITRD_LOADED,)),
    "edk2-dtb-file": case("console=ttyAMA0 dtb=initrd", initrd="tree", messages=(FROM_FILES,), marker=True,
                          ram_disk=True),
    "edk2-dtb-missing-file": case("console=ttyAMA0 dtb=nosuch.dtb", initrd="tree", fails=True,
                                  messages=("EFI stub: ERROR: Failed to open file: nosuch.dtb\n",
                                            "EFI stub: ERROR: Failed to load device tree!\n")),
    "edk2-dtb-file-looping": case("console=ttyAMA0 dtb=initrd", initrd="looping-tree", fails=True,
                                  messages=(FROM_FILES, "EFI stub: ERROR: Device Tree header not valid!\n",
                                            "EFI stub: ERROR: Unable to construct new device tree.\n"),
                                  firmware_again=True),
    "edk2-tpm-log": case("console=ttyAMA0", tpm=True, tables=(TPM_LOG_TABLE,)),
    "edk2-no-tpm": case("console=ttyAMA0", absent=(TPM_LOG_TABLE,)),
    "edk2-pci-stop": case("console=ttyAMA0 efi=disable_early_pci_dma", devices=PCI_DEVICES),
    "edk2-pci-kept": case("console=ttyAMA0 efi=no_disable_early_pci_dma", devices=PCI_DEVICES),
}


def in_order(console, messages, firmware_again):
    """Whether the messages stand in this order, followed by the firmware's
    boot manager when firmware_again is set."""
    at = 0
    for m in messages:
        at = console.find(m, at)
        if at < 0:
            return False
        at += len(m)
    return not firmware_again or FIRMWARE_AGAIN in console[at:]


def make_tree(tmp):
    """QEMU's own virt tree with a marker property in /chosen."""
    plain = os.path.join(tmp, "virt.dtb")
    subprocess.run([qemu_runs.QEMU, "-M", f"virt,dumpdtb={plain}", "-cpu", "cortex-a15", "-m", "1G", "-nographic",
                    "-net", "none"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=qemu_runs.TOOL_LIMIT)
    source = subprocess.run(["dtc", "-q", "-I", "dtb", "-O", "dts", plain], check=True, capture_output=True,
                            text=True, timeout=qemu_runs.TOOL_LIMIT).stdout
    source = source.replace("chosen {", f'chosen {{\n\t\t{MARKER} = "from-file";', 1)
    return qemu_runs.compile_tree(source, tmp, "marked")


def boot(c, image, tmp):
    cmd = qemu_runs.edk2_kernel_boot(tmp, image, c["options"]) + [*c["devices"], *qemu_runs.SEMIHOSTING]
    if c["initrd"] == "data":
        path = os.path.join(tmp, "initrd.bin")
        with open(path, "wb") as f:
            f.write(os.urandom(RAM_DISK_BYTES))
        cmd += ["-initrd", path]
    elif c["initrd"] == "tree":
        cmd += ["-initrd", make_tree(tmp)]
    elif c["initrd"] == "looping-tree":
        with open(make_tree(tmp), "rb") as f:
            looping = looping_tree.make_looping(f.read(), "/chosen", MARKER)
        path = os.path.join(tmp, "looping.dtb")
        with open(path, "wb") as f:
            f.write(looping)
        cmd += ["-initrd", path]
    # A failed boot goes back to the firmware: stop once all its lines are in
    # (and the firmware's boot manager after them, where the case asks).
    stop = None
    if c["fails"]:
        stop = lambda console: in_order(console, c["messages"], c["firmware_again"])  # noqa: E731
    with contextlib.ExitStack() as stack:
        if c["tpm"]:
            cmd += stack.enter_context(qemu_runs.software_tpm(tmp))
        return qemu_runs.run_console(cmd, RUN_LIMIT, stop=stop)


def run_case(name, args):
    c = CASES[name]
    with tempfile.TemporaryDirectory() as tmp:
        status, console = boot(c, args.image, tmp)
    if status is None:
        return [f"no end within {RUN_LIMIT} s:\n{console[-qemu_runs.TAIL:]}"]
    faults = qemu_runs.console_faults(console, present=c["messages"], absent=c["missing"])
    if c["fails"]:
        if "PROBE " in console:
            faults.append("the kernel was started")
        if not in_order(console, c["messages"], c["firmware_again"]):
            faults.append("the messages are missing or out of order"
                          + (", or the firmware did not take over again" if c["firmware_again"] else ""))
        return faults

    report = probe_line.parse(console)
    if report is None:
        return faults + [qemu_runs.missing_report(status, console)]
    faults += probe_line.passed(report)
    faults += qemu_runs.unexpected_error(console, "EFI stub: ERROR:")
    faults += probe_line.tables_faults(report, present=c["tables"], absent=c["absent"])

    start = probe_line.chosen_number(report, "kevra,initrd-start")
    end = probe_line.chosen_number(report, "kevra,initrd-end")
    if c["ram_disk"]:
        if start is None or end is None:
            faults.append("no RAM disk in /chosen")
        else:
            if c["initrd"] == "data" and end - start != RAM_DISK_BYTES:
                faults.append(f"RAM disk of {end - start} bytes, not {RAM_DISK_BYTES}")
            if start % 4096 != 0:
                faults.append(f"RAM disk at 0x{start:x} is not page-aligned")
    elif start is not None or end is not None:
        faults.append("RAM disk named in /chosen")
    if c["marker"] != (f"chosen.{MARKER}" in report):
        faults.append("the tree from the file was " + ("not used" if c["marker"] else "used"))
    return faults


def add_arguments(parser):
    parser.add_argument("--image", required=True)


if __name__ == "__main__":
    sys.exit(qemu_runs.main(CASES, run_case, __doc__, add_arguments))
