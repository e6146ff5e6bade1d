#!/usr/bin/env python3
"""Self-tests of the test boot loader: run-loader.py enters the probe kernel
(or the SVC-request stub in front of it) and the probe's report must show
the mode, registers and tree the case asked for.

Usage: run-loader-test.py --case NAME --loader loader.bin --probe probe.bin --stub enter-svc-stub.bin"""
import os
import struct
import sys
import tempfile
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "probe"), os.path.join(HERE, "..", "system")]
import probe_line  # noqa: E402
import qemu_runs  # noqa: E402

VIRT_HYP = ["--virtualization"]
PASS = {"result": "pass", "failed": "none", "sum": "ok", "r0": "0x0"}
IN_USER = dict(PASS, mode="usr", sctlr="unreadable", unchecked="mmu,dcache", guard="none")

# A tree of our own: every kind of /chosen value, usable memory, and a
# stdout-path through an alias.
TREE_SOURCE = """/dts-v1/;
/ {
    #address-cells = <2>;
    #size-cells = <2>;
    aliases { serial0 = "/pl011@9000000"; };
    chosen {
        bootargs = "console=ttyAMA0 quote=\\"x\\" end";
        stdout-path = "serial0:115200n8";
        kevra,initrd-start = <0x0 0x48000000>;
        kevra,uefi-mmap-size = <0x1000>;
        odd-bytes = [01 02 03];
        names = "one", "two";
        empty;
    };
    memory@40000000 {
        device_type = "memory";
        reg = <0x0 0x40000000 0x0 0x8000000>;
        kevra,usable-memory = <0x0 0x40200000 0x0 0x1000000>;
    };
    pl011@9000000 {
        compatible = "arm,pl011", "arm,primecell";
        reg = <0x0 0x9000000 0x0 0x1000>;
    };
};
"""

# A UEFI hand-over as the EFI stub leaves it after SetVirtualAddressMap:
# a system table whose configuration-table pointer is virtual, and a memory
# map with two runtime regions.  Loaded at UEFI_AT; /chosen names both.
UEFI_AT = 0x43800000  # clear of the tree run-loader.py places at RAM base + 0x3000000
UEFI_TREE_TEMPLATE = """/dts-v1/;
/ {
    #address-cells = <2>;
    #size-cells = <2>;
    chosen {
        kevra,uefi-system-table = <0x0 SYSTAB>;
        kevra,uefi-mmap-start = <0x0 MMAP>;
        kevra,uefi-mmap-size = <0x90>;
        kevra,uefi-mmap-desc-size = <0x30>;
        kevra,uefi-mmap-desc-ver = <0x1>;
    };
    memory@40000000 { device_type = "memory"; reg = <0x0 0x40000000 0x0 0x8000000>; };
};
"""
DTB_TABLE_GUID = "b1b621d5-f19c-41a5-830b-d9152c69aae0"
SMBIOS_TABLE_GUID = "eb9d2d31-2d88-11d3-9a16-0090273fc14d"
RUNTIME = 1 << 63
QEMU_LIMIT = 30  # seconds run-loader.py gives QEMU
RUN_LIMIT = 40   # seconds for run-loader.py itself


def uefi_blob():
    blob = bytearray(0x4000)
    struct.pack_into("<QIIII", blob, 0, 0x5453595320494249, 0x2004B, 72, 0, 0)
    struct.pack_into("<II", blob, 64, 2, 0x20000100)  # NumberOfTableEntries, virtual ConfigurationTable
    for i, (guid, table) in enumerate([(DTB_TABLE_GUID, 0x44000000), (SMBIOS_TABLE_GUID, UEFI_AT + 0x800)]):
        blob[0x100 + 20 * i:0x110 + 20 * i] = uuid.UUID(guid).bytes_le
        struct.pack_into("<I", blob, 0x110 + 20 * i, table)
    descriptors = [(7, 0x40000000, 0, 0x3000, 0xf), (6, UEFI_AT, 0x20000000, 1, RUNTIME | 8),
                   (5, UEFI_AT + 0x2000, 0x20001000, 2, RUNTIME | 1)]
    for i, (kind, physical, virtual, pages, attributes) in enumerate(descriptors):
        struct.pack_into("<IIQQQQ", blob, 0x1000 + 0x30 * i, kind, 0, physical, virtual, pages, attributes)
    return bytes(blob)


