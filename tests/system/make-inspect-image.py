#!/usr/bin/python3
"""Builds the image that the inspect-* boots examine after the hand-off: its
kernel spins at its first instruction, so QEMU keeps running and its memory
can be read.  Seeded random bytes behind the branch keep the payload from
compressing, which puts image_end, and the fill the test places behind it,
clear of where QEMU first loads the test boot loader.  When BSS's length is
a multiple of 16 the image is built again with 8 more bytes of BSS, so that
clearing BSS in 16-byte steps runs on into startup_stack.

  make-inspect-image.py BUILD_IMAGE BUILD_DIR OUT_DIR
writes OUT_DIR/inspect.kernel, OUT_DIR/inspect.img and OUT_DIR/inspect.img.elf.
"""
import os
import random
import subprocess
import sys

import qemu_runs

SPIN = (0xeafffffe).to_bytes(4, "little")    # b .
PADDING = 0x40000
SEED = 0x6b657672
EXTRA_BSS = """\
	.section .bss.inspect_odd_length, "aw", %nobits
	.global inspect_odd_length
	.hidden inspect_odd_length
	.balign 8
inspect_odd_length:
	.space 8
"""


def bss_length(elf):
    sym = qemu_runs.symbols(elf)
    return sym["bss_end"] - sym["bss_start"]


def main():
    build_image, build_dir, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    kernel = os.path.join(out, "inspect.kernel")
    image = os.path.join(out, "inspect.img")
    with open(kernel, "wb") as f:
        f.write(SPIN + random.Random(SEED).randbytes(PADDING))
    build = [build_image, "--kernel", kernel, "--zeroed-size", "0", "--output", image,
             "--build-dir", build_dir, "--no-build"]
    subprocess.run(build, check=True)
    if bss_length(image + ".elf") % 16 == 0:
        source, obj = os.path.join(out, "inspect-bss.S"), os.path.join(out, "inspect-bss.o")
        with open(source, "w") as f:
            f.write(EXTRA_BSS)
        subprocess.run(["arm-linux-gnueabi-gcc", "-c", source, "-o", obj], check=True)
        subprocess.run(build + ["--extra-object", obj, "--keep-symbol", "inspect_odd_length"], check=True)
    if bss_length(image + ".elf") % 16 == 0:
        raise SystemExit("inspect.img: BSS length still a multiple of 16")


if __name__ == "__main__":
    main()
