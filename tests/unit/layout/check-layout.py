#!/usr/bin/python3
"""Checks a built boot image against its layout: raw entry words, boot image
header, every PE/COFF field, the image information table, the payload and
its size word, .data, BSS, stack and heap, the layout words and the code
arrangement, all against the symbols of the linked ELF beside the image.

  check-layout.py IMAGE [--kernel RAW_KERNEL] [--zeroed-size N] [--odd-size-word]
"""
import argparse
import atexit
import os
import tempfile
import lzma
import re
import struct
import subprocess
import sys
import unittest

import pefile

ARGS = None
NOP_MOV = 0xe1a00000
NOP_HINT = 0xe320f000
KLSZ = 0x5a534c4b
KERNEL_OFFSET = 0x8000
HEAP_SIZE = 0x10000
STACK_SIZE = 0x1000
DPT_SLOTS = ["payload_start", "payload_end", "halt_with_message", "heap_start",
             "heap_limit", "heap_next", "heap_live_count", "crc32_lookup"]
DPT_SLOT_COUNT = 10


def nm(elf):
    table, kinds = {}, {}
    out = subprocess.run(["arm-linux-gnueabi-nm", elf], capture_output=True, text=True,
                         check=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16)
            kinds[parts[2]] = parts[1]
    return table, kinds


def dynamic_relocations(elf):
    out = subprocess.run(["arm-linux-gnueabi-readelf", "-rW", elf], capture_output=True,
                         text=True, check=True).stdout
    section, found = None, []
    for line in out.splitlines():
        m = re.match(r"Relocation section '([^']+)'", line)
        if m:
            section = m.group(1)
        m = re.match(r"\s*([0-9a-f]{8})\s+[0-9a-f]{8}\s+(R_ARM_\w+)", line)
        if m and section == ".rel.dyn":
            found.append((int(m.group(1), 16), m.group(2)))
    return found


def elf_expectations(elf):
    """(raw image file, zeroed size) of an ELF kernel, from objcopy and the
    program headers: the bytes its loadable segments occupy in memory beyond
    their file contents at the end."""
    raw = tempfile.NamedTemporaryFile(suffix=".bin", delete=False).name
    atexit.register(os.remove, raw)
    subprocess.run(["arm-linux-gnueabi-objcopy", "-O", "binary", elf, raw], check=True)
    out = subprocess.run(["arm-linux-gnueabi-readelf", "-lW", elf], capture_output=True,
                         text=True, check=True).stdout
    file_end = mem_end = 0
    for m in re.finditer(r"^\s*LOAD\s+0x\S+\s+0x\S+\s+(0x\S+)\s+(0x\S+)\s+(0x\S+)", out, re.M):
        paddr, filesz, memsz = (int(v, 16) for v in m.groups())
        file_end = max(file_end, paddr + filesz)
        mem_end = max(mem_end, paddr + memsz)
    return raw, mem_end - file_end


def rounded_up(value, alignment):
    return (value + alignment - 1) // alignment * alignment


