#!/usr/bin/env python3
"""Runs a boot image under qemu-system-arm through the test boot loader.

QEMU starts loader.bin through -kernel (0x10000 above the RAM base); the
image, an optional device tree and the loader's parameter block are placed
in RAM by "-device loader".  The loader moves itself to --home, copies the
image to --dest (and the tree to --tree-dest), switches MMU and caches off
and enters the image at offset 0 with the chosen r0-r2 in the chosen mode.

  run-loader.py --loader loader.bin --image IMAGE [options] [-- extra QEMU args]

Machine:
  --machine NAME        virt (default), versatilepb, realview-pb-a8, vexpress-a9, vexpress-a15
  --cpu NAME            QEMU -cpu (virt default cortex-a15)
  --memory MIB          RAM size in MiB (default 128)
  --virtualization      start in HYP mode (virt, vexpress-a15); needed for --mode hyp
Entry:
  --mode MODE           svc (default), sys, usr, hyp, fiq, irq, abt, und
  --dest ADDR           where the image is copied and entered (default RAM base + 0x8000)
  --image-at ADDR       where QEMU places the image first (default RAM base + 0x2000000)
  --r0 V                (default 0)
  --r1 V|qemu           machine type; qemu = what QEMU gave the loader (default)
  --r2 V|qemu           tree address; qemu = QEMU's own tree (default without --dtb)
  --dtb FILE            a device tree blob; placed at --dtb-at, r2 = its address
  --dtb-at ADDR         (default RAM base + 0x3000000)
  --tree-dest ADDR      copy the --dtb tree here first (r2 = ADDR)
  --home ADDR|0         where the loader moves itself (default RAM base + RAM size - 1 MiB;
                        0 keeps it at RAM base + 0x10000)
  --quiet-loader        no "LOADER ..." line from the loader
Output and control:
  --semihosting FILE    semihosting console output (default: this script's stdout)
  --uart FILE           first UART output (default: discarded)
  --timeout SECONDS     kill QEMU after this long (default 30); exit status 124 then
  --print-command       print the QEMU command (one argument per line) and the
                        parameter block file, do not run
  --workdir DIR         where the parameter block is written (default: a temporary directory)

Exit status: QEMU's (the image's semihosting exit status, e.g. the probe's),
124 on timeout.  The loader's own failures exit with 0x70-0x75 (see loader.h)
and unexpected exceptions before the image takes over with 0x78 + vector number."""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

# The boards' PL041 audio would print host audio errors: give it a silent backend.
QUIET_AUDIO = ["-audiodev", "none,id=snd0", "-global", "pl041.audiodev=snd0"]
MACHINES = {
    # name: (RAM base, default cpu or None, extra QEMU arguments, HYP machine option)
    "virt": (0x40000000, "cortex-a15", ["-nic", "none"], "virtualization=on"),
    "versatilepb": (0x00000000, None, QUIET_AUDIO, None),
    "realview-pb-a8": (0x70000000, None, QUIET_AUDIO, None),
    "vexpress-a9": (0x60000000, None, QUIET_AUDIO, None),
    "vexpress-a15": (0x80000000, None, QUIET_AUDIO, "secure=off,virtualization=on"),
}
MODES = {"usr": 0x10, "fiq": 0x11, "irq": 0x12, "svc": 0x13, "abt": 0x17, "hyp": 0x1a, "und": 0x1b,
         "sys": 0x1f}
MAGIC = 0x52444C4B
PARAMS_OFFSET = 0x1000
FLAG_R1_FROM_QEMU = 1
FLAG_R2_FROM_QEMU = 2
FLAG_COPY_TREE = 4
FLAG_QUIET = 8
MIB = 1 << 20


def number(text):
    return int(text, 0)


