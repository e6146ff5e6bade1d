// Decoder side of the ARM branch conversion: BL targets stored absolute are
// turned back into PC-relative offsets.
#include "xz/decoder_internal.h"

namespace xz {

namespace {
constexpr uint8_t kBlAlwaysOpcode = 0xeb;  // top byte of "BL<always> imm24"
constexpr uint32_t kPipelineOffset = 8;    // ARM reads PC two instructions ahead
}  // namespace

void bcj_arm_decode(uint8_t *data, size_t size) {
  for (size_t i = 0; i + 4 <= size; i += 4) {
    if (data[i + 3] != kBlAlwaysOpcode) continue;
    uint32_t target = (uint32_t(data[i + 2]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i];
    target <<= 2;
    uint32_t offset = (target - (uint32_t(i) + kPipelineOffset)) >> 2;
    data[i] = uint8_t(offset);
    data[i + 1] = uint8_t(offset >> 8);
    data[i + 2] = uint8_t(offset >> 16);
  }
}

}  // namespace xz
