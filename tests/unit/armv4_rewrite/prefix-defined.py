#!/usr/bin/python3
"""Copies an object or archive with every global symbol it defines renamed
PREFIX + name (references among its members follow); undefined symbols
keep their names, so both copies call the same outside routines.

  prefix-defined.py OBJCOPY NM PREFIX INPUT OUTPUT"""
import os
import subprocess
import sys
import tempfile


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    objcopy, nm, prefix, source, target = sys.argv[1:]
    listing = subprocess.run([nm, "--defined-only", "--extern-only", "--format=posix", source],
                             capture_output=True, text=True, check=True).stdout
    names = sorted({line.split()[0] for line in listing.splitlines()
                    if len(line.split()) >= 2 and not line.endswith(":")})
    with tempfile.TemporaryDirectory() as tmp:
        renames = os.path.join(tmp, "renames")
        with open(renames, "w") as f:
            f.writelines(f"{name} {prefix}{name}\n" for name in names)
        subprocess.run([objcopy, f"--redefine-syms={renames}", source, target], check=True)


if __name__ == "__main__":
    main()
