// What the probe takes from the device tree it was handed.
#pragma once

#include "fdt_walk.h"
#include "probe.h"

using namespace tree_walk;

#pragma GCC visibility push(hidden)

constexpr uint32_t max_memory_nodes = 8;
constexpr uint32_t max_chosen_properties = 48;
constexpr uint32_t max_aliases = 32;
constexpr uint32_t max_uart_candidates = 8;
constexpr uint32_t max_path_length = 128;

struct memory_node {
  const uint8_t* reg;  // null when absent
  uint32_t reg_length;
  const uint8_t* usable;  // "kevra,usable-memory", null when absent
  uint32_t usable_length;
  uint32_t address_cells;  // of the parent node
  uint32_t size_cells;
};

struct property_ref {
  const char* name;
  uint32_t name_length;
  const uint8_t* value;
  uint32_t length;
};

struct uart_candidate {
  uint64_t base;
  char path[max_path_length];
};

struct tree_info {
  uint32_t root_address_cells;
  uint32_t root_size_cells;
  memory_node memory[max_memory_nodes];
  uint32_t memory_count;
  property_ref chosen[max_chosen_properties];
  uint32_t chosen_count;
  property_ref aliases[max_aliases];
  uint32_t alias_count;
  uart_candidate uarts[max_uart_candidates];
  uint32_t uart_count;
  bool chosen_found;
  bool overflow;  // more nodes or properties than the tables hold
  bool malformed;
};

// Walks the whole tree once; false when the structure block is malformed
// (what was gathered before the fault stays in `info`).
bool gather_tree(const fdt_blob& blob, tree_info& info);

// The /chosen property of that name, or null.
const property_ref* find_chosen(const tree_info& info, const char* name);

// The PL011 that /chosen "stdout-path" names (directly or through
// /aliases), or 0; `from_stdout_path` tells whether the path matched.
uint64_t uart_from_tree(const tree_info& info, bool* from_stdout_path);

// Prints "mem=..." and "usable=..." and every /chosen property.
void put_tree(report_line& line, const tree_info& info);

// Prints a property value: a string list as quoted text, whole cells as
// 0x-numbers joined by ',', anything else as "bytes:" and hex digits.
void put_property_value(report_line& line, const uint8_t* value, uint32_t length);

#pragma GCC visibility pop
