#!/usr/bin/python3
"""What tools/armv4-rewrite keeps and what it refuses.

  check-rewrite.py TOOL ORIGINAL.o REWRITTEN.o

On cases.S as assembled and as rewritten: every relocation (offset, type,
symbol) and every symbol stays as it was, the only new symbols are $a marks
of the appended veneers, the only changed words of the code are the
instructions above ARMv4, and none is left.  Then the tool on small
objects it must refuse: each fails with its reason and leaves no output."""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools"))
import armv4_isa  # noqa: E402
import elf32  # noqa: E402

AS = "arm-linux-gnueabi-as"
READELF = "arm-linux-gnueabi-readelf"
# The kinds cases.S must hold, or the comparison proves less than it seems.
KINDS = ("bx ", "clz ", "ldrd ", "strd ")

REFUSALS = [
    ("blx register", "blx r3", "blx (ARMv5): no ARMv4 form known"),
    ("halfword multiply", "smulbb r0, r1, r2", "halfword multiply (ARMv5TE): no ARMv4 form known"),
    ("bx pc", "bx pc", "bx (ARMv4T): no ARMv4 form known"),
    ("strd register offset", "strd r2, r3, [r5, r6]", "only the immediate-offset"),
    ("strd writeback", "strd r2, r3, [r5, #8]!", "only the immediate-offset"),
    ("ldrd post-index", "ldrd r2, r3, [r5], #8", "only the immediate-offset"),
    ("clz of sp", "clz r0, sp", "clz with sp or pc"),
    ("relocated blx", "blx elsewhere", "carries a relocation"),
    ("thumb code", ".thumb\n\tadds r0, r1, #1", "Thumb code"),
]


def readelf(flag, path):
    return subprocess.run([READELF, flag, "-W", path], capture_output=True, text=True, check=True).stdout


def relocations(path):
    rows = []
    for line in readelf("-r", path).splitlines():
        m = re.match(r"([0-9a-f]{8})\s+[0-9a-f]{8}\s+(R_ARM_\w+)\s+[0-9a-f]+\s+(\S+)", line)
        if m:
            rows.append(m.groups())
    return rows


def symbols(path):
    rows = []
    for line in readelf("-s", path).splitlines():
        parts = line.split()
        if len(parts) >= 8 and parts[0].endswith(":") and parts[0][:-1].isdigit():
            rows.append(tuple(parts[1:8]) if len(parts) > 7 else tuple(parts[1:7]) + ("",))
    return rows


def code_words(path):
    with open(path, "rb") as f:
        data = f.read()
    elf = elf32.read(data)
    text = next(s for s in elf["sections"] if s["name"] == ".text")
    words = dict(elf32.code_words(data, elf, text["index"]))
    raw = data[text["offset"]:text["offset"] + text["size"]]
    return words, raw


def check_kept(original, rewritten):
    faults = []
    if relocations(original) != relocations(rewritten):
        faults.append(f"relocations changed:\n{relocations(original)}\n{relocations(rewritten)}")
    if not relocations(original):
        faults.append("cases.S has no relocation to keep")
    before, after = symbols(original), symbols(rewritten)
    gained = list(after)
    for sym in before:
        if sym in gained:
            gained.remove(sym)
        else:
            faults.append(f"symbol lost or changed: {sym}")
    if not gained or any(sym[6] != "$a" or sym[3] != "LOCAL" for sym in gained):
        faults.append(f"new symbols other than the veneers' $a: {gained}")

    old_words, old_raw = code_words(original)
    new_words, new_raw = code_words(rewritten)
    kinds = {why.split(" ")[0] + " " for why in map(armv4_isa.needs_more_than_armv4, old_words.values()) if why}
    faults += [f"cases.S holds no {kind.strip()}" for kind in KINDS if kind not in kinds]
    for at in range(0, len(old_raw), 4):
        if old_raw[at:at + 4] != new_raw[at:at + 4]:
            word = int.from_bytes(old_raw[at:at + 4], "little")
            if at not in old_words or armv4_isa.needs_more_than_armv4(word) is None:
                faults.append(f"{at:#x}: {word:08x} changed, although an ARMv4 instruction or data")
    for at, word in new_words.items():
        why = armv4_isa.needs_more_than_armv4(word)
        if why:
            faults.append(f"{at:#x}: {word:08x} still needs {why}")
    veneers = [int(sym[0], 16) for sym in gained]
    if any(v < len(old_raw) for v in veneers):
        faults.append("a veneer mark inside the original code")
    return faults


def check_refusals(tool):
    faults = []
    with tempfile.TemporaryDirectory() as tmp:
        for name, body, reason in REFUSALS:
            source, obj, out = (os.path.join(tmp, n) for n in ("case.s", "case.o", "out.o"))
            with open(source, "w") as f:
                f.write(f"\t.syntax unified\n\t.arch armv5te\n\t.text\n\t{body}\n")
            subprocess.run([AS, "-W", source, "-o", obj], check=True)
            run = subprocess.run([tool, obj, out], capture_output=True, text=True)
            if run.returncode == 0 or reason not in run.stderr:
                faults.append(f"{name}: status {run.returncode}, {run.stderr.strip()!r}, wanted {reason!r}")
            if os.path.exists(out):
                faults.append(f"{name}: output left behind")
                os.remove(out)
    return faults


def main():
    tool, original, rewritten = sys.argv[1:]
    faults = check_kept(original, rewritten) + check_refusals(tool)
    for fault in faults:
        print("FAULT:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
