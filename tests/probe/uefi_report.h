// What the probe reports of a UEFI hand-over: the configuration tables of
// the system table that /chosen names, and the memory map it names.
#pragma once

#include "tree_report.h"

#pragma GCC visibility push(hidden)

// Prints the "efi.*" and "mmap.*" keys when /chosen holds the UEFI
// properties; prints nothing otherwise.  Every read is guarded and bounded.
void put_uefi(report_line& line, const tree_info& info);

#pragma GCC visibility pop
