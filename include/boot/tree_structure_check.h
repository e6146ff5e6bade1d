// A bounded check of a device tree that comes from outside (the boot
// loader's r2, the firmware's table, a "dtb=" file), run before any libfdt
// call sees it.  libfdt trusts the structure block: a property length that
// wraps its offset arithmetic sends the tag walk back onto the same tag
// forever, and its header checks accept such a tree.  The check walks the
// whole structure block forwards, reads nothing outside the blob, and
// refuses every tree on which a later libfdt call could loop or read
// outside it.  It writes nothing and uses no writable globals: the raw
// start runs it before its pointers are fixed up.
#pragma once

#include <stdint.h>

enum tree_check_result : uint32_t {
  tree_sound,
  tree_refused,    // not a tree libfdt may be given
  tree_truncated,  // a sound header whose total size exceeds the bytes available
};

// For a tree whose extent only its own header tells.
inline constexpr uint32_t tree_size_unknown = 0xffffffff;

// available: the bytes readable at tree, or tree_size_unknown.  A tree off
// 4 bytes is refused.  The header
// is judged first, then its total size against available; the blocks are
// read only when the total size fits.
tree_check_result check_tree_structure(const void* tree, uint32_t available);
