// choose_ram_base over arbitrary blobs: the first four bytes are the guess,
// the rest the tree.  The result is the guess or a 2 MiB-aligned start, and
// the tree is never written.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "boot/ram_base.h"

namespace {

constexpr size_t guess_bytes = 4;
constexpr size_t totalsize_at = 4;
constexpr size_t header_bytes = 40;
constexpr uint32_t two_mib_mask = 0x1fffff;

uint32_t load_be32(const uint8_t* b) {
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

void store_be32(uint8_t* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < guess_bytes) return 0;
  uint32_t guess;
  memcpy(&guess, data, guess_bytes);
  // The routine trusts the header's size, as it must with a loader's tree:
  // keep it inside the buffer so that out-of-bounds reads are ours to find.
  // A short blob is padded with zeros to a whole header first.
  std::vector<uint8_t> tree(data + guess_bytes, data + size);
  if (tree.size() < header_bytes) tree.resize(header_bytes, 0);
  if (load_be32(&tree[totalsize_at]) > tree.size()) {
    store_be32(&tree[totalsize_at], static_cast<uint32_t>(tree.size()));
  }
  const std::vector<uint8_t> before = tree;
  const uint32_t base = choose_ram_base(guess, tree.data());
  if (base != guess && (base & two_mib_mask) != 0) abort();
  if (tree != before) abort();
  return 0;
}