class ImageLayout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(ARGS.image, "rb") as f:
            cls.data = f.read()
        cls.sym, cls.kind = nm(ARGS.image + ".elf")
        cls.pe = pefile.PE(data=cls.data)

    def word(self, offset):
        return struct.unpack_from("<I", self.data, offset)[0]

    def test_raw_entry_words(self):
        self.assertEqual(self.data[:2], b"MZ")
        expected = [0xe2255a4d, 0xe2255a4d] + [NOP_MOV] * 6 + [0xea0003f6]
        self.assertEqual([self.word(4 * i) for i in range(9)], expected)

    def test_boot_image_header(self):
        s = self.sym
        self.assertEqual([self.word(0x24 + 4 * i) for i in range(7)],
                         [0x016f2818, 0, s["image_end"], 0x04030201, 0x45454545,
                          s["image_info_table"], 0x40])
        self.assertEqual(self.data[0x30:0x34], bytes([1, 2, 3, 4]))
        self.assertEqual(len(self.data), s["image_end"])
        self.assertEqual(s["image_end"], s["bss_start"])
        self.assertEqual(self.pe.DOS_HEADER.e_lfanew, 0x40)

    def test_coff_header(self):
        f = self.pe.FILE_HEADER
        self.assertEqual(self.data[0x40:0x44], b"PE\0\0")
        self.assertEqual((f.Machine, f.NumberOfSections, f.TimeDateStamp, f.PointerToSymbolTable,
                          f.NumberOfSymbols, f.SizeOfOptionalHeader, f.Characteristics),
                         (0x1c2, 2, 0, 0, 0, 0x90, 0x0306))

    def test_optional_header(self):
        s, o = self.sym, self.pe.OPTIONAL_HEADER
        data_vsize = rounded_up(s["stack_top"], 0x200) - s["data_start"]
        expected = {
            "Magic": 0x10b, "MajorLinkerVersion": 2, "MinorLinkerVersion": 20,
            "SizeOfCode": s["data_start"] - 0x1000, "SizeOfInitializedData": data_vsize,
            "SizeOfUninitializedData": 0, "AddressOfEntryPoint": s["uefi_image_entry"],
            "BaseOfCode": 0x1000, "BaseOfData": s["data_start"], "ImageBase": 0,
            "SectionAlignment": 0x1000, "FileAlignment": 0x200,
            "MajorOperatingSystemVersion": 0, "MinorOperatingSystemVersion": 0,
            "MajorImageVersion": 1, "MinorImageVersion": 0,
            "MajorSubsystemVersion": 0, "MinorSubsystemVersion": 0, "Reserved1": 0,
            "SizeOfImage": s["data_start"] + data_vsize, "SizeOfHeaders": 0x1000,
            "CheckSum": 0, "Subsystem": 10, "DllCharacteristics": 0,
            "SizeOfStackReserve": 0, "SizeOfStackCommit": 0, "SizeOfHeapReserve": 0,
            "SizeOfHeapCommit": 0, "LoaderFlags": 0, "NumberOfRvaAndSizes": 6,
        }
        for field, value in expected.items():
            with self.subTest(field=field):
                self.assertEqual(getattr(o, field), value)
        self.assertEqual(len(o.DATA_DIRECTORY), 6)
        for d in o.DATA_DIRECTORY:
            self.assertEqual((d.VirtualAddress, d.Size), (0, 0), d.name)
        self.assertEqual(s["uefi_image_entry"] & 1, 0, "entry point must be A32 code")
        self.assertIn(self.kind["uefi_image_entry"], "tT", "the EFI stub's entry must be linked in")

    def test_section_table(self):
        s = self.sym
        text, data = self.pe.sections
        data_vsize = rounded_up(s["stack_top"], 0x200) - s["data_start"]
        rows = [(text, b".text\0\0\0", s["data_start"] - 0x1000, 0x1000,
                 s["data_start"] - 0x1000, 0x1000, 0x60000020),
                (data, b".data\0\0\0", data_vsize, s["data_start"],
                 s["image_end"] - s["data_start"], s["data_start"], 0xc0000040)]
        for sec, name, vsize, vaddr, raw, ptr, flags in rows:
            with self.subTest(section=name):
                self.assertEqual((sec.Name, sec.Misc_VirtualSize, sec.VirtualAddress,
                                  sec.SizeOfRawData, sec.PointerToRawData,
                                  sec.PointerToRelocations, sec.PointerToLinenumbers,
                                  sec.NumberOfRelocations, sec.NumberOfLinenumbers,
                                  sec.Characteristics),
                                 (name, vsize, vaddr, raw, ptr, 0, 0, 0, 0, flags))
        self.assertEqual(s["data_start"] % 0x1000, 0)
        self.assertEqual((s["image_end"] - s["data_start"]) % 0x200, 0)
        # The PE image covers code, data, BSS and the stack; the heap lies beyond.
        size_of_image = self.pe.OPTIONAL_HEADER.SizeOfImage
        self.assertLessEqual(s["stack_top"], size_of_image)
        self.assertLess(size_of_image, s["stack_top"] + HEAP_SIZE)

    def test_tail_of_header_page(self):
        self.assertEqual([self.word(0x138), self.word(0x13c)], [NOP_HINT, NOP_HINT])
        self.assertEqual(self.data[0x140:0x1000], bytes(0x1000 - 0x140))

    def test_image_info_table(self):
        s = self.sym
        t = s["image_info_table"]
        self.assertEqual(t % 4, 0)
        self.assertEqual([self.word(t + 4 * i) for i in range(7)],
                         [6, KLSZ, s["unpacked_size_word"], ARGS.zeroed_size, KERNEL_OFFSET,
                          HEAP_SIZE, 0])
        self.assertEqual(self.data[t + 4:t + 8], b"KLSZ")

    def test_payload(self):
        s = self.sym
        stream = self.data[s["payload_start"]:s["unpacked_size_word"]]
        self.assertEqual(s["payload_end"], s["unpacked_size_word"] + 4)
        size = int.from_bytes(self.data[s["unpacked_size_word"]:s["payload_end"]], "little")
        self.assertEqual(stream[:6], b"\xfd7zXZ\0")
        self.assertEqual(stream[6:8], b"\x00\x01", "stream flags: CRC32 check")
        block_header = stream[12:12 + (stream[12] + 1) * 4]
        self.assertEqual(block_header[1] & 3, 1, "two filters")
        self.assertEqual(block_header[2:4], b"\x07\x00", "ARM branch filter, no properties")
        self.assertEqual(block_header[4:6], b"\x21\x01", "then LZMA2 with one property byte")
        kernel = lzma.decompress(stream, format=lzma.FORMAT_XZ)
        self.assertEqual(len(kernel), size)
        if ARGS.kernel:
            with open(ARGS.kernel, "rb") as f:
                self.assertEqual(kernel, f.read())
        if ARGS.odd_size_word:
            self.assertEqual(s["unpacked_size_word"] % 2, 1, "size word at an odd offset")
        fill = self.data[s["payload_end"]:s["data_start"]]
        self.assertEqual(fill, bytes(len(fill)))

    def test_data_pointer_table(self):
        s = self.sym
        table = s["data_pointer_table"]
        self.assertEqual(table, s["data_start"])
        self.assertEqual(s["data_pointer_table_end"], table + 4 * DPT_SLOT_COUNT)
        self.assertEqual([self.word(table + 4 * i) for i in range(len(DPT_SLOTS))],
                         [s[name] for name in DPT_SLOTS])
        relocs = dynamic_relocations(ARGS.image + ".elf")
        for offset, kind in relocs:
            self.assertEqual(kind, "R_ARM_RELATIVE")
            self.assertTrue(table <= offset < table + 4 * DPT_SLOT_COUNT, hex(offset))
        slots = {offset for offset, _ in relocs}
        self.assertTrue(set(range(table, table + 4 * len(DPT_SLOTS), 4)) <= slots)

    def test_bss_stack_heap(self):
        s = self.sym
        self.assertEqual(s["bss_end"] % 8, 0)
        self.assertEqual(s["startup_stack"], s["bss_end"])
        self.assertEqual(s["stack_top"], s["bss_end"] + STACK_SIZE)
        self.assertEqual(s["unpacker_heap"], s["stack_top"])
        for name in ["heap_start", "heap_limit", "heap_next", "heap_live_count", "crc32_lookup"]:
            self.assertTrue(s["bss_start"] <= s[name] < s["bss_end"], name)

    def test_layout_words(self):
        s = self.sym
        lt = s["layout_table"]
        self.assertEqual([self.word(lt + 4 * i) for i in range(5)],
                         [lt, s["bss_start"], s["bss_end"], s["data_pointer_table"],
                          s["data_pointer_table_end"]])
        names = ["stack_top_offset", "image_end_offset", "early_cache_margin", "size_word_offset"]
        self.assertEqual([s[n] for n in names], [lt + 20, lt + 24, lt + 28, lt + 32])
        sto = s["stack_top_offset"]
        self.assertEqual((sto + self.word(sto)) & 0xffffffff, s["stack_top"])
        self.assertEqual((sto + self.word(s["image_end_offset"])) & 0xffffffff, s["image_end"])
        self.assertEqual(self.word(s["early_cache_margin"]),
                         s["bss_end"] - s["overlap_check"] + 0x4000 + 0x100000)
        swo = s["size_word_offset"]
        self.assertEqual((swo + self.word(swo)) & 0xffffffff, s["unpacked_size_word"])

    def test_code_arrangement(self):
        s = self.sym
        order = ["boot_entry", "overlap_check", "relocate_image", "pointer_fixup", "bss_clear",
                 "layout_table", "enable_caches", "dispatch_cache_op", "processor_cache_table",
                 "disable_caches", "clean_caches", "hyp_kernel_entry_vectors", "jump_to_kernel"]
        if "uefi_enter_boot_core" in s:
            order += ["uefi_enter_boot_core"]
        self.assertEqual(s["boot_entry"], 0x1000)
        addresses = [s[n] for n in order]
        self.assertEqual(addresses, sorted(addresses), order)
        for name in ["hyp_kernel_entry_vectors", "hyp_vector_table"]:
            self.assertEqual(s[name] % 32, 0, name)
        # Everything that runs after pointer_fixup, and all data, lie above it.
        for name in ["unpack_kernel", "halt_with_message", "hvc_install_vectors",
                     "hyp_vector_table", "image_info_table", "payload_start", "data_start"]:
            self.assertGreater(s[name], s["pointer_fixup"], name)


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("image")
    p.add_argument("--kernel")
    p.add_argument("--zeroed-size", type=lambda v: int(v, 0))
    p.add_argument("--kernel-elf", help="ELF kernel: expected contents and zeroed size")
    p.add_argument("--odd-size-word", action="store_true")
    ARGS, rest = p.parse_known_args()
    if ARGS.kernel_elf:
        ARGS.kernel, ARGS.zeroed_size = elf_expectations(ARGS.kernel_elf)
    if ARGS.zeroed_size is None:
        p.error("--zeroed-size or --kernel-elf needed")
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
