"""What the system-test runners share: the command line of every run
(--list, --case, FAULT lines), QEMU runs with their time limit and kill,
the firmware console as text, the edk2 and U-Boot machines, the software
TPM, and the image's symbols and QEMU's translation log.

A runner keeps its own table of cases and its checks; run_case(name, args)
returns the list of faults, empty when the case passed."""
import argparse
import contextlib
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time

QEMU = "qemu-system-arm"
EDK2_CODE = "/usr/share/AAVMF/AAVMF32_CODE.fd"
EDK2_VARS = "/usr/share/AAVMF/AAVMF32_VARS.fd"
UBOOT = "/usr/lib/u-boot/qemu_arm/u-boot.bin"
SWTPM = "/usr/bin/swtpm"
NM = "arm-linux-gnueabi-nm"
SEMIHOSTING = ["-semihosting-config", "enable=on,target=native"]
STOPPED = "stopped"      # run_console's status when its stop condition held
EXIT_WAIT = 5            # seconds QEMU gets to exit once its output ended
TPM_SOCKET_WAIT = 5.0    # seconds swtpm gets to create its control socket
UBOOT_ENV_SIZE = "0x40000"
UBOOT_FLASH_BYTES = 64 << 20
UBOOT_DISK_KIB = "8192"
TAIL = 2000              # console bytes quoted in a fault
TOOL_LIMIT = 20          # seconds for a host tool (dtc) to finish


def main(cases, run_case, doc, add_arguments=None):
    """The runner's command line: --list prints the case names one a line
    (CMake makes one test of each); --case NAME runs one case and prints
    every fault as a "FAULT:" line.  Returns the exit status."""
    if sys.argv[1:] == ["--list"]:
        print("\n".join(cases))
        return 0
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--list", action="store_true", help="the case names, one a line")
    parser.add_argument("--case", required=True, choices=list(cases))
    if add_arguments:
        add_arguments(parser)
    args = parser.parse_args()
    faults = run_case(args.case, args)
    for fault in faults:
        print("FAULT:", fault)
    return 1 if faults else 0


def console_text(raw):
    """The console as the programs wrote it: carriage returns and the
    firmware's terminal controls dropped."""
    text = raw.decode("latin-1").replace("\r", "")
    return re.sub(r"\x1b\[[0-9;=?]*[A-Za-z]", "", text)


