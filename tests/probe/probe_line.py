"""Parser of the probe kernel's report, for test scripts.

parse(text) returns a dict of the fields of the first complete report in
`text` (a "PROBE ..." line followed by a "PROBE-END" line), or None.
Quoted values come back unquoted with their escapes resolved (\\", \\\\,
\\xNN); every other value as printed (numbers stay "0x..." text).
The other functions judge such a dict."""


def _split(line):
    fields = {}
    at = 0
    n = len(line)
    while at < n:
        while at < n and line[at] == " ":
            at += 1
        start = at
        while at < n and line[at] not in "= ":
            at += 1
        key = line[start:at]
        if at >= n or line[at] != "=":
            fields[key] = ""
            continue
        at += 1
        if at < n and line[at] == '"':
            at += 1
            value = []
            while at < n and line[at] != '"':
                if line[at] == "\\" and at + 1 < n:
                    if line[at + 1] == "x" and at + 3 < n:
                        value.append(chr(int(line[at + 2:at + 4], 16)))
                        at += 4
                        continue
                    value.append(line[at + 1])
                    at += 2
                    continue
                value.append(line[at])
                at += 1
            at += 1
            fields[key] = "".join(value)
        else:
            start = at
            while at < n and line[at] != " ":
                at += 1
            fields[key] = line[start:at]
    return fields


def parse(text):
    lines = text.replace("\r\n", "\n").split("\n")
    for i, line in enumerate(lines):
        if line.startswith("PROBE ") and i + 1 < len(lines) and lines[i + 1] == "PROBE-END":
            return _split(line[len("PROBE "):])
    return None


def mismatches(fields, expected):
    """A fault for every expected field the report lacks or gives otherwise."""
    return [f"{key}={fields.get(key)!r}, expected {value!r}" for key, value in expected.items()
            if fields.get(key) != value]


def expected_report(text, expected, where=""):
    """Faults of the first complete report in text against expected fields."""
    fields = parse(text)
    if fields is None:
        return ["no complete PROBE line" + where]
    return mismatches(fields, expected)


def passed(fields):
    """A fault unless the probe kernel found its entry sound."""
    if fields.get("result") == "pass":
        return []
    return [f"probe result {fields.get('result')}, failed={fields.get('failed')}"]


def chosen_number(fields, name):
    """A /chosen property of 32-bit cells as one number, or None if absent."""
    cells = fields.get("chosen." + name)
    if cells is None:
        return None
    value = 0
    for cell in cells.split(","):
        value = (value << 32) | int(cell, 16)
    return value


def tables_faults(fields, present=(), absent=()):
    """UEFI configuration tables (by GUID) the report must and must not list."""
    tables = fields.get("efi.tables", "")
    return ([f"configuration table {guid} missing" for guid in present if guid not in tables] +
            [f"configuration table {guid} present" for guid in absent if guid in tables])
