"""The parts of a 32-bit little-endian ARM ELF file that the ARMv4 tools
read: section headers, the symbol table, REL relocations and the spans of
A32 code that the mapping symbols ($a code, $d data, $t Thumb) mark."""
import struct

SHT_SYMTAB = 2
SHT_REL = 9
SHT_NOBITS = 8
SHT_GROUP = 17
SHF_EXECINSTR = 0x4
STT_FUNC = 2
STB_LOCAL = 0
SHN_UNDEF = 0
SHN_LORESERVE = 0xff00
EM_ARM = 40
SYMBOL_SIZE = 16
REL_SIZE = 8
SECTION_HEADER = struct.Struct("<10I")
SYMBOL = struct.Struct("<IIIBBH")
REL = struct.Struct("<II")


class ElfError(Exception):
    pass


def _string(table, offset):
    return table[offset:table.index(b"\0", offset)].decode()


def read(data):
    """A dict describing the file: 'sections' (list of dicts with name, type,
    flags, addr, offset, size, link, info, entsize), 'symbols' (list of dicts
    with index, name, value, size, type, bind, shndx) and 'symtab' (index of
    the symbol table section, or None)."""
    if data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
        raise ElfError("not a 32-bit little-endian ELF file")
    machine, = struct.unpack_from("<H", data, 18)
    if machine != EM_ARM:
        raise ElfError(f"machine {machine}, not ARM")
    shoff, = struct.unpack_from("<I", data, 0x20)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x2e)
    raw = [SECTION_HEADER.unpack_from(data, shoff + i * shentsize) for i in range(shnum)]
    names = data[raw[shstrndx][4]:raw[shstrndx][4] + raw[shstrndx][5]]
    sections = [dict(index=i, name=_string(names, h[0]), type=h[1], flags=h[2], addr=h[3], offset=h[4],
                     size=h[5], link=h[6], info=h[7], align=h[8], entsize=h[9])
                for i, h in enumerate(raw)]
    symtab = next((s["index"] for s in sections if s["type"] == SHT_SYMTAB), None)
    symbols = []
    if symtab is not None:
        table = sections[symtab]
        strings = sections[table["link"]]
        strtab = data[strings["offset"]:strings["offset"] + strings["size"]]
        for i in range(table["size"] // SYMBOL_SIZE):
            name, value, size, info, _, shndx = SYMBOL.unpack_from(data, table["offset"] + i * SYMBOL_SIZE)
            symbols.append(dict(index=i, name=_string(strtab, name), name_offset=name, value=value,
                                size=size, type=info & 0xf, bind=info >> 4, shndx=shndx))
    return dict(sections=sections, symbols=symbols, symtab=symtab, shoff=shoff, shentsize=shentsize)


def relocations(data, elf):
    """{section index: [(offset, type, symbol index)]} of every REL section,
    keyed by the section the relocations apply to."""
    found = {}
    for s in elf["sections"]:
        if s["type"] != SHT_REL:
            continue
        entries = found.setdefault(s["info"], [])
        for i in range(s["size"] // REL_SIZE):
            offset, info = REL.unpack_from(data, s["offset"] + i * REL_SIZE)
            entries.append((offset, info & 0xff, info >> 8))
    return found


def mapping_kind(name):
    """'a', 'd' or 't' for a mapping symbol ($a, $d, $t, or with a
    '.suffix'), else None."""
    if len(name) >= 2 and name[0] == "$" and name[1] in "adt" and (len(name) == 2 or name[2] == "."):
        return name[1]
    return None


def code_spans(elf, section):
    """(start, end) of each A32 span of a section, as its mapping symbols
    mark them (addresses as the symbols give them).  A span ends at the
    next mapping symbol of another kind or at the end of the section."""
    s = elf["sections"][section]
    base = s["addr"]
    marks = sorted((sym["value"], mapping_kind(sym["name"])) for sym in elf["symbols"]
                   if sym["shndx"] == section and mapping_kind(sym["name"]))
    spans = []
    for i, (at, kind) in enumerate(marks):
        if kind != "a":
            continue
        end = base + s["size"]
        for later, other in marks[i + 1:]:
            if other != "a" and later > at:
                end = later
                break
        if spans and spans[-1][1] >= at:
            continue                       # inside the span already opened
        spans.append((at, end))
    return spans


def thumb_marks(elf, section):
    return [sym["value"] for sym in elf["symbols"]
            if sym["shndx"] == section and mapping_kind(sym["name"]) == "t"]


def word(data, elf, section, address):
    s = elf["sections"][section]
    return struct.unpack_from("<I", data, s["offset"] + address - s["addr"])[0]


def code_words(data, elf, section):
    """(address, word) of every instruction word in the section's A32 spans."""
    for start, end in code_spans(elf, section):
        for at in range(start, end, 4):
            yield at, word(data, elf, section, at)
