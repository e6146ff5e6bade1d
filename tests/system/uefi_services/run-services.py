#!/usr/bin/python3
"""Boots the probe image under edk2 with and without a framebuffer (ramfb)
and a random-number device (virtio-rng), and judges the firmware services
of the EFI stub: the display information and random seed tables it leaves
for the kernel, and what "video=efifb:" requests print.

  run-services.py --list                  case names, one a line
  run-services.py --case NAME --image FILE
"""
import argparse
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

QEMU = "qemu-system-arm"
EDK2_CODE = "/usr/share/AAVMF/AAVMF32_CODE.fd"
EDK2_VARS = "/usr/share/AAVMF/AAVMF32_VARS.fd"
RUN_LIMIT = 40  # seconds; a mode list waits 10 s for a key

DISPLAY_TABLE = "e03fc20a-85dc-406e-b90e-4ab502371d95"
SEED_TABLE = "1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b"
GRAPHICS = ["-device", "ramfb"]
RNG = ["-device", "virtio-rng-device"]

LIST_HEADER = "Available graphics modes are 0-"
LIST_LEGEND = "  * = current mode\n  - = unusable mode\n"
LIST_PROMPT = "\nPress any key to continue (or wait 10 seconds)\n"
KEY_ERROR = "EFI stub: ERROR: Unable to read key, continuing in 10 seconds"


def case(options, devices, tables, absent=(), messages=(), no_errors=False, mode_list=False, key=False):
    return {"options": options, "devices": devices, "tables": tables, "absent": absent, "messages": messages,
            "no_errors": no_errors, "mode_list": mode_list, "key": key}


CASES = {
    "edk2-display-seed": case("console=ttyAMA0", GRAPHICS + RNG, (DISPLAY_TABLE, SEED_TABLE), no_errors=True),
    "edk2-no-display-no-seed": case("console=ttyAMA0", [], (), absent=(DISPLAY_TABLE, SEED_TABLE), no_errors=True),
    # The list waits for its 10-second timer.
    "edk2-mode-list": case("console=ttyAMA0 video=efifb:list", GRAPHICS, (DISPLAY_TABLE,), mode_list=True),
    # A key typed at the prompt ends the wait.
    "edk2-mode-list-key": case("console=ttyAMA0 video=efifb:list", GRAPHICS, (DISPLAY_TABLE,), mode_list=True,
                               key=True),
    "edk2-mode-invalid": case("console=ttyAMA0 video=efifb:mode=99", GRAPHICS, (DISPLAY_TABLE,),
                              messages=("EFI stub: ERROR: Requested mode is invalid\n",)),
    "edk2-mode-switch": case("console=ttyAMA0 video=efifb:mode=0", GRAPHICS, (DISPLAY_TABLE,), no_errors=True),
    "edk2-resolution": case("console=ttyAMA0 video=efifb:1024x768-bgr", GRAPHICS, (DISPLAY_TABLE,),
                            no_errors=True),
    "edk2-resolution-missing": case("console=ttyAMA0 video=efifb:1024x768-rgb", GRAPHICS, (DISPLAY_TABLE,),
                                    messages=("EFI stub: ERROR: Couldn't find requested mode\n",)),
    "edk2-auto": case("console=ttyAMA0 video=efifb:auto", GRAPHICS, (DISPLAY_TABLE,), no_errors=True),
}


def parse_report(text):
    m = re.search(r"^PROBE (v=.*)$", text, re.M)
    if not m:
        return None
    return dict((k, v.strip('"')) for k, v in re.findall(r'(\S+?)=("[^"]*"|\S*)', m.group(1)))


def console_text(raw):
    """The console as the stub wrote it: CR dropped, terminal controls removed."""
    text = raw.decode("latin-1").replace("\r", "")
    return re.sub(r"\x1b\[[0-9;=?]*[A-Za-z]", "", text)


def boot(c, image, tmp):
    vars_copy = os.path.join(tmp, "vars.fd")
    shutil.copyfile(EDK2_VARS, vars_copy)
    cmd = [QEMU, "-M", "virt", "-cpu", "cortex-a15", "-m", "1G", "-nographic", "-net", "none",
           "-drive", f"if=pflash,format=raw,readonly=on,file={EDK2_CODE}",
           "-drive", f"if=pflash,format=raw,file={vars_copy}",
           "-kernel", image, "-append", c["options"], *c["devices"],
           "-semihosting-config", "enable=on,target=native"]
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output, key_sent, deadline = b"", False, time.monotonic() + RUN_LIMIT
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
            if c["key"] and not key_sent and b"Press any key" in output:
                proc.stdin.write(b"x")
                proc.stdin.flush()
                key_sent = True
        proc.wait(timeout=5)
        return proc.returncode, output
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def check_mode_list(console, faults):
    start = console.find(LIST_HEADER)
    if start < 0:
        faults.append("no mode list")
        return
    header_end = console.index("\n", start)
    last = int(console[start + len(LIST_HEADER):header_end])
    rest = console[header_end + 1:]
    if not rest.startswith(LIST_LEGEND):
        faults.append("mode list legend missing")
        return
    lines = rest[len(LIST_LEGEND):].split("\n")
    modes = []
    for line in lines:
        m = re.fullmatch(r"Mode +(\d+) ([* ])([- ]): Resolution (\d+)x(\d+)-(\w*)", line)
        if not m:
            break
        modes.append(m.groups())
    if not modes:
        faults.append("mode list has no lines")
        return
    if [int(m[0]) for m in modes] != list(range(len(modes))) or len(modes) != last + 1:
        faults.append(f"mode numbers {[m[0] for m in modes]} do not run 0-{last}")
    if [m[1] for m in modes].count("*") != 1:
        faults.append("not exactly one current mode")
    if LIST_PROMPT not in rest:
        faults.append("key prompt missing")


def run_case(name, image):
    c = CASES[name]
    with tempfile.TemporaryDirectory() as tmp:
        started = time.monotonic()
        status, output = boot(c, image, tmp)
        elapsed = time.monotonic() - started
    console = console_text(output)
    if status is None:
        return [f"no end within {RUN_LIMIT} s:\n{console[-2000:]}"]
    report = parse_report(console)
    if report is None:
        return [f"no report line (exit status {status}):\n{console[-2000:]}"]
    faults = []
    if report.get("result") != "pass":
        faults.append(f"probe result {report.get('result')}, failed={report.get('failed')}")
    tables = report.get("efi.tables", "")
    for guid in c["tables"]:
        if guid not in tables:
            faults.append(f"configuration table {guid} missing")
    for guid in c["absent"]:
        if guid in tables:
            faults.append(f"configuration table {guid} present")
    for message in c["messages"]:
        if message not in console:
            faults.append(f"console lacks {message!r}")
    if c["no_errors"] and "EFI stub: ERROR:" in console:
        faults.append("unexpected error: " + console[console.index("EFI stub: ERROR:"):].split("\n")[0])
    if c["mode_list"]:
        check_mode_list(console, faults)
        if KEY_ERROR in console:
            faults.append("the key wait failed")
        if c["key"] and elapsed > 9:
            faults.append(f"the key did not end the wait ({elapsed:.1f} s)")
        if not c["key"] and elapsed < 10:
            faults.append(f"the wait ended early ({elapsed:.1f} s)")
    elif LIST_HEADER in console:
        faults.append("mode list printed without \"list\"")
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
