#!/usr/bin/python3
"""Boots the probe image under edk2 the way a user or a distribution would:
from the UEFI shell's startup.nsh on a FAT volume, or from a boot entry of
the firmware's boot manager, and judges the firmware services of the EFI
stub ("dtb=" files, the RAM disk, the PCI bus-master stop, the measured-boot
log, the Secure Boot state) from the console, QEMU's trace of PCI
configuration writes and the probe kernel's report.

Each boot takes two QEMU runs on one copy of the variable store: the
set-variables application (started with -kernel) writes the variables the
case needs (Timeout 0, a boot entry for the shell without its startup
delay or one for the image with load options, and for Secure Boot the
signed db, KEK and PK made here with openssl and efitools), then the boot
itself runs from the volume.

  run-firmware.py --list
  run-firmware.py --case NAME --image PROBE_IMG --app SET_VARIABLES_BIN --tree CUSTOM_DTB
"""
import contextlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, ".."), os.path.join(HERE, "..", "..", "probe")]
import efi_app  # noqa: E402
import probe_line  # noqa: E402
import qemu_runs  # noqa: E402

PREPARE_LIMIT = 20  # seconds
BOOT_LIMIT = 30

# The shell that edk2 carries in its firmware volume.
SHELL_VOLUME = "64074afe-340a-4be6-94ba-91b5b4d0f71e"
SHELL_FILE = "7c04a583-9e3e-4f1c-ad65-e05268d0b4d1"
SHELL_ENTRY = 0x0101
IMAGE_ENTRY = 0x0100
IMAGE_NAME = "kevra.efi"
REMOVABLE_PATH = "\\EFI\\BOOT\\BOOTARM.EFI"

TPM_LOG_TABLE = "b7799cb0-eca2-4943-9667-1fae07b747fa"
CUSTOM_CHOSEN = "chosen.kevra,test-tree"
CUSTOM_USABLE = "0x40000000+0x3f000000"  # custom.dts
RAM_DISK_BYTES = 300001  # not a page multiple
RETURNED = "\nkevra-returned\n"  # echoed by startup.nsh once the image gave control back
NOISE = bytes(range(256)) * 16  # no device tree header
KERNEL_WINDOW_ALIGN = 0x400000
RAM_DISK_SPAN = 0x20000000

STUB = "EFI stub: "
FROM_FILES = STUB + "Using DTB from command line\n"
FROM_TABLE = STUB + "Using DTB from configuration table\n"
SB_ON = STUB + "UEFI Secure Boot is enabled.\n"
SB_IGNORED = STUB + "ERROR: Ignoring DTB from command line.\n"
INITRD_LOADED = STUB + "Loaded initrd from KEVRA_EFI_INITRD_MEDIA_GUID device path\n"
EXITING = STUB + "Exiting boot services...\n"

# The boot volume and one more device behind a PCI-to-PCI bridge on bus 0,
# and a device on bus 0 itself.  Addresses are fixed so the trace names them.
PCI_BRIDGE = "00:05.0"
PCI_BEHIND = ("01:02.0", "01:03.0")
PCI_BUS0 = "00:06.0"
PCI_COMMAND = 0x4
BUS_MASTER_ENABLE = 0x4
PCI_DEVICES = ["-device", "pci-bridge,chassis_nr=1,id=bridge1,addr=5",
               "-device", "virtio-rng-pci,bus=bridge1,addr=3", "-device", "virtio-rng-pci,addr=6"]
PCI_VOLUME = "virtio-blk-pci,drive=vol,bus=bridge1,addr=2"


def case(script=None, entry_options=None, files=(), devices=(), volume_device="virtio-blk-pci,drive=vol",
         trace=False, tpm=False, secure_boot=False, messages=(), missing=(), fails=False, checks=()):
    """script: startup.nsh lines after "fs0:", run by the shell; entry_options:
    the image is \\EFI\\BOOT\\BOOTARM.EFI, started by a boot entry with these
    load options; files: extra files of the volume ("tree", "trees/tree",
    "ramdisk"); fails: the stub returns to the firmware, no report."""
    return {"script": script, "entry_options": entry_options, "files": files, "devices": list(devices),
            "volume_device": volume_device, "trace": trace, "tpm": tpm, "secure_boot": secure_boot,
            "messages": messages, "missing": missing, "fails": fails, "checks": checks}


