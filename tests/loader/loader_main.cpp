// The loader's checks and copies: everything between reading the
// parameter block and the jump, with one line saying what it did.
#include "loader.h"

#pragma GCC visibility push(hidden)

namespace {
// Turns the parameter block into a launch plan and puts the image, and on request a device tree,
// where the plan expects them. loader_main first copies the block, then checks mode and overlaps,
// installs the exception vectors, copies the tree, copies the image and prints one line. A failed
// check goes to fail, which reports through semihosting and does not return, so reaching a copy
// means the checks before it held. The plan and the message text live in static storage, inside
// the loader's own range that the destinations are checked against.
constexpr uint32_t fdt_magic_be = 0xd00dfeed;
constexpr uint32_t semihost_write0 = 0x04;
constexpr uint32_t semihost_exit_extended = 0x20;
constexpr uint32_t semihost_application_exit = 0x20026;

launch_plan plan;
// One buffer shared by the normal line and the error line; starting a new text_buffer at 0
// overwrites what was there. The normal line needs at most 103 characters, so it is not cut.
char message[256];

uint32_t be32(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

struct text_buffer {
  uint32_t used;
};

// Appends at out.used and cuts off what does not fit. One byte stays reserved, so the text is
// NUL-terminated after each call, as the semihosting write needs.
void put(text_buffer& out, const char* text) {
  while (*text && out.used + 1 < sizeof message) message[out.used++] = *text++;
  message[out.used] = 0;
}

// Prints without leading zeros but with at least one digit: for 0x10000 the shift drops from 28 to
// 16 and five digits follow; for 0 it stops at shift 0 and gives "0x0". The array holds the
// prefix, eight digits and the NUL.
void put_hex(text_buffer& out, uint32_t value) {
  static constexpr char digits[] = "0123456789abcdef";
  char text[11] = "0x";
  int at = 2;
  int shift = 28;
  while (shift > 0 && ((value >> shift) & 0xf) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) text[at++] = digits[(value >> shift) & 0xf];
  text[at] = 0;
  put(out, text);
}

[[noreturn]] void fail(uint32_t status, const char* why) {
  text_buffer out{0};
  put(out, "LOADER error: ");
  put(out, why);
  put(out, "\n");
  loader_semihost(semihost_write0, reinterpret_cast<uintptr_t>(message));
  // The extended exit takes the address of two words, the reason and the status; the status is one
  // of the exit_* values.
  uint32_t block[2] = {semihost_application_exit, status};
  loader_semihost(semihost_exit_extended, reinterpret_cast<uintptr_t>(block));
  // Keeps the noreturn promise should the exit call come back.
  for (;;) {}
}

// Whether [a, a + a_size) and [b, b + b_size) share a byte (64-bit ends).
bool overlaps(uint32_t a, uint32_t a_size, uint32_t b, uint32_t b_size) {
  // With 32-bit sums, a range at 0xfffff000 of 0x2000 bytes would end at 0x1000 and miss an
  // overlap at 0xfffff800. An empty range overlaps nothing.
  uint64_t a_end = uint64_t{a} + a_size, b_end = uint64_t{b} + b_size;
  return a_size && b_size && a < b_end && b < a_end;
}

const char* mode_name(uint32_t mode) {
  // A chain of tests, not a table: a table of names would hold addresses.
  if (mode == mode_usr) return "usr";
  if (mode == mode_fiq) return "fiq";
  if (mode == mode_irq) return "irq";
  if (mode == mode_svc) return "svc";
  if (mode == mode_abt) return "abt";
  if (mode == mode_hyp) return "hyp";
  if (mode == mode_und) return "und";
  if (mode == mode_sys) return "sys";
  return nullptr;
}
}  // namespace

extern "C" const launch_plan* loader_main(const loader_entry* entry) {
  const loader_params* block = reinterpret_cast<const loader_params*>(entry->params);
  if (block->magic != loader_magic) fail(exit_bad_params, "no parameter block at RAM base + 0x1000");
  const loader_params params = *block;  // the copies may overwrite the block
  const uint32_t self = entry->base, self_size = entry->end - entry->base;
  const uint32_t current_mode = entry->cpsr & mode_mask;

  if (!mode_name(params.mode)) fail(exit_bad_mode, "mode must be one of 0x10-0x13, 0x17, 0x1a, 0x1b or 0x1f");
  // HYP mode cannot be entered from the other modes by a plain mode change, so the loader must
  // already be running in it.
  if (params.mode == mode_hyp && current_mode != mode_hyp)
    fail(exit_no_hyp, "HYP entry asked for, but QEMU did not start the loader in HYP mode");

  plan.entry = params.image_dest;
  plan.r0 = params.r0;
  // The flag wins over the word in the block; the same holds for r2 below, which a tree copy then
  // overrides again.
  plan.r1 = (params.flags & flag_r1_from_qemu) ? entry->qemu_r1 : params.r1;
  plan.r2 = (params.flags & flag_r2_from_qemu) ? entry->qemu_r2 : params.r2;
  plan.mode = params.mode;

  // Covers code, BSS and stacks up to entry->end, because the loader still has to run after the
  // copy.
  if (overlaps(params.image_dest, params.image_size, self, self_size))
    fail(exit_overlap, "the image destination overlaps the loader");

  // Vectors are needed only for what the image may raise in user mode; in
  // HYP the image takes its own exceptions.  They go in before the copies:
  // an image copied to address 0 on a core without VBAR must overwrite the
  // low vectors, not be overwritten by them.
  uint32_t vectors = vectors_not_installed;
  if (params.mode != mode_hyp) {
    vectors = loader_install_vectors();
    if (vectors == vectors_missing) fail(exit_no_vectors, "no writable exception vectors");
    // Only user mode still depends on the loader's vectors after the jump; for the other modes the
    // image may cover them. An image at 0x20 overlaps [0, 0x40) and is refused here.
    if (vectors == vectors_low && params.mode == mode_usr &&
        overlaps(params.image_dest, params.image_size, 0, low_vectors_size))
      fail(exit_overlap, "a user-mode entry needs the low vectors that the copy would cover");
  }

  if (params.flags & flag_copy_tree) {
    const uint8_t* tree = reinterpret_cast<const uint8_t*>(params.tree_source);
    uint32_t size = params.tree_size;
    // Size 0 means the header decides: the magic is checked before the big-endian word at offset 4
    // is believed.
    if (size == 0) {
      if (be32(tree) != fdt_magic_be) fail(exit_bad_tree, "the tree to copy has no device-tree magic");
      size = be32(tree + 4);
    }
    if (overlaps(params.tree_dest, size, self, self_size) ||
        overlaps(params.tree_dest, size, params.image_dest, params.image_size))
      fail(exit_overlap, "the tree destination overlaps the loader or the image");
    if (overlaps(params.tree_source, size, params.image_dest, params.image_size) &&
        params.tree_source != params.tree_dest)
      fail(exit_overlap, "the image copy would overwrite the tree before it is copied");
    if (vectors == vectors_low && params.mode == mode_usr && overlaps(params.tree_dest, size, 0, low_vectors_size))
      fail(exit_overlap, "a user-mode entry needs the low vectors that the tree copy would cover");
    // Source and destination may overlap, since memmove picks its direction. Both the magic and
    // the size were read beforehand, as this may overwrite the source header.
    memmove(reinterpret_cast<void*>(params.tree_dest), tree, size);
    plan.r2 = params.tree_dest;
  }
  memmove(reinterpret_cast<void*>(params.image_dest), reinterpret_cast<const void*>(params.image_source),
          params.image_size);

  if (!(params.flags & flag_quiet)) {
    text_buffer out{0};
    put(out, "LOADER image=");
    put_hex(out, params.image_source);
    put(out, "+");
    put_hex(out, params.image_size);
    put(out, " entry=");
    put_hex(out, plan.entry);
    put(out, " mode=");
    // The mode was checked at the top, so the name is not null here; put would dereference it.
    put(out, mode_name(plan.mode));
    put(out, " r0=");
    put_hex(out, plan.r0);
    put(out, " r1=");
    put_hex(out, plan.r1);
    put(out, " r2=");
    put_hex(out, plan.r2);
    put(out, "\n");
    loader_semihost(semihost_write0, reinterpret_cast<uintptr_t>(message));
  }
  // The plan is static, so the pointer stays valid after this function's stack frame is gone.
  return &plan;
}

// Freestanding memory routines; loops the optimiser must not turn back into
// calls to themselves.
extern "C" __attribute__((optimize("no-tree-loop-distribute-patterns"))) void* memmove(void* dest, const void* src,
                                                                                       size_t count) {
  uint8_t* d = static_cast<uint8_t*>(dest);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  if (d == s || count == 0) return dest;
  // Copying must not overwrite source bytes still to be read: upwards when the destination is
  // lower, downwards when it is higher. Moving "abc" up by one place in ascending order would
  // smear 'a' over the rest.
  if (d < s) {
    for (size_t i = 0; i < count; ++i) d[i] = s[i];
  } else {
    // Counts from count down to 1 and indexes with i - 1, because an unsigned i could not end the
    // loop by going below 0.
    for (size_t i = count; i > 0; --i) d[i - 1] = s[i - 1];
  }
  return dest;
}

extern "C" void* memcpy(void* dest, const void* src, size_t count) { return memmove(dest, src, count); }

extern "C" __attribute__((optimize("no-tree-loop-distribute-patterns"))) void* memset(void* dest, int value,
                                                                                      size_t count) {
  uint8_t* d = static_cast<uint8_t*>(dest);
  for (size_t i = 0; i < count; ++i) d[i] = static_cast<uint8_t>(value);
  return dest;
}

#pragma GCC visibility pop
