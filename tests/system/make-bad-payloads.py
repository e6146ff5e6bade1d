#!/usr/bin/python3
"""Writes the payloads that must end in the boot core's halt.  The kernel
they stand for is KERNEL_SIZE bytes, the --unpacked-size that CMakeLists.txt
gives their images (small, so that no relocation moves the image away from
where QEMU loaded it):

  corrupt.xz    a valid stream with one byte of compressed data flipped
  not-xz.bin    bytes that do not begin with the .xz magic
  truncated.xz  a valid stream cut in half
"""
import os
import subprocess
import sys

KERNEL_SIZE = 0x4000
XZ_OPTIONS = ["--format=xz", "--check=crc32", "--arm", "--lzma2=preset=9e", "--stdout"]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    # Compressible but not trivial, so the stream has a body to damage.
    kernel = bytes((i * 7 + (i >> 5)) & 0xff for i in range(KERNEL_SIZE))
    stream = subprocess.run(["xz", *XZ_OPTIONS], input=kernel, capture_output=True,
                            check=True).stdout
    corrupt = bytearray(stream)
    corrupt[len(stream) // 2] ^= 0x55
    payloads = {
        "corrupt.xz": bytes(corrupt),
        "not-xz.bin": bytes(range(64)) * 8,
        "truncated.xz": stream[:len(stream) // 2],
    }
    for name, data in payloads.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