# Checks on a passing report: each returns a list of faults.

def custom_tree_used(report, console):
    faults = []
    if report.get(CUSTOM_CHOSEN) != "custom":
        faults.append(f"{CUSTOM_CHOSEN} is {report.get(CUSTOM_CHOSEN)!r}, not the file's 'custom'")
    if report.get("usable") != CUSTOM_USABLE:
        faults.append(f"usable memory {report.get('usable')!r}, not the file's {CUSTOM_USABLE}")
    return faults


def firmware_tree_used(report, console):
    faults = []
    if CUSTOM_CHOSEN in report or "usable" in report:
        faults.append("the kernel got the tree from the file")
    if report.get("dtb.walk") != "ok":
        faults.append(f"tree walk {report.get('dtb.walk')}")
    return faults


def bootargs_is(expected):
    def check(report, console):
        got = report.get("chosen.bootargs")
        return [] if got == expected else [f"bootargs {got!r}, not {expected!r}"]
    return check


def ram_disk_placed(report, console):
    start = probe_line.chosen_number(report, "kevra,initrd-start")
    end = probe_line.chosen_number(report, "kevra,initrd-end")
    if start is None or end is None:
        return ["no RAM disk in /chosen"]
    faults = []
    if end - start != RAM_DISK_BYTES:
        faults.append(f"RAM disk of {end - start} bytes, not {RAM_DISK_BYTES}")
    if start % 4096:
        faults.append(f"RAM disk at 0x{start:x} is not page-aligned")
    # The kernel destination is where the probe was entered.
    limit = (int(report["entry"], 16) & ~(KERNEL_WINDOW_ALIGN - 1)) + RAM_DISK_SPAN
    if end > limit:
        faults.append(f"RAM disk ends at 0x{end:x}, above 0x{limit:x}")
    return faults


def no_ram_disk(report, console):
    if "chosen.kevra,initrd-start" in report or "chosen.kevra,initrd-end" in report:
        return ["RAM disk named in /chosen"]
    return []


def table_listed(guid):
    return lambda report, console: probe_line.tables_faults(report, present=(guid,))


TRACE_LINE = re.compile(r"pci_cfg_write \S+ ([0-9a-f]{2}:[0-9a-f]{2}\.[0-9a-f]) @0x([0-9a-f]+) <- 0x([0-9a-f]+)")


def command_writes(text):
    """(location, value) of every write to a Command register, in order."""
    return [(m.group(1), int(m.group(3), 16)) for m in TRACE_LINE.finditer(text)
            if int(m.group(2), 16) == PCI_COMMAND]


def bus_masters_stopped(report, console):
    """After "Exiting boot services...": the functions behind the bridge are
    disconnected (their drivers clear the Command register), the bridge's
    Command register loses Bus Master Enable and nothing else, and the
    function on bus 0 is not touched."""
    if EXITING not in console:
        return ["no exit from boot services"]
    before, after = console.split(EXITING, 1)
    writes = command_writes(after)
    faults = []
    for location in PCI_BEHIND:
        if (location, 0) not in writes:
            faults.append(f"{location} behind the bridge was not disconnected")
    bridge = [value for at, value in writes if at == PCI_BRIDGE]
    earlier = [value for at, value in command_writes(before) if at == PCI_BRIDGE]
    if not bridge:
        faults.append("the bridge's Command register was not written")
    else:
        last_set = [v for v in earlier + bridge if v & BUS_MASTER_ENABLE]
        if bridge[-1] & BUS_MASTER_ENABLE:
            faults.append(f"the bridge's Command register ends as 0x{bridge[-1]:x}, bus mastering on")
        elif not last_set or bridge[-1] != last_set[-1] & ~BUS_MASTER_ENABLE:
            faults.append(f"the bridge's Command register became 0x{bridge[-1]:x}: more than bus mastering changed")
    if any(at == PCI_BUS0 for at, _ in writes):
        faults.append(f"{PCI_BUS0} on bus 0 was written")
    return faults