def uefi_tree(systab, mmap):
    return UEFI_TREE_TEMPLATE.replace("SYSTAB", hex(systab)).replace("MMAP", hex(mmap))


# name: (run-loader arguments, payload, tree, expected exit status, expected fields)
CASES = {
    "svc": ([], "probe", None, 0,
            dict(PASS, mode="svc", entry="0x40008000", r1="0xffffffff", r2="0x44000000", guard="vbar",
                 uart="0x9000000", mem="0x40000000+0x8000000")),
    "sys": (["--mode", "sys"], "probe", None, 0, dict(PASS, mode="sys", guard="vbar")),
    **{mode: (["--mode", mode], "probe", None, 0, dict(PASS, mode=mode, guard="vbar"))
       for mode in ("fiq", "irq", "abt", "und")},
    "usr": (["--mode", "usr"], "probe", None, 0, dict(IN_USER, irq="masked", fiq="masked", uart="0x9000000")),
    "usr-enter-svc": (["--mode", "usr", "--dest", "0x40007000"], "stub", None, 0,
                      dict(PASS, mode="svc", entry="0x40008000", irq="masked", fiq="masked")),
    "hyp": (VIRT_HYP + ["--mode", "hyp"], "probe", None, 0,
            dict(PASS, mode="hyp", hsctlr="0x0", hmmu="0", hdcache="0", guard="hvbar")),
    "hyp-to-svc": (VIRT_HYP + ["--mode", "svc"], "probe", None, 0,
                   dict(PASS, mode="svc", cpsr="0x1d3", abort="masked")),
    "hyp-to-sys": (VIRT_HYP + ["--mode", "sys"], "probe", None, 0, dict(PASS, mode="sys", cpsr="0x1df")),
    "hyp-to-usr": (VIRT_HYP + ["--mode", "usr"], "probe", None, 0, dict(IN_USER, cpsr="0x1d0")),
    "tree-copy": (["--tree-dest", "0x42800000", "--r1", "0x8e0", "--r0", "0"], "probe", TREE_SOURCE, 0,
                  dict(PASS, r1="0x8e0", r2="0x42800000", **{
                      "dtb.walk": "ok", "mem": "0x40000000+0x8000000", "usable": "0x40200000+0x1000000",
                      "uart": "0x9000000", "uart.from": "stdout-path",
                      "chosen.bootargs": 'console=ttyAMA0 quote="x" end',
                      "chosen.kevra,initrd-start": "0x0,0x48000000", "chosen.kevra,uefi-mmap-size": "0x1000",
                      "chosen.odd-bytes": "bytes:010203", "chosen.names": "one\x00two", "chosen.empty": ""})),
    "r2-garbage": (["--r2", "0x40000100", "--r1", "0"], "probe", None, 0,
                   dict(PASS, dtb="none", **{"dtb.why": "magic", "uart": "none"})),
    "r2-unmapped": (["--r2", "0xf0000000"], "probe", None, 0,
                    dict(PASS, dtb="none", **{"dtb.why": "fault", "guard": "vbar"})),
    "versatilepb-svc": (["--machine", "versatilepb"], "probe", None, 0,
                        dict(PASS, mode="svc", entry="0x8000", r1="0x183", guard="low", uart="0x101f1000",
                             **{"uart.from": "machine"})),
    "versatilepb-usr": (["--machine", "versatilepb", "--mode", "usr"], "probe", None, 0,
                        dict(IN_USER, entry="0x8000", uart="0x101f1000")),
    "uefi-handover": (["--tree-dest", "0x42800000"], "probe+uefi", uefi_tree(UEFI_AT, UEFI_AT + 0x1000), 0,
                      dict(PASS, **{
                          "efi.systab": hex(UEFI_AT), "efi.revision": "0x2004b", "efi.tables.count": "2",
                          "efi.tables.at": "0x20000100", "efi.tables.physical": hex(UEFI_AT + 0x100),
                          "efi.tables": f"{DTB_TABLE_GUID}@0x44000000,{SMBIOS_TABLE_GUID}@{UEFI_AT + 0x800:#x}",
                          "efi.check": "ok", "mmap": hex(UEFI_AT + 0x1000), "mmap.count": "3", "mmap.desc-size": "0x30",
                          "mmap.sorted": "1", "mmap.runtime-count": "2", "mmap.check": "ok",
                          "mmap.runtime": f"{UEFI_AT:#x}+0x1000@0x20000000:6,{UEFI_AT + 0x2000:#x}+0x2000@0x20001000:5"})),
    "uefi-hostile": (["--tree-dest", "0x42800000"], "probe+uefi", uefi_tree(UEFI_AT + 8, 0xf0000000), 0,
                     dict(PASS, **{"efi.check": "signature", "mmap.check": "unreadable"})),
    "r0-nonzero": (["--r0", "5"], "probe", None, 0x01, {"r0": "0x5", "failed": "r0", "result": "fail"}),
    "vexpress-a9": (["--machine", "vexpress-a9"], "probe", None, 0,
                    dict(PASS, entry="0x60008000", r1="0x8e0", uart="0x10009000", **{"uart.from": "machine"})),
    "vexpress-a15-hyp": (["--machine", "vexpress-a15", "--virtualization", "--mode", "hyp"], "probe", None, 0,
                         dict(PASS, mode="hyp", entry="0x80008000", uart="0x1c090000", guard="hvbar")),
    "realview-pb-a8": (["--machine", "realview-pb-a8"], "probe", None, 0,
                       dict(PASS, entry="0x70008000", r1="0x769", uart="0x10009000")),
    # The loader's own refusals.
    "overlap-refused": (["--home", "0"], "probe", None, 0x73, {}),
    "hyp-refused": (["--mode", "hyp"], "probe", None, 0x72, {}),
    "usr-over-low-vectors-refused": (["--machine", "versatilepb", "--mode", "usr", "--dest", "0"], "probe", None,
                                     0x73, {}),
}


