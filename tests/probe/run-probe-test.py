#!/usr/bin/env python3
"""Self-test of the probe kernel: QEMU starts probe.bin straight through
-kernel, which loads it 0x10000 (not 0x8000) above the RAM base, so the
entry check, and only that one, must fail (exit status 0x10), the line must
be complete and the checksum must hold.

The case "corrupted" flips one filler byte of a copy: the checksum check
must fail as well (exit status 0x18).

Usage: run-probe-test.py --case NAME --probe probe.bin"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import probe_line  # noqa: E402

CASES = {
    # machine arguments, fields the line must hold
    "virt": (["-M", "virt", "-cpu", "cortex-a15", "-nic", "none"],
             {"mode": "svc", "guard": "vbar", "uart": "0x9000000", "uart.from": "stdout-path",
              "mem": "0x40000000+0x8000000", "entry": "0x40010000", "dtb.walk": "ok"}),
    "virt-hyp": (["-M", "virt,virtualization=on", "-cpu", "cortex-a15", "-nic", "none"],
                 {"mode": "hyp", "guard": "hvbar", "hsctlr": "0x0", "hmmu": "0", "uart": "0x9000000"}),
    "versatilepb": (["-M", "versatilepb", "-audiodev", "none,id=snd0", "-global", "pl041.audiodev=snd0"],
                    {"mode": "svc", "guard": "low", "r1": "0x183", "dtb": "none", "dtb.why": "magic",
                     "uart": "0x101f1000", "uart.from": "machine"}),
}
CASES["corrupted"] = (CASES["virt"][0], {"sum": "bad", "failed": "sum,entry"})
ENTRY_ONLY = 0x10
ENTRY_AND_SUM = 0x18


def main():
    if sys.argv[1:] == ["--list"]:  # for CMake: one test per case
        print(";".join(sorted(CASES)))
        return 0
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    parser.add_argument("--probe", required=True)
    args = parser.parse_args()
    machine, expected = CASES[args.case]
    status = ENTRY_AND_SUM if args.case == "corrupted" else ENTRY_ONLY
    with tempfile.TemporaryDirectory() as scratch:
        probe = args.probe
        if args.case == "corrupted":
            with open(args.probe, "rb") as f:
                image = bytearray(f.read())
            image[-100] ^= 0x01
            probe = os.path.join(scratch, "corrupted.bin")
            with open(probe, "wb") as f:
                f.write(image)
        semi = os.path.join(scratch, "semi.txt")
        uart = os.path.join(scratch, "uart.txt")
        command = ["qemu-system-arm", *machine, "-m", "128M", "-display", "none", "-monitor", "none",
                   "-serial", f"file:{uart}", "-chardev", f"file,id=sh0,path={semi}",
                   "-semihosting-config", "enable=on,target=native,chardev=sh0", "-kernel", probe]
        run = subprocess.run(command, timeout=30, capture_output=True)
        with open(semi, "rb") as f:
            semi_text = f.read().decode("ascii", "replace")
        with open(uart, "rb") as f:
            uart_text = f.read().decode("ascii", "replace").replace("\r\n", "\n")
    problems = []
    if run.returncode != status:
        problems.append(f"exit status {run.returncode:#x}, expected {status:#x}")
    fields = probe_line.parse(semi_text)
    if fields is None:
        problems.append("no complete PROBE line over semihosting")
        fields = {}
    if uart_text != semi_text:
        problems.append("the UART did not carry the same report")
    expected = dict({"sum": "ok", "failed": "entry"}, r0="0x0", mmu="0", dcache="0", result="fail", **expected)
    for key, value in expected.items():
        if fields.get(key) != value:
            problems.append(f"{key}={fields.get(key)!r}, expected {value!r}")
    if problems:
        print(semi_text)
        print("\n".join(problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
