"""PE32 packaging of the set-variables application and its variable list.

The application is a flat, position-independent ARM binary linked from
address 0 (set_variables.ld) with its entry at offset 0; its last word is
the empty end of the variable list, which pe_image() replaces by the list.
The PE layout: headers in the first 0x200 file bytes, one section at RVA
0x1000 that is readable, writable and executable, six data directories
(sbsign wants at least five), no relocations (none are needed)."""
import struct
import uuid

MACHINE_ARM_THUMB = 0x1C2
SUBSYSTEM_EFI_APPLICATION = 10
PE32_MAGIC = 0x10B
CHARACTERISTICS = 0x0306  # executable, no line numbers, 32-bit, no debug data
SECTION_FLAGS = 0xE0000060  # code, initialised data, execute, read, write
DATA_DIRECTORIES = 6
FILE_ALIGNMENT = 0x200
SECTION_ALIGNMENT = 0x1000
PE_OFFSET = 0x40

EFI_VARIABLE_NON_VOLATILE = 0x1
EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x2
EFI_VARIABLE_RUNTIME_ACCESS = 0x4
EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS = 0x20
NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS
NV_BS_RT_AUTH = NV_BS_RT | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS

GLOBAL_VARIABLE = "8be4df61-93ca-11d2-aa0d-00e098032b8c"
IMAGE_SECURITY_DATABASE = "d719b2cb-3d3a-4596-a3bc-dad00e67656f"

LOAD_OPTION_ACTIVE = 0x1


def _align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def variable_record(name, guid, attributes, data):
    encoded = (name + "\0").encode("utf-16-le")
    body = struct.pack("<III", attributes, len(encoded), len(data)) + uuid.UUID(guid).bytes_le + encoded + data
    size = _align(4 + len(body), 4)
    return (struct.pack("<I", size) + body).ljust(size, b"\0")


END_OF_DEVICE_PATH = struct.pack("<BBH", 0x7F, 0xFF, 4)


def load_option(description, device_path_nodes, options):
    """EFI_LOAD_OPTION (the data of a Boot#### variable): the device path
    nodes get the end node, `options` becomes the optional data, which the
    started image gets as its load options."""
    device_path = device_path_nodes + END_OF_DEVICE_PATH
    return (struct.pack("<IH", LOAD_OPTION_ACTIVE, len(device_path)) + (description + "\0").encode("utf-16-le")
            + device_path + options.encode("utf-16-le"))


def file_path_load_option(description, path, options):
    """A boot entry with a short-form device path, a lone file path node,
    which the boot manager looks for on every volume."""
    name = (path + "\0").encode("utf-16-le")
    return load_option(description, struct.pack("<BBH", 4, 4, 4 + len(name)) + name, options)


def pe_image(flat, records):
    if flat[-4:] != b"\0\0\0\0" or len(flat) % 16 != 4:
        raise ValueError("the flat application does not end in its variable list label")
    content = flat[:-4] + b"".join(records) + b"\0\0\0\0"
    raw_size = _align(len(content), FILE_ALIGNMENT)
    image_size = SECTION_ALIGNMENT + _align(len(content), SECTION_ALIGNMENT)
    optional = struct.pack("<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII",
                           PE32_MAGIC, 0, 0, raw_size, 0, 0,
                           SECTION_ALIGNMENT,  # AddressOfEntryPoint: the section's first byte
                           SECTION_ALIGNMENT, SECTION_ALIGNMENT,  # BaseOfCode, BaseOfData
                           0, SECTION_ALIGNMENT, FILE_ALIGNMENT,  # ImageBase, alignments
                           0, 0, 0, 0, 0, 0, 0,
                           image_size, FILE_ALIGNMENT, 0, SUBSYSTEM_EFI_APPLICATION, 0,
                           0x10000, 0x10000, 0x10000, 0x10000, 0, DATA_DIRECTORIES)
    optional += b"\0" * (8 * DATA_DIRECTORIES)
    coff = struct.pack("<HHIIIHH", MACHINE_ARM_THUMB, 1, 0, 0, 0, len(optional), CHARACTERISTICS)
    section = struct.pack("<8sIIIIIIHHI", b".text", len(content), SECTION_ALIGNMENT, raw_size, FILE_ALIGNMENT,
                          0, 0, 0, 0, SECTION_FLAGS)
    dos = b"MZ" + b"\0" * (0x3C - 2) + struct.pack("<I", PE_OFFSET)
    headers = dos + b"PE\0\0" + coff + optional + section
    if len(headers) > FILE_ALIGNMENT:
        raise ValueError("PE headers too large")
    return headers.ljust(FILE_ALIGNMENT, b"\0") + content.ljust(raw_size, b"\0")