def run_case(name, args):
    extra, payload, tree, status, expected = CASES[name]
    with tempfile.TemporaryDirectory() as scratch:
        image = args.probe
        if payload == "probe+uefi":
            blob = os.path.join(scratch, "uefi.bin")
            with open(blob, "wb") as f:
                f.write(uefi_blob())
            extra = extra + ["--", "-device", f"loader,file={blob},addr={UEFI_AT:#x},force-raw=on"]
        if payload == "stub":
            image = os.path.join(scratch, "stub-probe.bin")
            with open(image, "wb") as out, open(args.stub, "rb") as stub, open(args.probe, "rb") as probe:
                out.write(stub.read() + probe.read())
        if tree:
            extra = ["--dtb", qemu_runs.compile_tree(tree, scratch)] + extra
        semi = os.path.join(scratch, "semi.txt")
        command = [sys.executable, os.path.join(HERE, "run-loader.py"), "--loader", args.loader, "--image", image,
                   "--semihosting", semi, "--timeout", str(QEMU_LIMIT), *extra]
        returncode, output = qemu_runs.run_captured(command, RUN_LIMIT)
        if returncode is None:
            return [f"run-loader.py did not end within {RUN_LIMIT} s"]
        with open(semi, "rb") as f:
            text = f.read().decode("ascii", "replace")
    problems = []
    if returncode != status:
        problems.append(f"exit status {returncode:#x}, expected {status:#x}")
    if expected:
        problems += probe_line.expected_report(text, expected)
    if problems:
        problems.append(f"semihosting:\n{text}\nrun-loader.py:\n{output}")
    return problems


def add_arguments(parser):
    parser.add_argument("--loader", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--stub", required=True)


if __name__ == "__main__":
    sys.exit(qemu_runs.main(CASES, run_case, __doc__, add_arguments))
