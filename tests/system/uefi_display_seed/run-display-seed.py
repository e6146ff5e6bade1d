#!/usr/bin/python3
"""Boots the probe image under edk2 with and without a framebuffer (ramfb)
and a random-number device (virtio-rng), and judges the firmware services
of the EFI stub: the display information and random seed tables it leaves
for the kernel, and what "video=efifb:" requests print.

  run-display-seed.py --list                  case names, one a line
  run-display-seed.py --case NAME --image FILE
"""
import os
import re
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, ".."), os.path.join(HERE, "..", "..", "probe")]
import probe_line  # noqa: E402
import qemu_runs  # noqa: E402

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


def boot(c, image, tmp):
    cmd = qemu_runs.edk2_kernel_boot(tmp, image, c["options"]) + [*c["devices"], *qemu_runs.SEMIHOSTING]
    return qemu_runs.run_console(cmd, RUN_LIMIT, replies=[("Press any key", b"x")] if c["key"] else ())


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


def run_case(name, args):
    c = CASES[name]
    with tempfile.TemporaryDirectory() as tmp:
        started = time.monotonic()
        status, console = boot(c, args.image, tmp)
        elapsed = time.monotonic() - started
    if status is None:
        return [f"no end within {RUN_LIMIT} s:\n{console[-qemu_runs.TAIL:]}"]
    report = probe_line.parse(console)
    if report is None:
        return [qemu_runs.missing_report(status, console)]
    faults = probe_line.passed(report)
    faults += probe_line.tables_faults(report, present=c["tables"], absent=c["absent"])
    faults += qemu_runs.console_faults(console, present=c["messages"])
    if c["no_errors"]:
        faults += qemu_runs.unexpected_error(console, "EFI stub: ERROR:")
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


def add_arguments(parser):
    parser.add_argument("--image", required=True)


if __name__ == "__main__":
    sys.exit(qemu_runs.main(CASES, run_case, __doc__, add_arguments))