def run_captured(cmd, limit):
    """Runs cmd to its end with stdout and stderr apart; returns (exit status,
    stderr + stdout as text), or (None, "") when it outlived the limit (it is
    killed then)."""
    try:
        run = subprocess.run(cmd, capture_output=True, timeout=limit, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return None, ""
    return run.returncode, console_text(run.stderr + run.stdout)


def run_console(cmd, limit, stop=None, replies=()):
    """Runs cmd (stderr into stdout) until it ends, stop(console) holds or the
    limit passes, then kills what is left of it.  replies: (prompt, keys)
    pairs in order, each one's keys typed once its prompt appears after the
    previous prompt.  Returns (status, console): the exit status, STOPPED,
    or None when the limit passed."""
    stdin = subprocess.PIPE if replies else subprocess.DEVNULL
    proc = subprocess.Popen(cmd, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output, pending, seen_to = b"", list(replies), 0
    deadline = time.monotonic() + limit
    try:
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return None, console_text(output)
            ready, _, _ = select.select([proc.stdout], [], [], remaining)
            if not ready:
                continue
            chunk = os.read(proc.stdout.fileno(), 65536)
            if not chunk:
                break
            output += chunk
            console = console_text(output)
            while pending and (at := console.find(pending[0][0], seen_to)) >= 0:
                prompt, keys = pending.pop(0)
                proc.stdin.write(keys)
                proc.stdin.flush()
                seen_to = at + len(prompt)
            if stop is not None and stop(console):
                return STOPPED, console
        proc.wait(timeout=EXIT_WAIT)
        return proc.returncode, console_text(output)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


@contextlib.contextmanager
def running(cmd):
    """cmd running in a process group of its own (a wrapper may start QEMU as
    its child) while the block runs, output (stderr too) on proc.stdout as
    text; the whole group is killed when the block ends."""
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, start_new_session=True)
    try:
        yield proc
    finally:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()


def edk2_vars(tmp):
    """A private copy of edk2's variable store (the firmware writes to it)."""
    copy = os.path.join(tmp, "vars.fd")
    shutil.copyfile(EDK2_VARS, copy)
    return copy


def edk2_machine(vars_copy):
    """virt with edk2 in its two flash banks and 1 GiB of RAM, console on stdio."""
    return [QEMU, "-M", "virt", "-cpu", "cortex-a15", "-m", "1G", "-nographic", "-net", "none",
            "-drive", f"if=pflash,format=raw,readonly=on,file={EDK2_CODE}",
            "-drive", f"if=pflash,format=raw,file={vars_copy}"]


def edk2_kernel_boot(tmp, image, options):
    """edk2 starting the image through QEMU's -kernel with these load options,
    on a private copy of the variable store."""
    return edk2_machine(edk2_vars(tmp)) + ["-kernel", image, "-append", options]


def uboot_env_flash(tmp, variables):
    """The second flash bank of virt holding U-Boot's environment: variables
    are (name, value) pairs."""
    env_txt = os.path.join(tmp, "env.txt")
    with open(env_txt, "w") as f:
        f.write("".join(f"{name}={value}\n" for name, value in variables))
    env_bin = os.path.join(tmp, "env.bin")
    subprocess.run(["mkenvimage", "-s", UBOOT_ENV_SIZE, "-o", env_bin, env_txt], check=True)
    flash = os.path.join(tmp, "flash1.img")
    with open(flash, "wb") as out, open(env_bin, "rb") as env:
        out.write(env.read())
        out.truncate(UBOOT_FLASH_BYTES)
    return flash


def uboot_machine(tmp, files, variables, virtualization=False):
    """virt with U-Boot as its firmware and 1 GiB of RAM, console on stdio:
    its environment from variables ((name, value) pairs) in the second flash
    bank and files ({name on the disk: path}) on a whole-disk FAT image that
    `load virtio 0 ADDR NAME` reads after `virtio scan`."""
    disk = os.path.join(tmp, "disk.img")
    subprocess.run(["mkfs.vfat", "-C", disk, UBOOT_DISK_KIB], check=True, capture_output=True)
    for name, path in files.items():
        subprocess.run(["mcopy", "-i", disk, path, f"::{name}"], check=True, capture_output=True)
    flash = uboot_env_flash(tmp, variables)
    machine = "virt,virtualization=on" if virtualization else "virt"
    return [QEMU, "-M", machine, "-cpu", "cortex-a15", "-m", "1G", "-nographic", "-nic", "none",
            "-bios", UBOOT, "-drive", f"if=pflash,unit=1,format=raw,file={flash},snapshot=on",
            "-drive", f"if=none,file={disk},format=raw,id=hd0", "-device", "virtio-blk-device,drive=hd0"]


@contextlib.contextmanager
def software_tpm(tmp):
    """A TPM 2.0 emulator for the run; yields QEMU's arguments for its
    TIS device and stops the emulator afterwards."""
    state = os.path.join(tmp, "tpm")
    os.mkdir(state)
    sock = os.path.join(tmp, "tpm.sock")
    proc = subprocess.Popen([SWTPM, "socket", "--tpmstate", f"dir={state}", "--ctrl", f"type=unixio,path={sock}",
                             "--tpm2", "--terminate"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + TPM_SOCKET_WAIT
        while not os.path.exists(sock) and time.monotonic() < deadline:
            time.sleep(0.05)
        yield ["-chardev", f"socket,id=chrtpm,path={sock}", "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
               "-device", "tpm-tis-device,tpmdev=tpm0"]
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait()


def compile_tree(source, tmp, name="tree"):
    """The device tree blob of a dts text; returns its path."""
    dts, dtb = os.path.join(tmp, f"{name}.dts"), os.path.join(tmp, f"{name}.dtb")
    with open(dts, "w") as f:
        f.write(source)
    subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", dtb, dts], check=True, timeout=TOOL_LIMIT)
    return dtb


def symbols(elf):
    """Address of every symbol of an ELF file, by name."""
    out = subprocess.run([NM, elf], capture_output=True, text=True, check=True).stdout
    return {p[2]: int(p[0], 16) for p in (line.split() for line in out.splitlines()) if len(p) == 3}


def symbol(elf, name):
    addresses = symbols(elf)
    if name not in addresses:
        sys.exit(f"{name} not in {elf}")
    return addresses[name]


def image_word(image, offset):
    """The little-endian word at a file offset of the image (= link address)."""
    with open(image, "rb") as f:
        f.seek(offset)
        return int.from_bytes(f.read(4), "little")


def translated_addresses(trace):
    """Addresses of the instructions in QEMU's in_asm log, by translation order."""
    order = {}
    with open(trace, errors="replace") as f:
        for line in f:
            m = re.match(r"0x([0-9a-f]{8}):", line)
            if m:
                order.setdefault(int(m.group(1), 16), len(order))
    return order


def missing_report(status, console):
    return f"no report line (exit status {status}):\n{console[-TAIL:]}"


def console_faults(console, present=(), absent=()):
    """Messages the console must hold, and ones it must not."""
    return ([f"console lacks {m!r}" for m in present if m not in console] +
            [f"console shows {m!r}" for m in absent if m in console])


def unexpected_error(console, marker, expected=()):
    """The first error line (from `marker` to the end of the line) that is
    not one of the expected messages; anywhere in the console."""
    at = console.find(marker)
    while at >= 0:
        line = console[at:].split("\n")[0]
        if line + "\n" not in expected:
            return [f"unexpected error: {line}"]
        at = console.find(marker, at + 1)
    return []
