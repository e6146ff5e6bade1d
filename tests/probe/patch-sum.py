#!/usr/bin/env python3
"""Patches the probe's expected CRC-32 into its image.

The sum is zlib's CRC-32 of the raw image (objcopy -O binary of the ELF,
starting at link address 0) without the four bytes of probe_expected_sum.
Writes the patched ELF and the patched raw image.

Usage: patch-sum.py OBJCOPY NM UNPATCHED_ELF OUT_ELF OUT_BIN"""
import os
import struct
import subprocess
import sys
import zlib


def raw_image(objcopy, elf, out):
    subprocess.run([objcopy, "-O", "binary", elf, out], check=True)
    with open(out, "rb") as f:
        return f.read()


def symbol_address(nm, elf, name):
    listing = subprocess.run([nm, elf], check=True, capture_output=True, text=True).stdout
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[2] == name:
            return int(fields[0], 16)
    sys.exit(f"patch-sum: {name} not found in {elf}")


def main():
    objcopy, nm, unpatched, out_elf, out_bin = sys.argv[1:6]
    scratch = out_bin + ".unpatched"
    image = raw_image(objcopy, unpatched, scratch)
    offset = symbol_address(nm, unpatched, "probe_expected_sum")
    if image[offset:offset + 4] != b"\0\0\0\0":
        sys.exit("patch-sum: the sum word is not a zero placeholder")
    crc = zlib.crc32(image[:offset] + image[offset + 4:])
    word = struct.pack("<I", crc)
    sum_file = out_bin + ".sum"
    with open(sum_file, "wb") as f:
        f.write(word)
    subprocess.run([objcopy, "--update-section", f".probe_sum={sum_file}", unpatched, out_elf], check=True)
    patched = raw_image(objcopy, out_elf, out_bin)
    if patched != image[:offset] + word + image[offset + 4:]:
        sys.exit("patch-sum: the patched ELF does not give the expected raw image")
    os.remove(scratch)
    os.remove(sum_file)


if __name__ == "__main__":
    main()