def bus_masters_kept(report, console):
    if EXITING not in console:
        return ["no exit from boot services"]
    writes = command_writes(console.split(EXITING, 1)[1])
    return [f"Command register of {at} written after the exit" for at, _ in writes]


CASES = {
    # "dtb=" files read from the image's own FAT volume through the shell.
    "dtb-file": case(script=[f"{IMAGE_NAME} console=ttyAMA0 dtb=\\custom.dtb"], files=("tree",),
                     messages=(FROM_FILES,), missing=(FROM_TABLE,),
                     checks=(custom_tree_used, bootargs_is(f"{IMAGE_NAME} console=ttyAMA0 dtb=\\custom.dtb"))),
    "dtb-file-subdirectory": case(script=[f"{IMAGE_NAME} dtb=//trees/custom.dtb console=ttyAMA0"],
                                  files=("trees/tree",), messages=(FROM_FILES,), checks=(custom_tree_used,)),
    "dtb-file-missing": case(script=[f"{IMAGE_NAME} console=ttyAMA0 dtb=\\nosuch.dtb"], fails=True,
                             messages=(STUB + "ERROR: Failed to open file: nosuch.dtb\n",
                                       STUB + "ERROR: Failed to load device tree!\n")),
    # A file that is no tree: the stub gives up before leaving boot
    # services and releases what it took, and the shell goes on.
    "dtb-file-not-a-tree": case(script=[f"{IMAGE_NAME} console=ttyAMA0 dtb=\\noise.bin"], files=("noise",),
                                fails=True, messages=(STUB + "ERROR: Device Tree header not valid!\n",
                                                      STUB + "ERROR: Failed to update FDT and exit boot services\n")),
    # The shell's initrd command offers the file through LoadFile2.
    "initrd-shell": case(script=["initrd \\ramdisk.bin", f"{IMAGE_NAME} console=ttyAMA0"], files=("ramdisk",),
                         messages=(INITRD_LOADED,), checks=(ram_disk_placed, firmware_tree_used)),
    "initrd-shell-noinitrd": case(script=["initrd \\ramdisk.bin", f"{IMAGE_NAME} console=ttyAMA0 noinitrd"],
                                  files=("ramdisk",), missing=(INITRD_LOADED,), checks=(no_ram_disk,)),
    # The boot volume itself sits behind the bridge.
    "pci-stop": case(script=[f"{IMAGE_NAME} console=ttyAMA0 efi=disable_early_pci_dma,debug"],
                     devices=PCI_DEVICES, volume_device=PCI_VOLUME, trace=True, checks=(bus_masters_stopped,)),
    "pci-kept": case(script=[f"{IMAGE_NAME} console=ttyAMA0 efi=debug"],
                     devices=PCI_DEVICES, volume_device=PCI_VOLUME, trace=True, checks=(bus_masters_kept,)),
    "tpm-log": case(script=[f"{IMAGE_NAME} console=ttyAMA0"], tpm=True, checks=(table_listed(TPM_LOG_TABLE),)),
    # Keys enrolled, the signed image started from the removable-media path
    # by a boot entry whose load options name a tree file that exists.
    "secure-boot-dtb-ignored": case(entry_options="console=ttyAMA0 dtb=\\custom.dtb", files=("tree",),
                                    secure_boot=True, messages=(SB_ON, SB_IGNORED, FROM_TABLE),
                                    missing=(FROM_FILES,),
                                    checks=(firmware_tree_used, bootargs_is("console=ttyAMA0 dtb=\\custom.dtb"))),
    # The same boot entry without Secure Boot: the file is read.
    "boot-entry-dtb-file": case(entry_options="console=ttyAMA0 dtb=\\custom.dtb", files=("tree",),
                                messages=(FROM_FILES,), missing=(SB_ON, SB_IGNORED),
                                checks=(custom_tree_used,)),
}


