#!/usr/bin/env python3
"""Writes a stand-in kernel and .xz streams of it made by the host's xz:
kernel.xz as the payload is built (CRC32 check, ARM branch filter, LZMA2) and
two the decoder must refuse (a SHA-256 check, a delta filter)."""
import subprocess
import sys
from pathlib import Path

KERNEL_BYTES = 192 * 1024


def stand_in_kernel():
    out = bytearray()
    state = 0x2545F491
    while len(out) < KERNEL_BYTES:
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        kind = (state >> 16) % 4
        if kind == 0:  # ARM BL instructions, which the branch filter converts
            for i in range(64):
                out += (0xEB000000 | ((state + i * 977) & 0xFFFFFF)).to_bytes(4, "little")
        elif kind == 1:  # text
            out += b"Kevra kernel stand-in, block %08x\n" % state * 4
        elif kind == 2:  # zero fill
            out += bytes(256 + state % 512)
        else:  # noise
            for _ in range(128):
                state = (state * 1103515245 + 12345) & 0xFFFFFFFF
                out.append(state >> 24)
    return bytes(out[:KERNEL_BYTES])


def compress(data, args):
    return subprocess.run(["xz", "--format=xz", "--stdout", *args], input=data,
                          check=True, capture_output=True).stdout


def main():
    target = Path(sys.argv[1])
    target.mkdir(parents=True, exist_ok=True)
    kernel = stand_in_kernel()
    (target / "kernel.bin").write_bytes(kernel)
    (target / "kernel.xz").write_bytes(
        compress(kernel, ["--check=crc32", "--arm", "--lzma2=preset=6,dict=32MiB"]))
    (target / "kernel-sha256.xz").write_bytes(
        compress(kernel, ["--check=sha256", "--arm", "--lzma2=preset=6"]))
    (target / "kernel-delta.xz").write_bytes(
        compress(kernel, ["--check=crc32", "--delta=dist=4", "--lzma2=preset=6"]))
    (target / "empty.xz").write_bytes(compress(b"", ["--check=crc32", "--arm", "--lzma2=preset=6"]))


if __name__ == "__main__":
    main()
