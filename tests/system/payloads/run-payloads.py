#!/usr/bin/python3
"""Starts two real programs that this project did not write through the
image under qemu-system-arm, and judges each by its own console words:
Debian's Xen 4.17 for armhf (a hypervisor that must be entered in HYP mode
with the boot registers and a usable device tree), raw on virt and through
U-Boot's bootefi in HYP mode, and Debian's U-Boot for the Raspberry Pi 2
on raspi2b, which only runs at its link address 0x8000 and must answer a
command at its prompt.  Xen gets no dom0 and stops at its complaint about
the missing kernel module; it never ends QEMU, so a boot ends when the
expected words have appeared (or the time limit passed) and QEMU is killed.

  run-payloads.py --list                  case names, one a line
  run-payloads.py --case NAME --images DIR
                                          run one case on the images that
                                          make-payload-images.py wrote in DIR
"""
import os
import re
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import qemu_runs  # noqa: E402

RUN_LIMIT = 20           # seconds for a boot to show its last expected words
LOAD_ADDRESS = 0x41000000
HANDOFF_TREE = 0x48000000
VIRT_TREE_BYTES = 0x100000   # QEMU's virt tree is padded to 1 MiB
XEN_OPTIONS = "console=dtuart loglvl=all"
XEN_BANNER = "Xen version 4.17"
XEN_GIC = "GICv2: 288 lines"
XEN_NO_DOM0 = "Missing kernel boot module?"
XEN_REBOOT = "Reboot in five seconds"   # after any panic of Xen's
# Xen's scheduler when its command line names credit; credit2 is its default.
XEN_CREDIT = "Using scheduler: SMP Credit Scheduler (credit)"
UBOOT_PROMPT = "U-Boot> "
UBOOT_AUTOBOOT = "Hit any key to stop autoboot"
RPI2_KERNEL_DEST = 0x8000    # RAM base 0 + the kernel offset: U-Boot's link address


def xen_brought_up(cpus):
    return [XEN_BANNER, XEN_GIC, f"Brought up {cpus} CPUs", XEN_NO_DOM0]


CASES = {
    # Raw start in HYP mode: the kernel must be entered in HYP mode.
    "xen-raw-hyp-smp1": {"kind": "xen-raw", "cpus": 1, "present": xen_brought_up(1), "absent": [XEN_CREDIT]},
    "xen-raw-hyp-smp2": {"kind": "xen-raw", "cpus": 2, "present": xen_brought_up(2), "absent": [XEN_CREDIT]},
    # U-Boot's bootefi in HYP mode with the HYP MMU on; Xen reads its own
    # options from the hand-off tree's /chosen, which the EFI stub must keep.
    "xen-uboot-bootefi-hyp": {"kind": "xen-bootefi", "cpus": 2, "chosen": "console=dtuart sched=credit",
                              "present": xen_brought_up(2) + [XEN_CREDIT], "absent": []},
    # The board's boot loader to its prompt; bdinfo answers.
    "uboot-rpi2-bdinfo": {"kind": "uboot-rpi2"},
}


def xen_raw(case, images, tmp):
    return [qemu_runs.QEMU, "-M", "virt,virtualization=on", "-cpu", "cortex-a15", "-m", "1G", "-nographic",
            "-nic", "none", "-smp", str(case["cpus"]), "-kernel", os.path.join(images, "xen.img"),
            "-append", XEN_OPTIONS]


def xen_bootefi(case, images, tmp):
    """U-Boot copies its tree out of its own way, adds Xen's options to
    /chosen and runs the image as a UEFI application on that tree."""
    script = "; ".join([
        "virtio scan", f"load virtio 0 {LOAD_ADDRESS:#x} xen.img",
        "fdt addr ${fdtcontroladdr}", f"fdt move ${{fdtcontroladdr}} {HANDOFF_TREE:#x} {VIRT_TREE_BYTES:#x}",
        f"fdt addr {HANDOFF_TREE:#x}", f"fdt set /chosen xen,xen-bootargs \"{case['chosen']}\"",
        f"bootefi {LOAD_ADDRESS:#x} {HANDOFF_TREE:#x}"])
    cmd = qemu_runs.uboot_machine(tmp, {"xen.img": os.path.join(images, "xen.img")},
                                  [("bootdelay", "0"), ("bootargs", XEN_OPTIONS), ("bootcmd", script)],
                                  virtualization=True)
    return cmd + ["-smp", str(case["cpus"])]


def ending(status):
    return f"after {RUN_LIMIT} s, still running" if status is None else f"status {status}"


def run_xen(case, images, tmp):
    cmd = {"xen-raw": xen_raw, "xen-bootefi": xen_bootefi}[case["kind"]](case, images, tmp)
    status, console = qemu_runs.run_console(
        cmd, RUN_LIMIT, stop=lambda c: XEN_REBOOT in c or all(m in c for m in case["present"]))
    faults = qemu_runs.console_faults(console, case["present"], case["absent"])
    if faults:
        faults.append(f"console ({ending(status)}):\n{console[-qemu_runs.TAIL:]}")
    return faults


def bdinfo_word(answer, name):
    m = re.search(rf"^{re.escape(name)}\s*= (0x[0-9a-f]+)", answer, re.M)
    return int(m.group(1), 16) if m else None


def run_uboot_rpi2(case, images, tmp):
    """Stops the autoboot, types bdinfo and reads its answer up to the next
    prompt: RAM from 0, and the relocation offset counted from 0x8000."""
    cmd = [qemu_runs.QEMU, "-M", "raspi2b", "-kernel", os.path.join(images, "uboot-rpi2.img"),
           "-dtb", os.path.join(images, "uboot-rpi2.dtb"), "-nographic", "-serial", "stdio", "-monitor", "none"]
    status, console = qemu_runs.run_console(
        cmd, RUN_LIMIT, stop=lambda c: c.count(UBOOT_PROMPT) >= 2,
        replies=[(UBOOT_AUTOBOOT, b"\n"), (UBOOT_PROMPT, b"bdinfo\n")])
    if console.count(UBOOT_PROMPT) < 2:
        return [f"no answer to bdinfo at the prompt ({ending(status)}):\n{console[-qemu_runs.TAIL:]}"]
    answer = console.split(UBOOT_PROMPT)[1]
    words = {name: bdinfo_word(answer, name) for name in ("-> start", "relocaddr", "reloc off")}
    faults = [f"bdinfo lacks {name!r}" for name, value in words.items() if value is None]
    if faults:
        return faults + [answer]
    if words["-> start"] != 0:
        faults.append(f"RAM starts at {words['-> start']:#x}, not 0")
    if words["relocaddr"] - words["reloc off"] != RPI2_KERNEL_DEST:
        faults.append(f"relocated from {words['relocaddr'] - words['reloc off']:#x}, not {RPI2_KERNEL_DEST:#x}")
    return faults + ([answer] if faults else [])


def run_case(name, args):
    case = CASES[name]
    with tempfile.TemporaryDirectory() as tmp:
        if case["kind"] == "uboot-rpi2":
            return run_uboot_rpi2(case, args.images, tmp)
        return run_xen(case, args.images, tmp)


def add_arguments(parser):
    parser.add_argument("--images", required=True, help="the directory make-payload-images.py wrote")


if __name__ == "__main__":
    sys.exit(qemu_runs.main(CASES, run_case, __doc__, add_arguments))