def shell_entry():
    """Boot entry of the firmware's shell with its startup.nsh delay switched off."""
    node = struct.pack("<BBH", 4, 7, 20) + uuid.UUID(SHELL_VOLUME).bytes_le
    node += struct.pack("<BBH", 4, 6, 20) + uuid.UUID(SHELL_FILE).bytes_le
    return efi_app.load_option("shell without delay", node, "Shell.efi -delay 0")


def make_keys(tmp):
    """PK, KEK and db as signed variable updates: PK and KEK signed by PK,
    db by KEK; returns the .auth contents by variable name and the db key."""
    owner = str(uuid.uuid4())
    keys = os.path.join(tmp, "keys")
    os.mkdir(keys)
    path = lambda name, ext: os.path.join(keys, f"{name}.{ext}")  # noqa: E731
    for name in ("PK", "KEK", "db"):
        subprocess.run(["openssl", "req", "-new", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256",
                        "-days", "3650", "-subj", f"/CN=kevra test {name}/",
                        "-keyout", path(name, "key"), "-out", path(name, "crt")],
                       check=True, capture_output=True, timeout=30)
        subprocess.run(["cert-to-efi-sig-list", "-g", owner, path(name, "crt"), path(name, "esl")],
                       check=True, capture_output=True, timeout=30)
    for name, signer in (("PK", "PK"), ("KEK", "PK"), ("db", "KEK")):
        subprocess.run(["sign-efi-sig-list", "-g", owner, "-k", path(signer, "key"), "-c", path(signer, "crt"),
                        name, path(name, "esl"), path(name, "auth")], check=True, capture_output=True, timeout=30)
    auth = {}
    for name in ("db", "KEK", "PK"):
        with open(path(name, "auth"), "rb") as f:
            auth[name] = f.read()
    return auth, path("db", "key"), path("db", "crt")


def prepare_variables(c, app, tmp, vars_copy):
    rec = efi_app.variable_record
    records = [rec("Timeout", efi_app.GLOBAL_VARIABLE, efi_app.NV_BS_RT, struct.pack("<H", 0))]
    if c["script"] is not None:
        records += [rec(f"Boot{SHELL_ENTRY:04X}", efi_app.GLOBAL_VARIABLE, efi_app.NV_BS_RT, shell_entry()),
                    rec("BootNext", efi_app.GLOBAL_VARIABLE, efi_app.NV_BS_RT, struct.pack("<H", SHELL_ENTRY))]
    else:
        option = efi_app.file_path_load_option("kevra", REMOVABLE_PATH, c["entry_options"])
        records += [rec(f"Boot{IMAGE_ENTRY:04X}", efi_app.GLOBAL_VARIABLE, efi_app.NV_BS_RT, option),
                    rec("BootNext", efi_app.GLOBAL_VARIABLE, efi_app.NV_BS_RT, struct.pack("<H", IMAGE_ENTRY))]
    signer = None
    if c["secure_boot"]:
        auth, key, cert = make_keys(tmp)
        # PK last: writing it leaves setup mode.
        records += [rec("db", efi_app.IMAGE_SECURITY_DATABASE, efi_app.NV_BS_RT_AUTH, auth["db"]),
                    rec("KEK", efi_app.GLOBAL_VARIABLE, efi_app.NV_BS_RT_AUTH, auth["KEK"]),
                    rec("PK", efi_app.GLOBAL_VARIABLE, efi_app.NV_BS_RT_AUTH, auth["PK"])]
        signer = (key, cert)
    with open(app, "rb") as f:
        flat = f.read()
    app_path = os.path.join(tmp, "set-variables.efi")
    with open(app_path, "wb") as f:
        f.write(efi_app.pe_image(flat, records))
    status, console = qemu_runs.run_console(qemu_runs.edk2_machine(vars_copy) + ["-kernel", app_path, "-no-reboot"],
                                            PREPARE_LIMIT)
    if "set-variables: done" not in console:
        return None, [f"variables not written (status {status}):\n{console[-qemu_runs.TAIL:]}"]
    return signer, []


