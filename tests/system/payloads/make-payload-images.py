#!/usr/bin/python3
"""Wraps the two packaged armhf programs that the payload boots start (see
run-payloads.py) in boot images, and takes out the device tree that the
board's boot loader carries in its own file.

The hypervisor's file carries a boot image header like the image's own:
magic at 0x24, start and end words at 0x28 and 0x2c; it needs (end - start)
bytes in memory, so what lies past the file's end is its zeroed size.  The board's boot loader
keeps its BSS inside its file's extent (over its relocation records), so
its zeroed size is 0.

  make-payload-images.py BUILD_IMAGE BUILD_DIR PAYLOAD_ROOT OUT_DIR
writes OUT_DIR/xen.img and OUT_DIR/uboot-rpi2.img (each with .elf beside
it) and OUT_DIR/uboot-rpi2.dtb.
"""
import os
import struct
import subprocess
import sys

XEN = "boot/xen-4.17-armhf"
UBOOT_RPI2 = "usr/lib/u-boot/rpi_2/u-boot.bin"
HEADER_MAGIC_OFFSET = 0x24
HEADER_MAGIC = 0x016f2818
FDT_MAGIC = bytes.fromhex("d00dfeed")
FDT_HEADER_BYTES = 40
FDT_LAST_VERSION = 17


def header_zeroed_size(data):
    magic, start, end = struct.unpack_from("<III", data, HEADER_MAGIC_OFFSET)
    if magic != HEADER_MAGIC:
        sys.exit(f"{XEN}: no boot image magic at {HEADER_MAGIC_OFFSET:#x}")
    if end - start < len(data):
        sys.exit(f"{XEN}: header's extent {end - start:#x} is shorter than the file ({len(data):#x})")
    return end - start - len(data)


def last_tree(data):
    """The last flattened device tree in data whose header holds together:
    the board's control tree, linked behind the boot loader's code."""
    found, at = None, data.find(FDT_MAGIC)
    while at >= 0:
        if at + FDT_HEADER_BYTES <= len(data):
            size, structure, strings, _, version, last_compatible = struct.unpack_from(">IIIIII", data, at + 4)
            if (FDT_HEADER_BYTES <= size <= len(data) - at and structure < size and strings < size
                    and last_compatible <= FDT_LAST_VERSION <= version):
                found = data[at:at + size]
        at = data.find(FDT_MAGIC, at + 1)
    if found is None:
        sys.exit(f"{UBOOT_RPI2}: no device tree in the file")
    return found


def wrap(build_image, build_dir, kernel, zeroed_size, image):
    subprocess.run([build_image, "--kernel", kernel, "--zeroed-size", hex(zeroed_size), "--output", image,
                    "--build-dir", build_dir, "--no-build"], check=True)


def main():
    build_image, build_dir, root, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    xen = os.path.join(root, XEN)
    with open(xen, "rb") as f:
        zeroed = header_zeroed_size(f.read())
    wrap(build_image, build_dir, xen, zeroed, os.path.join(out, "xen.img"))
    uboot = os.path.join(root, UBOOT_RPI2)
    wrap(build_image, build_dir, uboot, 0, os.path.join(out, "uboot-rpi2.img"))
    with open(uboot, "rb") as f:
        tree = last_tree(f.read())
    with open(os.path.join(out, "uboot-rpi2.dtb"), "wb") as f:
        f.write(tree)


if __name__ == "__main__":
    main()
