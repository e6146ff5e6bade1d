#!/usr/bin/python3
"""build-image must refuse an image that would need a relocation or hold an
absolute address outside data_pointer_table.  Each case links one extra
object into an otherwise good image (kept alive under --gc-sections) and expects the build to fail with the
given text, and to leave no output behind.

  check-refusals.py BUILD_IMAGE BUILD_DIR
"""
import os
import subprocess
import sys
import tempfile

CASES = {
    # An address stored in read-only data.
    "absolute-in-rodata": ('''
	.section .rodata.bad, "a"
	.global bad_word
	.hidden bad_word
bad_word: .word boot_entry
''', "R_ARM_ABS32", "bad_word"),
    # An address stored in .data behind the table.
    "absolute-in-data": ('''
	.data
	.global bad_data
	.hidden bad_data
bad_data: .word halt_with_message
''', "R_ARM_ABS32", "bad_data"),
    # Code that reaches a global through the GOT: more slots than the table holds.
    "got-overflow": ('''
	.text
	.global bad_got
	.hidden bad_got
bad_got:
''' + "".join(f'''	ldr r0, 1{i}f
	ldr r0, [r0]
1{i}:	.word sym{i}(GOT)
''' for i in range(4)) + "".join(f'''	.data
	.global sym{i}
sym{i}: .word 0
''' for i in range(4)), "GOT slots overflow", "bad_got"),
}


def main():
    build_image, build_dir = sys.argv[1:3]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        kernel = os.path.join(tmp, "kernel.bin")
        with open(kernel, "wb") as f:
            f.write(bytes(range(256)) * 64)
        for name, (source, expected, keep) in CASES.items():
            src = os.path.join(tmp, name + ".S")
            obj = os.path.join(tmp, name + ".o")
            with open(src, "w") as f:
                f.write(source)
            subprocess.run(["arm-linux-gnueabi-gcc", "-c", src, "-o", obj], check=True)
            out = os.path.join(tmp, name + ".img")
            run = subprocess.run([build_image, "--kernel", kernel, "--output", out,
                                  "--build-dir", build_dir, "--no-build", "--extra-object", obj, "--keep-symbol", keep],
                                 capture_output=True, text=True)
            ok = run.returncode != 0 and expected in run.stderr and not os.path.exists(out) \
                and not os.path.exists(out + ".elf")
            print(f"{name}: {'refused' if ok else 'NOT REFUSED AS EXPECTED'}")
            if not ok:
                print(run.stderr[-3000:])
                failures += 1
    print(f"{len(CASES) - failures} passed, {failures} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
