// Virtual addresses of the runtime regions.

#include <gtest/gtest.h>

#include <vector>

#include "efi/exit.h"
#include "efi/settings.h"
#include "flow_support.h"

namespace {

// Feeds build_virtual_map hand-made descriptor maps and checks its two results: the VirtualStart
// written back into the map, and the packed copies of the runtime descriptors with their count.
// test_map lays out the bytes at a chosen stride, and at() and entry() read descriptors back from
// the map and the output. Expected addresses count up from B, the base in force after reset_stub,
// which also clears the identity and no-map settings.
constexpr uint64_t B = 0x20000000;
constexpr uint64_t MiB = 0x100000;

struct region {
  uint64_t physical;
  uint64_t pages;
  bool runtime;
};

// A descriptor map with the given stride, runtime attribute where asked.
struct test_map {
  // Must be at least the 40 bytes of a descriptor. With less, the constructor's copies would
  // overlap and the last one would run past the vector.
  uint32_t entry_size;
  std::vector<uint8_t> bytes;
  // Bytes behind each descriptor keep the 0xee filler, eight per entry at stride 48, so a copy of
  // only 40 bytes fails the memcmp below.
  test_map(uint32_t stride, const std::vector<region>& regions)
      : entry_size(stride), bytes(stride * regions.size(), 0xee) {
    for (size_t i = 0; i < regions.size(); i++) {
      // The odd VirtualStart tells an entry left alone from one that was given an address or
      // cleared.
      EFI_MEMORY_DESCRIPTOR d = {EfiRuntimeServicesData, regions[i].physical, 0x5a5a5a5a, regions[i].pages,
                                 EFI_MEMORY_WB | (regions[i].runtime ? EFI_MEMORY_RUNTIME : 0)};
      if (!regions[i].runtime) d.Type = EfiConventionalMemory;
      memcpy(&bytes[i * stride], &d, sizeof d);
    }
  }
  EFI_MEMORY_DESCRIPTOR* data() { return reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(bytes.data()); }
  uint32_t size() const { return bytes.size(); }
  EFI_MEMORY_DESCRIPTOR at(size_t i) const {
    EFI_MEMORY_DESCRIPTOR d;
    memcpy(&d, &bytes[i * entry_size], sizeof d);
    return d;
  }
};

// Here i counts packed copies, not entries of the source map.
EFI_MEMORY_DESCRIPTOR entry(const std::vector<uint8_t>& out, uint32_t stride, size_t i) {
  EFI_MEMORY_DESCRIPTOR d;
  memcpy(&d, &out[i * stride], sizeof d);
  return d;
}

class EfiVirtualMap : public ::testing::Test {
 protected:
  void SetUp() override { reset_stub(); }
};

TEST_F(EfiVirtualMap, PacksRuntimeRegionsInMapOrder) {
  const uint64_t P = 0x40000000;
  struct expect {
    region r;
    uint64_t virtual_start;
  };
  // Traced: the first region ends at B + 0x4000. The second rounds up to B + 2 MiB and ends at B +
  // 4 MiB. The fourth starts in that 64 KiB block at its own offset 0x3000 and ends at 0x4000, so
  // the fifth moves on to the next block, at 0x10000.
  const std::vector<expect> cases = {
      {{P + 0x1000, 3, true}, B + 0x1000},                      // the 16 KiB example
      {{P + 2 * MiB, 512, true}, B + 2 * MiB},                  // 2 MiB aligned, 2 MiB long
      {{P + 0x801234000, 1, false}, 0x5a5a5a5a},                // not runtime: untouched
      {{P + 6 * MiB + 0x3000, 1, true}, B + 4 * MiB + 0x3000},  // keeps its offset in 64 KiB
      {{P + 8 * MiB, 16, true}, B + 4 * MiB + 0x10000},         // 2 MiB aligned but small: 64 KiB
  };
  std::vector<region> regions;
  for (const auto& c : cases) regions.push_back(c.r);
  // The second stride adds eight bytes to each entry; the addresses must not depend on it.
  for (uint32_t stride : {40u, 48u}) {
    test_map map(stride, regions);
    std::vector<uint8_t> out(stride * 8, 0);
    // A start value other than 0 shows that the count is set and not added to.
    uint32_t count = 99;
    ASSERT_TRUE(build_virtual_map(map.data(), map.size(), stride, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(out.data()),
                                  &count, out.size()));
    ASSERT_EQ(count, 4u);
    size_t copied = 0;
    for (size_t i = 0; i < cases.size(); i++) {
      EXPECT_EQ(map.at(i).VirtualStart, cases[i].virtual_start) << i;
      if (!cases[i].r.runtime) continue;
      const EFI_MEMORY_DESCRIPTOR d = entry(out, stride, copied);
      EXPECT_EQ(d.PhysicalStart, cases[i].r.physical);
      EXPECT_EQ(d.VirtualStart, cases[i].virtual_start);
      // The whole stride is copied, the firmware's extra bytes included.
      EXPECT_EQ(memcmp(&out[copied * stride], &map.bytes[i * stride], stride), 0);
      // Advances for runtime entries only, so it lags one behind i after the third case.
      copied++;
    }
  }
}

TEST_F(EfiVirtualMap, IdentityAndNoVirtualMap) {
  const std::vector<region> regions = {{0x48001000, 3, true}, {0x48400000, 1, false}, {0x49000000, 600, true}};
  for (int novamap = 0; novamap < 2; novamap++) {
    // Clears both settings, so it has to come before they are set.
    reset_stub();
    identity_runtime_va = 1;
    opt_novamap = novamap;
    test_map map(40, regions);
    std::vector<uint8_t> out(40 * 4, 0);
    uint32_t count = 99;
    ASSERT_TRUE(build_virtual_map(map.data(), map.size(), 40, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(out.data()),
                                  &count, out.size()));
    // Without a virtual map nothing is copied out, yet the map itself still gets its identity
    // addresses.
    EXPECT_EQ(count, novamap ? 0u : 2u);
    EXPECT_EQ(map.at(0).VirtualStart, 0x48001000u);
    EXPECT_EQ(map.at(1).VirtualStart, 0x5a5a5a5au);
    EXPECT_EQ(map.at(2).VirtualStart, 0x49000000u);
    // Copy 1 is map entry 2, because entry 1 is not a runtime region.
    if (!novamap) { EXPECT_EQ(entry(out, 40, 1).VirtualStart, 0x49000000u); }
  }
}

TEST_F(EfiVirtualMap, EveryRunStartsAgainAtTheBase) {
  test_map map(40, {{0x48010000, 1, true}});
  std::vector<uint8_t> out(40 * 2, 0);
  uint32_t count = 0;
  // The second run starts with the VirtualStart and count left by the first. Getting B and 1 again
  // shows that neither carries over; the region is 64 KiB aligned, so its offset is 0.
  for (int run = 0; run < 2; run++) {
    ASSERT_TRUE(build_virtual_map(map.data(), map.size(), 40, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(out.data()),
                                  &count, out.size()));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(map.at(0).VirtualStart, B);
  }
}

TEST_F(EfiVirtualMap, StopsAtItsRoom) {
  // Room in bytes for two descriptors of 40 bytes: three of 40 need more,
  // and a firmware stride of 48 (the final map's, larger than the first
  // map's) lets only one whole descriptor in.
  struct {
    uint32_t stride;
    uint32_t copied;
  } cases[] = {{40, 2}, {48, 1}};
  for (const auto& c : cases) {
    test_map map(c.stride, {{0x48000000, 1, true}, {0x48100000, 1, true}, {0x48200000, 1, true}});
    // The vector holds 144 bytes but only 80 are offered, so a write past the room lands on the
    // 0x33 filler, where the loop finds it.
    std::vector<uint8_t> out(48 * 3, 0x33);
    const uint32_t room = 2 * 40;
    uint32_t count = 0;
    EXPECT_FALSE(build_virtual_map(map.data(), map.size(), c.stride,
                                   reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(out.data()), &count, room));
    // At stride 48 the first copy ends at byte 48 and a second would end at 96, beyond 80.
    EXPECT_EQ(count, c.copied) << c.stride;
    for (uint32_t i = c.copied * c.stride; i < out.size(); i++)
      ASSERT_EQ(out[i], 0x33) << "byte " << i << " written past the copies, stride " << c.stride;
    // Each one-page region takes its own 64 KiB block: B, B + 0x10000, B + 0x20000.
    EXPECT_EQ(map.at(2).VirtualStart, B + 0x20000);  // the map itself still gets its addresses
  }
}

}  // namespace
