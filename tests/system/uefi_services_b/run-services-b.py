#!/usr/bin/python3
"""Boots the probe image under edk2 (QEMU's -kernel road) and judges the
RAM disk, "dtb=" file, measured-boot log and PCI bus-master services of the
EFI stub from the console and the probe kernel's report.

edk2 offers the -initrd file twice: through LoadFile2 on the RAM disk's
vendor media device path, and as the file "initrd" of the volume the image
was loaded from, which "dtb=initrd" reads.

  run-services-b.py --list                  case names, one a line
  run-services-b.py --case NAME --image FILE
"""
import argparse
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "probe"))
import probe_line  # noqa: E402

QEMU = "qemu-system-arm"
EDK2_CODE = "/usr/share/AAVMF/AAVMF32_CODE.fd"
EDK2_VARS = "/usr/share/AAVMF/AAVMF32_VARS.fd"
SWTPM = "/usr/bin/swtpm"
RUN_LIMIT = 40  # seconds

TPM_LOG_TABLE = "b7799cb0-eca2-4943-9667-1fae07b747fa"
INITRD_LOADED = "EFI stub: Loaded initrd from KEVRA_EFI_INITRD_MEDIA_GUID device path\n"
FROM_FILES = "EFI stub: Using DTB from command line\n"
MARKER = "kevra,test-marker"
RAM_DISK_BYTES = 100000

# A PCI-to-PCI bridge with a device behind it, and one on bus 0.
PCI_DEVICES = ["-device", "pci-bridge,chassis_nr=1,id=bridge1", "-device", "virtio-rng-pci,bus=bridge1,addr=1",
               "-device", "virtio-rng-pci"]


def case(options, initrd=None, devices=(), tpm=False, tables=(), absent=(), messages=(), missing=(),
         ram_disk=False, marker=False, fails=False):
    """initrd: None, "data" (random bytes) or "tree" (a device tree with a
    /chosen marker); fails: the stub returns to the firmware, no report."""
    return {"options": options, "initrd": initrd, "devices": list(devices), "tpm": tpm, "tables": tables,
            "absent": absent, "messages": messages, "missing": missing, "ram_disk": ram_disk,
            "marker": marker, "fails": fails}


CASES = {
    "edk2-initrd": case("console=ttyAMA0", initrd="data", messages=(INITRD_LOADED,), ram_disk=True),
    "edk2-noinitrd": case("console=ttyAMA0 noinitrd", initrd="data", missing=(INITRD_LOADED,)),
    "edk2-no-ram-disk": case("console=ttyAMA0", missing=(INITRD_LOADED,)),
    "edk2-dtb-file": case("console=ttyAMA0 dtb=initrd", initrd="tree", messages=(FROM_FILES,), marker=True,
                          ram_disk=True),
    "edk2-dtb-missing-file": case("console=ttyAMA0 dtb=nosuch.dtb", initrd="tree", fails=True,
                                  messages=("EFI stub: ERROR: Failed to open file: nosuch.dtb\n",
                                            "EFI stub: ERROR: Failed to load device tree!\n")),
    "edk2-tpm-log": case("console=ttyAMA0", tpm=True, tables=(TPM_LOG_TABLE,)),
    "edk2-no-tpm": case("console=ttyAMA0", absent=(TPM_LOG_TABLE,)),
    "edk2-pci-stop": case("console=ttyAMA0 efi=disable_early_pci_dma", devices=PCI_DEVICES),
    "edk2-pci-kept": case("console=ttyAMA0 efi=no_disable_early_pci_dma", devices=PCI_DEVICES),
}


def console_text(raw):
    text = raw.decode("latin-1").replace("\r", "")
    out, at = [], 0
    # Terminal controls of the firmware's console.
    while at < len(text):
        if text[at] == "\x1b" and at + 1 < len(text) and text[at + 1] == "[":
            end = at + 2
            while end < len(text) and not text[end].isalpha():
                end += 1
            at = end + 1
            continue
        out.append(text[at])
        at += 1
    return "".join(out)


