#!/usr/bin/python3
"""The linked image holds no instruction above ARMv4 outside the routines
that choose their own architecture.

  check-armv4.py IMAGE.elf

Every word of the image's code spans (by the ELF's $a/$d mapping symbols)
is classified; one that needs more than ARMv4 must lie in a routine (the
nearest symbol at or below it) listed below with that kind of
instruction.  The list names why each runs only on the processors or roads
that have what it needs."""
import bisect
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools"))
import armv4_isa  # noqa: E402
import elf32  # noqa: E402

HYP_ONLY = "runs only when the image was entered in HYP mode"
ARMV7_ROW = "the ARMv7 row's routine (table row 18)"
UEFI_ROAD = "the UEFI entry, which ARMv7 firmware calls"
# routine: (kinds of instruction above ARMv4 it may hold, why it may)
OWN_ARCHITECTURE = {
    "boot_entry": ({"eret", "banked"}, "the exception return out of HYP mode: " + HYP_ONLY),
    "bss_clear": ({"hvc"}, "the hypercall that enters the kernel in HYP mode: " + HYP_ONLY),
    "hyp_mode_setup": ({"barrier", "hint"}, "past its mode test " + HYP_ONLY +
                       "; the hints are the alignment no-ops before hyp_vector_table"),
    "hyp_call_handler": ({"eret"}, "the HYP stub's hypercall handler"),
    "hvc_install_vectors": ({"hvc"}, HYP_ONLY),
    "hvc_restart_at": ({"hvc"}, HYP_ONLY),
    "kernel_entry_from_hyp": ({"barrier"}, "the hand-off's hypercall slot in HYP mode: " + HYP_ONLY),
    "hyp_mmu_off": ({"eret", "banked"}, UEFI_ROAD + " in HYP mode"),
    "uefi_enter_boot_core": ({"barrier"}, UEFI_ROAD),
    "enable_caches_v7": ({"barrier"}, ARMV7_ROW),
    "clean_caches_v7": ({"barrier"}, ARMV7_ROW),
}


def routine_names(elf, section):
    named = sorted((sym["value"], sym["name"]) for sym in elf["symbols"]
                   if sym["shndx"] == section and sym["name"] and not elf32.mapping_kind(sym["name"]))
    return [value for value, _ in named], [name for _, name in named]


def faults_of(path):
    with open(path, "rb") as f:
        data = f.read()
    elf = elf32.read(data)
    faults, seen, spans = [], set(), 0
    for s in elf["sections"]:
        if not s["flags"] & elf32.SHF_EXECINSTR:
            continue
        if elf32.thumb_marks(elf, s["index"]):
            faults.append(f"{s['name']}: Thumb code")
        starts, names = routine_names(elf, s["index"])
        seen.update(names)
        for start, end in elf32.code_spans(elf, s["index"]):
            spans += 1
            for at in range(start, end, 4):
                why = armv4_isa.needs_more_than_armv4(elf32.word(data, elf, s["index"], at))
                if why is None:
                    continue
                i = bisect.bisect_right(starts, at) - 1
                routine = names[i] if i >= 0 else "(no symbol)"
                kinds, _ = OWN_ARCHITECTURE.get(routine, (set(), ""))
                if why.split(" ")[0] not in kinds:
                    faults.append(f"{at:#x} in {routine}: {why}")
    if spans == 0:
        faults.append("no code spans: the ELF has no mapping symbols")
    faults += [f"{name}: listed, but not in the image" for name in OWN_ARCHITECTURE if name not in seen]
    return faults


def main():
    faults = faults_of(sys.argv[1])
    for fault in faults:
        print("FAULT:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