def parse(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--loader", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--machine", default="virt", choices=sorted(MACHINES))
    parser.add_argument("--cpu")
    parser.add_argument("--memory", type=int, default=128)
    parser.add_argument("--virtualization", action="store_true")
    parser.add_argument("--mode", default="svc", choices=sorted(MODES))
    parser.add_argument("--dest", type=number)
    parser.add_argument("--image-at", type=number)
    parser.add_argument("--r0", type=number, default=0)
    parser.add_argument("--r1", default="qemu")
    parser.add_argument("--r2")
    parser.add_argument("--dtb")
    parser.add_argument("--dtb-at", type=number)
    parser.add_argument("--tree-dest", type=number)
    parser.add_argument("--home", type=number)
    parser.add_argument("--quiet-loader", action="store_true")
    parser.add_argument("--semihosting")
    parser.add_argument("--uart")
    parser.add_argument("--timeout", type=float, default=30)
    parser.add_argument("--print-command", action="store_true")
    parser.add_argument("--workdir")
    parser.add_argument("extra", nargs="*", help="further QEMU arguments, after --")
    return parser.parse_args(argv)


def build(args, workdir):
    """Returns the QEMU command and writes the parameter block into workdir."""
    ram_base, default_cpu, machine_extra, hyp_option = MACHINES[args.machine]
    ram_size = args.memory * MIB
    machine = args.machine
    if args.virtualization:
        if hyp_option is None:
            sys.exit(f"run-loader: {args.machine} cannot start in HYP mode")
        machine += "," + hyp_option
    dest = ram_base + 0x8000 if args.dest is None else args.dest
    image_at = ram_base + 0x2000000 if args.image_at is None else args.image_at
    dtb_at = ram_base + 0x3000000 if args.dtb_at is None else args.dtb_at
    home = ram_base + ram_size - MIB if args.home is None else args.home
    image_size = os.path.getsize(args.image)

    flags = FLAG_QUIET if args.quiet_loader else 0
    r1 = 0
    if args.r1 == "qemu":
        flags |= FLAG_R1_FROM_QEMU
    else:
        r1 = number(args.r1)
    r2 = 0
    tree_source = tree_size = tree_dest = 0
    r2_choice = args.r2 if args.r2 is not None else ("tree" if args.dtb else "qemu")
    if r2_choice == "qemu":
        flags |= FLAG_R2_FROM_QEMU
    elif r2_choice == "tree":
        if not args.dtb:
            sys.exit("run-loader: --r2 tree needs --dtb")
        r2 = dtb_at
    else:
        r2 = number(r2_choice)
    if args.dtb and args.tree_dest is not None:
        flags |= FLAG_COPY_TREE
        tree_source, tree_size, tree_dest = dtb_at, os.path.getsize(args.dtb), args.tree_dest

    words = [MAGIC, flags, image_at, image_size, dest, args.r0, r1, r2, MODES[args.mode],
             tree_source, tree_size, tree_dest, home]
    params = os.path.join(workdir, "loader-params.bin")
    with open(params, "wb") as f:
        f.write(struct.pack("<%dI" % len(words), *[w & 0xffffffff for w in words]))

    command = ["qemu-system-arm", "-M", machine, "-m", f"{args.memory}M"]
    cpu = args.cpu or default_cpu
    if cpu:
        command += ["-cpu", cpu]
    command += machine_extra
    command += ["-display", "none", "-monitor", "none"]
    command += ["-serial", f"file:{args.uart}" if args.uart else "null"]
    chardev = f"file,id=semihosting,path={args.semihosting}" if args.semihosting else "stdio,id=semihosting"
    command += ["-chardev", chardev, "-semihosting-config", "enable=on,target=native,chardev=semihosting"]
    command += ["-kernel", args.loader]
    command += ["-device", f"loader,file={params},addr={ram_base + PARAMS_OFFSET:#x},force-raw=on"]
    command += ["-device", f"loader,file={args.image},addr={image_at:#x},force-raw=on"]
    if args.dtb:
        command += ["-device", f"loader,file={args.dtb},addr={dtb_at:#x},force-raw=on"]
    command += args.extra
    return command


def main(argv):
    args = parse(argv)
    with tempfile.TemporaryDirectory() as scratch:
        workdir = args.workdir or scratch
        command = build(args, workdir)
        if args.print_command:
            print("\n".join(command))
            if not args.workdir:
                print("run-loader: the parameter block is removed on exit; give --workdir to keep it",
                      file=sys.stderr)
            return 0
        try:
            return subprocess.run(command, timeout=args.timeout, stdin=subprocess.DEVNULL).returncode
        except subprocess.TimeoutExpired:
            print(f"run-loader: timeout after {args.timeout} s", file=sys.stderr)
            return 124


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