def make_tree(tmp):
    """QEMU's own virt tree with a marker property in /chosen."""
    plain = os.path.join(tmp, "virt.dtb")
    subprocess.run([QEMU, "-M", f"virt,dumpdtb={plain}", "-cpu", "cortex-a15", "-m", "1G", "-nographic",
                    "-net", "none"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
    source = subprocess.run(["dtc", "-q", "-I", "dtb", "-O", "dts", plain], check=True, capture_output=True,
                            text=True, timeout=20).stdout
    source = source.replace("chosen {", f'chosen {{\n\t\t{MARKER} = "from-file";', 1)
    marked = os.path.join(tmp, "marked.dtb")
    subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", marked, "-"], input=source, check=True,
                   text=True, timeout=20)
    return marked


def start_tpm(tmp):
    state = os.path.join(tmp, "tpm")
    os.mkdir(state)
    sock = os.path.join(tmp, "tpm.sock")
    proc = subprocess.Popen([SWTPM, "socket", "--tpmstate", f"dir={state}", "--ctrl",
                             f"type=unixio,path={sock}", "--tpm2", "--terminate"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(sock):
            break
        time.sleep(0.05)
    args = ["-chardev", f"socket,id=chrtpm,path={sock}", "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
            "-device", "tpm-tis-device,tpmdev=tpm0"]
    return proc, args


def boot(c, image, tmp):
    vars_copy = os.path.join(tmp, "vars.fd")
    shutil.copyfile(EDK2_VARS, vars_copy)
    cmd = [QEMU, "-M", "virt", "-cpu", "cortex-a15", "-m", "1G", "-nographic", "-net", "none",
           "-drive", f"if=pflash,format=raw,readonly=on,file={EDK2_CODE}",
           "-drive", f"if=pflash,format=raw,file={vars_copy}",
           "-kernel", image, "-append", c["options"], *c["devices"],
           "-semihosting-config", "enable=on,target=native"]
    if c["initrd"] == "data":
        path = os.path.join(tmp, "initrd.bin")
        with open(path, "wb") as f:
            f.write(os.urandom(RAM_DISK_BYTES))
        cmd += ["-initrd", path]
    elif c["initrd"] == "tree":
        cmd += ["-initrd", make_tree(tmp)]
    tpm = None
    if c["tpm"]:
        tpm, args = start_tpm(tmp)
        cmd += args
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output, deadline = b"", time.monotonic() + RUN_LIMIT
    try:
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return None, output
            ready, _, _ = select.select([proc.stdout], [], [], remaining)
            if not ready:
                continue
            chunk = os.read(proc.stdout.fileno(), 65536)
            if not chunk:
                break
            output += chunk
            # A failed boot goes back to the firmware: stop once both lines are in.
            if c["fails"] and all(m.encode() in console_text(output).encode() for m in c["messages"]):
                return "returned", output
        proc.wait(timeout=5)
        return proc.returncode, output
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        if tpm is not None and tpm.poll() is None:
            tpm.kill()
            tpm.wait()


def chosen_number(report, name):
    cells = report.get("chosen." + name)
    if cells is None:
        return None
    value = 0
    for cell in cells.split(","):
        value = (value << 32) | int(cell, 16)
    return value


def run_case(name, image):
    c = CASES[name]
    with tempfile.TemporaryDirectory() as tmp:
        status, output = boot(c, image, tmp)
    console = console_text(output)
    if status is None:
        return [f"no end within {RUN_LIMIT} s:\n{console[-2000:]}"]
    faults = []
    for message in c["messages"]:
        if message not in console:
            faults.append(f"console lacks {message!r}")
    for message in c["missing"]:
        if message in console:
            faults.append(f"console shows {message!r}")
    if c["fails"]:
        if "PROBE " in console:
            faults.append("the kernel was started")
        return faults

    report = probe_line.parse(console)
    if report is None:
        return faults + [f"no report line (exit status {status}):\n{console[-2000:]}"]
    if report.get("result") != "pass":
        faults.append(f"probe result {report.get('result')}, failed={report.get('failed')}")
    if "EFI stub: ERROR:" in console:
        faults.append("unexpected error: " + console[console.index("EFI stub: ERROR:"):].split("\n")[0])
    tables = report.get("efi.tables", "")
    for guid in c["tables"]:
        if guid not in tables:
            faults.append(f"configuration table {guid} missing")
    for guid in c["absent"]:
        if guid in tables:
            faults.append(f"configuration table {guid} present")

    start, end = chosen_number(report, "kevra,initrd-start"), chosen_number(report, "kevra,initrd-end")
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


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--list", action="store_true")
    p.add_argument("--case")
    p.add_argument("--image")
    args = p.parse_args()
    if args.list:
        print("\n".join(CASES))
        return 0
    faults = run_case(args.case, args.image)
    for fault in faults:
        print("FAULT:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