def make_volume(c, image, tree, tmp, signer):
    volume = os.path.join(tmp, "volume")
    os.mkdir(volume)
    if c["script"] is not None:
        shutil.copyfile(image, os.path.join(volume, IMAGE_NAME))
        lines = ["fs0:", *c["script"], "echo " + RETURNED.strip()]
        with open(os.path.join(volume, "startup.nsh"), "w", newline="") as f:
            f.write("".join(line + "\r\n" for line in lines))
    else:
        boot = os.path.join(volume, "EFI", "BOOT")
        os.makedirs(boot)
        target = os.path.join(boot, "BOOTARM.EFI")
        if signer is None:
            shutil.copyfile(image, target)
        else:
            subprocess.run(["sbsign", "--key", signer[0], "--cert", signer[1], "--output", target, image],
                           check=True, capture_output=True, timeout=30)
    for item in c["files"]:
        if item == "tree":
            shutil.copyfile(tree, os.path.join(volume, "custom.dtb"))
        elif item == "trees/tree":
            os.mkdir(os.path.join(volume, "trees"))
            shutil.copyfile(tree, os.path.join(volume, "trees", "custom.dtb"))
        elif item == "noise":
            with open(os.path.join(volume, "noise.bin"), "wb") as f:
                f.write(NOISE)
        elif item == "ramdisk":
            with open(os.path.join(volume, "ramdisk.bin"), "wb") as f:
                f.write(os.urandom(RAM_DISK_BYTES))
    return volume


def run_case(name, args):
    c = CASES[name]
    with tempfile.TemporaryDirectory(prefix="uefi_firmware-") as tmp:
        vars_copy = qemu_runs.edk2_vars(tmp)
        signer, faults = prepare_variables(c, args.app, tmp, vars_copy)
        if faults:
            return faults
        volume = make_volume(c, args.image, args.tree, tmp, signer)
        cmd = qemu_runs.edk2_machine(vars_copy) + [
            *c["devices"], "-drive", f"file=fat:{volume},format=raw,if=none,id=vol,readonly=on",
            "-device", c["volume_device"], *qemu_runs.SEMIHOSTING]
        if c["trace"]:
            cmd += ["-trace", "pci_cfg_write"]
        stop = (lambda console: RETURNED in console) if c["script"] else None
        with contextlib.ExitStack() as stack:
            if c["tpm"]:
                cmd += stack.enter_context(qemu_runs.software_tpm(tmp))
            status, console = qemu_runs.run_console(cmd, BOOT_LIMIT, stop=stop)
    if status is None:
        return [f"no end within {BOOT_LIMIT} s:\n{console[-3000:]}"]
    faults += qemu_runs.console_faults(console, present=c["messages"], absent=c["missing"])
    report = probe_line.parse(console)
    if c["fails"]:
        if report is not None or "PROBE " in console:
            faults.append("the kernel was started")
        elif status != qemu_runs.STOPPED:
            faults.append(f"the shell did not go on after the image returned:\n{console[-qemu_runs.TAIL:]}")
        return faults
    if report is None:
        return faults + [f"no report line (exit status {status}):\n{console[-3000:]}"]
    faults += probe_line.passed(report)
    faults += qemu_runs.unexpected_error(console, STUB + "ERROR:", expected=c["messages"])
    for check in c["checks"]:
        faults += check(report, console)
    return faults


def add_arguments(parser):
    parser.add_argument("--image", required=True, help="probe.img")
    parser.add_argument("--app", required=True, help="set_variables.bin")
    parser.add_argument("--tree", required=True, help="custom.dtb")


if __name__ == "__main__":
    sys.exit(qemu_runs.main(CASES, run_case, __doc__, add_arguments))
