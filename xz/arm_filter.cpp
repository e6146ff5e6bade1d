// Decoder side of the ARM branch conversion: BL targets stored absolute are
// turned back into PC-relative offsets.
#include "xz/decoder_internal.h"

namespace xz {

namespace {
constexpr uint8_t kBlAlwaysOpcode = 0xeb;  // top byte of "BL<always> imm24"
constexpr uint32_t kPipelineOffset = 8;    // ARM reads PC two instructions ahead
constexpr size_t kInstructionSize = 4;
}  // namespace

void bcj_arm_decode(uint8_t* data, size_t size) {
  // A pointer walk with its test at the bottom: the index form added,
  // compared and branched twice for every word, and most words are no branch.
  uint8_t* const end = data + (size & ~size_t(kInstructionSize - 1));
  if (data == end) return;
  uint8_t* p = data;
  do {
    if (p[3] == kBlAlwaysOpcode) {
      uint32_t target = (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
      target <<= 2;
      uint32_t offset = (target - (uint32_t(p - data) + kPipelineOffset)) >> 2;
      p[0] = uint8_t(offset);
      p[1] = uint8_t(offset >> 8);
      p[2] = uint8_t(offset >> 16);
    }
    p += kInstructionSize;
  } while (p != end);
}

}  // namespace xz
