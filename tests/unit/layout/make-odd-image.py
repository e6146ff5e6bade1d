#!/usr/bin/python3
"""Builds a layout-test image whose unpacked_size_word starts at an odd
offset, around a raw kernel of fixed size: kernel contents are varied (from
fixed seeds) until the compressed stream's length puts the word there.

  make-odd-image.py BUILD_IMAGE BUILD_DIR OUT_DIR
writes OUT_DIR/odd.kernel, OUT_DIR/odd.img and OUT_DIR/odd.img.elf.
"""
import os
import random
import subprocess
import sys

KERNEL_SIZE = 0x23457       # odd, so the size word's own bytes are not aligned either
ZEROED_SIZE = 0x1234c
ATTEMPTS = 32


def kernel(seed):
    rng = random.Random(seed)
    words = [rng.getrandbits(32) for _ in range(64)]
    out = bytearray()
    while len(out) < KERNEL_SIZE:
        out += rng.choice(words).to_bytes(4, "little") * rng.randint(1, 6)
    return bytes(out[:KERNEL_SIZE])


def size_word_offset(elf):
    out = subprocess.run(["arm-linux-gnueabi-nm", elf], capture_output=True, text=True,
                         check=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if parts[-1] == "unpacked_size_word":
            return int(parts[0], 16)
    raise SystemExit("no unpacked_size_word")


def main():
    build_image, build_dir, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    kernel_path = os.path.join(out, "odd.kernel")
    image = os.path.join(out, "odd.img")
    for seed in range(ATTEMPTS):
        with open(kernel_path, "wb") as f:
            f.write(kernel(seed))
        subprocess.run([build_image, "--kernel", kernel_path, "--output", image,
                        "--zeroed-size", hex(ZEROED_SIZE), "--build-dir", build_dir, "--no-build"],
                       check=True)
        if size_word_offset(image + ".elf") % 2:
            return
    raise SystemExit(f"no odd size-word offset in {ATTEMPTS} attempts")


if __name__ == "__main__":
    main()
