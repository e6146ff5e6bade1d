#!/usr/bin/env python3
"""Self-test of the probe kernel: QEMU starts probe.bin straight through
-kernel, which loads it 0x10000 (not 0x8000) above the RAM base, so the
entry check, and only that one, must fail (exit status 0x10), the line must
be complete and the checksum must hold.

The case "corrupted" flips one filler byte of a copy: the checksum check
must fail as well (exit status 0x18).

Usage: run-probe-test.py --case NAME --probe probe.bin"""
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "system")]
import probe_line  # noqa: E402
import qemu_runs  # noqa: E402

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
RUN_LIMIT = 30  # seconds


def run_case(name, args):
    machine, expected = CASES[name]
    status = ENTRY_AND_SUM if name == "corrupted" else ENTRY_ONLY
    with tempfile.TemporaryDirectory() as scratch:
        probe = args.probe
        if name == "corrupted":
            with open(args.probe, "rb") as f:
                image = bytearray(f.read())
            image[-100] ^= 0x01
            probe = os.path.join(scratch, "corrupted.bin")
            with open(probe, "wb") as f:
                f.write(image)
        semi = os.path.join(scratch, "semi.txt")
        uart = os.path.join(scratch, "uart.txt")
        command = [qemu_runs.QEMU, *machine, "-m", "128M", "-display", "none", "-monitor", "none",
                   "-serial", f"file:{uart}", "-chardev", f"file,id=sh0,path={semi}",
                   "-semihosting-config", "enable=on,target=native,chardev=sh0", "-kernel", probe]
        returncode, _ = qemu_runs.run_captured(command, RUN_LIMIT)
        if returncode is None:
            return [f"no exit within {RUN_LIMIT} s"]
        with open(semi, "rb") as f:
            semi_text = f.read().decode("ascii", "replace")
        with open(uart, "rb") as f:
            uart_text = f.read().decode("ascii", "replace").replace("\r\n", "\n")
    problems = []
    if returncode != status:
        problems.append(f"exit status {returncode:#x}, expected {status:#x}")
    if uart_text != semi_text:
        problems.append("the UART did not carry the same report")
    expected = dict({"sum": "ok", "failed": "entry"}, r0="0x0", mmu="0", dcache="0", result="fail", **expected)
    problems += probe_line.expected_report(semi_text, expected, where=" over semihosting")
    if problems:
        problems.append(f"semihosting:\n{semi_text}")
    return problems


def add_arguments(parser):
    parser.add_argument("--probe", required=True)


if __name__ == "__main__":
    sys.exit(qemu_runs.main(CASES, run_case, __doc__, add_arguments))
