// Gathering and printing the parts of the device tree the tests compare:
// memory nodes, /chosen, and the PL011 to report on.
#include "tree_report.h"

namespace {
// Walks the flattened tree once and records memory nodes, PL011 candidates and the properties of
// /chosen and /aliases in a tree_info, which the lookup and printing functions then read. The walk
// keeps one frame per open depth and judges a node only when it closes, since its properties may
// come in any order. Recorded names and values point into the blob, which must stay in place and
// unchanged while the tree_info is used. The tables are fixed: what does not fit is dropped and
// sets the overflow flag.
constexpr uint32_t default_address_cells = 2;
constexpr uint32_t default_size_cells = 1;

// What is known so far of one open node. The child cell counts describe the "reg" of its children,
// never its own. The reg and usable pointers stay null until the property is met.
struct node_frame {
  uint32_t child_address_cells;
  uint32_t child_size_cells;
  uint32_t path_length;  // of this node's path in the walk's path buffer
  const uint8_t* reg;
  uint32_t reg_length;
  const uint8_t* usable;
  uint32_t usable_length;
  bool memory;
  bool pl011;
  bool chosen;
  bool aliases;
};

bool text_is(const uint8_t* value, uint32_t length, const char* wanted) {
  // A property value holding exactly `wanted` and its NUL.
  return length > 0 && value[length - 1] == 0 && fdt_name_is(reinterpret_cast<const char*>(value), length - 1, wanted);
}

// Repeated names are stored as they come; find_chosen and the alias lookup then take the first.
void add_property(property_ref* table, uint32_t capacity, uint32_t& count, bool& overflow, const fdt_item& item) {
  if (count >= capacity) {
    overflow = true;
    return;
  }
  table[count++] = {item.name, item.name_length, item.value, item.value_length};
}

// First address of a "reg" with `cells` address cells (1 or 2), or 0.
uint64_t first_address(const uint8_t* reg, uint32_t length, uint32_t cells) {
  // One cell needs 4 bytes and two need 8. A wider or missing address gives 0, which callers take
  // as no address.
  if (reg == nullptr || cells == 0 || cells > 2 || length < 4 * cells) return 0;
  return fdt_cells(reg, cells);
}

// Runs at the end of a node, when its properties have all been seen. Its "reg" is split by the
// parent's cell counts; the root has no parent and gets the defaults 2 and 1.
void close_node(tree_info& info, const node_frame& node, const node_frame* parent, const char* path, bool& overflow) {
  uint32_t address_cells = parent ? parent->child_address_cells : default_address_cells;
  uint32_t size_cells = parent ? parent->child_size_cells : default_size_cells;
  if (node.memory && (node.reg || node.usable)) {
    if (info.memory_count < max_memory_nodes)
      info.memory[info.memory_count++] = {node.reg,           node.reg_length, node.usable,
                                          node.usable_length, address_cells,   size_cells};
    else
      overflow = true;
  }
  if (node.pl011 && node.reg) {
    if (info.uart_count < max_uart_candidates) {
      uart_candidate& uart = info.uarts[info.uart_count++];
      // The candidate is kept even if its base comes out as 0; probe_main then falls back to the
      // machine number.
      uart.base = first_address(node.reg, node.reg_length, address_cells);
      uint32_t i = 0;
      // Leaves room for the NUL. Only a path that fills gather_tree's buffer is cut here, and that
      // one has already set overflow.
      for (; path[i] && i + 1 < max_path_length; ++i) uart.path[i] = path[i];
      uart.path[i] = 0;
    } else {
      overflow = true;
    }
  }
}

bool text_equals(const char* a, uint32_t a_length, const char* b, uint32_t b_length) {
  if (a_length != b_length) return false;
  for (uint32_t i = 0; i < a_length; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

uint32_t text_length(const char* text, uint32_t limit) {
  uint32_t n = 0;
  while (n < limit && text[n]) ++n;
  return n;
}

// The whole path must match, unit address included: "/pl011" does not find "/pl011@9000000".
const uart_candidate* uart_by_path(const tree_info& info, const char* path, uint32_t length) {
  for (uint32_t i = 0; i < info.uart_count; ++i) {
    const char* candidate = info.uarts[i].path;
    if (text_equals(candidate, text_length(candidate, max_path_length), path, length)) return &info.uarts[i];
  }
  return nullptr;
}

// Prints base+size pairs. The caller shares `first` across nodes, so the ranges of several nodes
// join into one comma-separated list.
void put_ranges(report_line& line, const memory_node& node, const uint8_t* value, uint32_t length, bool& first) {
  const uint32_t ac = node.address_cells, sc = node.size_cells;
  if (ac == 0 || ac > 2 || sc == 0 || sc > 2) {
    // Cell counts the ranges cannot be split by: show the raw cells.
    if (!first) put_char(line, ',');
    first = false;
    put_text(line, "cells:");
    put_property_value(line, value, length);
    return;
  }
  const uint32_t entry = 4 * (ac + sc);
  // With two address cells and one size cell an entry is 12 bytes, so 28 bytes give entries at 0
  // and 12 and the last 4 are ignored. Testing length >= entry first keeps the unsigned
  // subtraction from wrapping.
  for (uint32_t at = 0; length >= entry && at <= length - entry; at += entry) {
    if (!first) put_char(line, ',');
    first = false;
    put_hex(line, fdt_cells(value + at, ac));
    put_char(line, '+');
    put_hex(line, fdt_cells(value + at + 4 * ac, sc));
  }
}

// Property names go into keys: anything that could break the key=value
// syntax becomes '?'.
void put_property_name(report_line& line, const char* name, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    char c = name[i];
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ',' || c == '.' ||
                 c == '_' || c == '+' || c == '-' || c == '#' || c == '?' || c == '@';
    put_char(line, plain ? c : '?');
  }
}

// Accepts one or more non-empty printable strings, each with its NUL: "a\0b\0" passes, while a
// zero cell fails on its first byte and is shown as a number.
bool printable_string_list(const uint8_t* value, uint32_t length) {
  if (length == 0 || value[length - 1] != 0 || value[0] == 0) return false;
  for (uint32_t i = 0; i + 1 < length; ++i) {
    uint8_t c = value[i];
    if (c == 0) {
      if (value[i + 1] == 0) return false;  // an empty string inside: not text
      continue;
    }
    if (c < 0x20 || c >= 0x7f) return false;
  }
  return true;
}
}  // namespace

// The counts and flags in info are only ever raised here, so it must arrive zeroed, as
// probe_main's static one does. On false, whatever was gathered before the walk stopped stays in
// info.
bool gather_tree(const fdt_blob& blob, tree_info& info) {
  node_frame frames[fdt_depth_limit];
  char path[max_path_length + 1];
  fdt_cursor cursor{};
  fdt_item item{};
  info.root_address_cells = default_address_cells;
  info.root_size_cells = default_size_cells;
  while (fdt_next(blob, cursor, item)) {
    // Depth is the index, so fdt_next must keep it below fdt_depth_limit. A node's begin,
    // properties and end share one frame, and the parent's is just below it.
    node_frame& node = frames[item.depth];
    node_frame* parent = item.depth > 0 ? &frames[item.depth - 1] : nullptr;
    switch (item.kind) {
      case fdt_begin_node: {
        // The slot may still hold an earlier node of the same depth, whose reg or flags would
        // otherwise leak into this one. Cell counts restart at the defaults and are not inherited
        // from the parent.
        node = {};
        node.child_address_cells = default_address_cells;
        node.child_size_cells = default_size_cells;
        uint32_t at = parent ? parent->path_length : 0;
        if (parent == nullptr) {
          path[at++] = '/';
        } else {
          // The root's path is "/" with length 1, so no second slash is added below it: "/" gives
          // "/soc", and that gives "/soc/uart@1".
          if (at > 1 && at < max_path_length) path[at++] = '/';
          for (uint32_t i = 0; i < item.name_length && at < max_path_length; ++i) path[at++] = item.name[i];
          if (at >= max_path_length) info.overflow = true;  // deep paths only lose the match
        }
        path[at] = 0;
        node.path_length = at;
        // Only direct children of the root count; a deeper node named "chosen" is ignored.
        node.chosen = item.depth == 1 && fdt_name_is(item.name, item.name_length, "chosen");
        node.aliases = item.depth == 1 && fdt_name_is(item.name, item.name_length, "aliases");
        if (node.chosen) info.chosen_found = true;
        break;
      }
      case fdt_property:
        if (fdt_name_is(item.name, item.name_length, "#address-cells") && item.value_length >= 4)
          node.child_address_cells = fdt_be32(item.value);
        else if (fdt_name_is(item.name, item.name_length, "#size-cells") && item.value_length >= 4)
          node.child_size_cells = fdt_be32(item.value);
        else if (fdt_name_is(item.name, item.name_length, "device_type"))
          node.memory = text_is(item.value, item.value_length, "memory");
        else if (fdt_name_is(item.name, item.name_length, "reg"))
          node.reg = item.value, node.reg_length = item.value_length;
        else if (fdt_name_is(item.name, item.name_length, "kevra,usable-memory"))
          node.usable = item.value, node.usable_length = item.value_length;
        else if (fdt_name_is(item.name, item.name_length, "compatible"))
          node.pl011 = fdt_list_contains(item.value, item.value_length, "arm,pl011");
        if (node.chosen) add_property(info.chosen, max_chosen_properties, info.chosen_count, info.overflow, item);
        if (node.aliases) add_property(info.aliases, max_aliases, info.alias_count, info.overflow, item);
        // Copied after every root property, so both values are right in whichever order they
        // appear.
        if (item.depth == 0) {
          info.root_address_cells = node.child_address_cells;
          info.root_size_cells = node.child_size_cells;
        }
        break;
      case fdt_end_node:
        path[node.path_length] = 0;
        close_node(info, node, parent, path, info.overflow);
        // Cuts the path back to the parent, ready for the next sibling.
        if (parent) path[parent->path_length] = 0;
        break;
    }
  }
  info.malformed = cursor.failed || !cursor.done;
  return !info.malformed;
}

const property_ref* find_chosen(const tree_info& info, const char* name) {
  for (uint32_t i = 0; i < info.chosen_count; ++i)
    if (fdt_name_is(info.chosen[i].name, info.chosen[i].name_length, name)) return &info.chosen[i];
  return nullptr;
}

// Prefers the PL011 that stdout-path names and otherwise takes the first one recorded. Nodes are
// recorded as they close, so a child comes before its parent. Returns 0 when there is none.
uint64_t uart_from_tree(const tree_info& info, bool* from_stdout_path) {
  *from_stdout_path = false;
  const property_ref* stdout_path = find_chosen(info, "stdout-path");
  if (stdout_path && stdout_path->length > 0) {
    const char* path = reinterpret_cast<const char*>(stdout_path->value);
    // Options after a colon are left out: "serial0:115200n8" gives the 7 characters "serial0". The
    // property length bounds the scan, so a value without a NUL is not overrun.
    uint32_t length = 0;
    while (length < stdout_path->length && path[length] && path[length] != ':') ++length;
    // An alias that is not found leaves the bare name, which matches no candidate because recorded
    // paths start with '/'.
    if (length > 0 && path[0] != '/') {
      // An alias: its value in /aliases is the path.
      for (uint32_t i = 0; i < info.alias_count; ++i) {
        const property_ref& alias = info.aliases[i];
        if (text_equals(alias.name, alias.name_length, path, length) && alias.length > 0) {
          path = reinterpret_cast<const char*>(alias.value);
          length = text_length(path, alias.length);
          break;
        }
      }
    }
    if (const uart_candidate* uart = uart_by_path(info, path, length)) {
      *from_stdout_path = true;
      return uart->base;
    }
  }
  return info.uart_count > 0 ? info.uarts[0].base : 0;
}

// Picks the form by content: 00 00 00 01 prints as 0x1, the three bytes 01 02 03 as bytes:010203,
// and an empty value as nothing after the '='.
void put_property_value(report_line& line, const uint8_t* value, uint32_t length) {
  if (length == 0) return;
  // Text is tried before cells, so a cell holding 0x41424300 prints as "ABC".
  if (printable_string_list(value, length)) {
    // Strings of a list are joined by "\x00" inside one quoted value.
    put_quoted(line, value, length - 1);
    return;
  }
  if ((length & 3) == 0) {
    for (uint32_t at = 0; at < length; at += 4) {
      if (at) put_char(line, ',');
      put_hex(line, fdt_be32(value + at));
    }
    return;
  }
  put_text(line, "bytes:");
  for (uint32_t i = 0; i < length; ++i) put_hex_byte(line, value[i]);
}

void put_tree(report_line& line, const tree_info& info) {
  put_key_hex(line, "dtb.address-cells", info.root_address_cells);
  put_key_hex(line, "dtb.size-cells", info.root_size_cells);
  put_key(line, "memnodes");
  put_decimal(line, info.memory_count);
  bool first = true;
  put_key(line, "mem");
  for (uint32_t i = 0; i < info.memory_count; ++i)
    if (info.memory[i].reg) put_ranges(line, info.memory[i], info.memory[i].reg, info.memory[i].reg_length, first);
  // Still set when no memory node had a "reg" with a whole entry, so the key never stays without a
  // value.
  if (first) put_text(line, "none");
  first = true;
  for (uint32_t i = 0; i < info.memory_count; ++i) {
    if (!info.memory[i].usable) continue;
    // The key appears only if some node has the property; later nodes add to the same list.
    if (first) put_key(line, "usable");
    put_ranges(line, info.memory[i], info.memory[i].usable, info.memory[i].usable_length, first);
    if (first) {  // present but without a whole entry
      put_text(line, "empty");
      first = false;
    }
  }
  put_key(line, "chosen");
  put_text(line, info.chosen_found ? "yes" : "no");
  for (uint32_t i = 0; i < info.chosen_count; ++i) {
    const property_ref& property = info.chosen[i];
    // Built by hand instead of with put_key, because the name must pass through put_property_name.
    if (line.used != 0) put_char(line, ' ');
    put_text(line, "chosen.");
    put_property_name(line, property.name, property.name_length);
    put_char(line, '=');
    put_property_value(line, property.value, property.length);
  }
}
