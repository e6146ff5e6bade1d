// The fake firmware's memory: page and pool allocators over a real arena
// (physical address == pointer) and the memory map that describes it.

#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "fake_state.h"

namespace {

// The arena sits where a board's RAM might (QEMU virt), when that address is
// free in the test process; otherwise wherever it fits, aligned like RAM.
constexpr uintptr_t arena_hint = 0x40000000u;
// 128 MiB, or 0x8000000. It must be a power of two for the rounding mask in map_arena.
constexpr uintptr_t arena_alignment = 128u << 20;

constexpr uint64_t page_size = EFI_PAGE_SIZE;
// The smallest stride between map entries; fake_set_descriptor_size raises smaller requests to it.
constexpr uint32_t published_descriptor_size = sizeof(EFI_MEMORY_DESCRIPTOR);
// A nonzero pattern for the bytes behind each descriptor, so a caller that steps by the wrong size
// reads obvious rubbish.
constexpr uint8_t descriptor_padding_fill = 0xee;
constexpr uint32_t first_oem_memory_type = 0x70000000u;

// Zero means not mapped yet. Once set it stays for the life of the process, so resets reuse the
// same addresses.
uintptr_t arena_base = 0;

uintptr_t map_arena() {
  if (arena_base != 0) return arena_base;
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
  // MAP_FIXED_NOREPLACE fails if the range is in use instead of replacing what is there. Kernels
  // that do not know the flag treat the address as a hint and may map elsewhere, so the result is
  // compared with the hint.
  void* at = mmap(reinterpret_cast<void*>(arena_hint), fake_max_ram_bytes, PROT_READ | PROT_WRITE,
                  flags | MAP_FIXED_NOREPLACE, -1, 0);
  if (at != MAP_FAILED && reinterpret_cast<uintptr_t>(at) == arena_hint) {
    arena_base = arena_hint;
    return arena_base;
  }
  if (at != MAP_FAILED) munmap(at, fake_max_ram_bytes);
  // The extra 128 MiB leaves room to round the start up and still have fake_max_ram_bytes behind
  // it.
  size_t span = fake_max_ram_bytes + arena_alignment;
  at = mmap(nullptr, span, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (at == MAP_FAILED) {
    std::fprintf(stderr, "fake firmware: cannot map %u bytes of RAM\n", fake_max_ram_bytes);
    std::abort();
  }
  // Rounds up to the alignment: a mapping at 0x50001000 gives an arena base of 0x58000000. The
  // unused ends stay mapped.
  arena_base = (reinterpret_cast<uintptr_t>(at) + arena_alignment - 1) & ~(arena_alignment - 1);
  return arena_base;
}

uint64_t region_end(const fake_region& region) { return region.base + region.pages * page_size; }
// Measured in whole pages, not requested bytes: a 100-byte pool buffer ends 4096 bytes after its
// start.
uint64_t allocation_end(const fake_allocation& allocation) { return allocation.address + allocation.pages * page_size; }
EFI_MEMORY_DESCRIPTOR descriptor_of(const fake_region& region) {
  return {region.type, region.base, 0, region.pages, region.attribute};
}
// The end of the RAM in use, which may be well below the end of the mapped arena.
uint64_t ram_end() { return arena_base + fake_state.ram_bytes; }

// Brings the region list into the form the rest relies on: sorted by base, without empty entries,
// and with touching neighbours of equal type and attribute joined. The number of regions is also
// the number of map entries a caller sees.
void merge_regions() {
  std::vector<fake_region>& regions = fake_state.regions;
  std::sort(regions.begin(), regions.end(), [](const fake_region& a, const fake_region& b) { return a.base < b.base; });
  std::vector<fake_region> merged;
  for (const fake_region& region : regions) {
    if (region.pages == 0) continue;
    if (!merged.empty()) {
      fake_region& last = merged.back();
      if (region_end(last) == region.base && last.type == region.type && last.attribute == region.attribute) {
        last.pages += region.pages;
        continue;
      }
    }
    merged.push_back(region);
  }
  regions = merged;
}

// Gives [base, base + pages) the type, splitting whatever it overlaps.
void paint(EFI_PHYSICAL_ADDRESS base, uint64_t pages, EFI_MEMORY_TYPE type, uint64_t attribute) {
  uint64_t end = base + pages * page_size;
  std::vector<fake_region> kept;
  for (const fake_region& region : fake_state.regions) {
    uint64_t r_end = region_end(region);
    if (r_end <= base || region.base >= end) {
      kept.push_back(region);
      continue;
    }
    // Of a region covering pages 0 to 9, painting pages 3 to 5 keeps 0 to 2 here and 6 to 9 below.
    // A region wholly inside the range keeps nothing.
    if (region.base < base)
      kept.push_back({region.base, (base - region.base) / page_size, region.type, region.attribute});
    if (r_end > end) kept.push_back({end, (r_end - end) / page_size, region.type, region.attribute});
  }
  kept.push_back({base, pages, type, attribute});
  fake_state.regions = kept;
  merge_regions();
  // Each repaint invalidates keys handed out earlier, even if the merged list ends up the same.
  fake_state.map_key++;
}

// The range must fit inside one free region. Merging makes this work across spans freed
// separately, as long as their attributes match.
const fake_region* free_region_containing(uint64_t base, uint64_t end) {
  for (const fake_region& region : fake_state.regions)
    if (region.type == EfiConventionalMemory && region.base <= base && end <= region_end(region)) return &region;
  return nullptr;
}

// Highest free start for size bytes whose range ends at or below top.
bool find_top_down(uint64_t size, uint64_t top, uint64_t* start) {
  // Regions are sorted by base, so walking backwards meets the highest one first.
  for (auto it = fake_state.regions.rbegin(); it != fake_state.regions.rend(); ++it) {
    if (it->type != EfiConventionalMemory) continue;
    // Clamped to the arena because fake_map_region can add free regions outside it, which have no
    // memory behind them.
    uint64_t low = std::max<uint64_t>(it->base, arena_base);
    uint64_t high = std::min<uint64_t>({region_end(*it), ram_end(), top});
    // The first test guards the second: the values are unsigned, so high - low would wrap to a
    // huge number.
    if (high <= low || high - low < size) continue;
    *start = high - size;
    return true;
  }
  return false;
}

// Callers may not allocate memory as free, persistent or unaccepted. Numbers from EfiMaxMemoryType
// up to just below 0x70000000 are refused as well.
bool valid_request_type(EFI_MEMORY_TYPE type) {
  if (type == EfiConventionalMemory || type == EfiPersistentMemory || type == EfiUnacceptedMemoryType) return false;
  return type < EfiMaxMemoryType || type >= first_oem_memory_type;
}

// Picks the range and repaints it, but leaves the allocation record to the caller. *memory is
// written only on success.
EFI_STATUS take_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, uint64_t pages,
                      EFI_PHYSICAL_ADDRESS* memory) {
  uint64_t size = pages * page_size;
  uint64_t start = 0;
  switch (type) {
    case AllocateAnyPages:
      if (!find_top_down(size, ram_end(), &start)) return EFI_OUT_OF_RESOURCES;
      break;
    // A limit of 0x400fffff gives a top of 0x40100000, and so does 0x40100000, since a partly
    // allowed page is cut off. The all-ones limit is handled apart because adding 1 would wrap it
    // to 0.
    case AllocateMaxAddress: {
      // The range's highest byte may be *memory itself.
      uint64_t top = (*memory == ~0ull) ? ram_end() : ((*memory + 1) & ~(page_size - 1));
      if (!find_top_down(size, top, &start)) return EFI_OUT_OF_RESOURCES;
      break;
    }
    case AllocateAddress:
      start = *memory;
      if ((start & (page_size - 1)) != 0) return EFI_NOT_FOUND;
      if (start < arena_base || start + size > ram_end() || free_region_containing(start, start + size) == nullptr)
        return EFI_NOT_FOUND;
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  paint(start, pages, memory_type, EFI_MEMORY_WB);
  *memory = start;
  return EFI_SUCCESS;
}

}  // namespace

// Starts over with one free region and map key 1. The size is capped at the arena and rounded down
// to whole pages. Memory contents are not cleared, so page allocations may show bytes from earlier
// use.
void fake_memory_reset(uint32_t ram_bytes) {
  if (ram_bytes > fake_max_ram_bytes) ram_bytes = fake_max_ram_bytes;
  // Must come before the region list is built, which uses arena_base.
  map_arena();
  fake_state.ram_bytes = ram_bytes & ~static_cast<uint32_t>(page_size - 1);
  fake_state.regions = {{arena_base, fake_state.ram_bytes / page_size, EfiConventionalMemory, EFI_MEMORY_WB}};
  fake_state.allocations.clear();
  fake_state.map_key = 1;
  fake_state.descriptor_size = published_descriptor_size;
  fake_state.exited = false;
  fake_state.calls_after_exit = 0;
  fake_state.exit_called = false;
  fake_state.calls_after_exit_call = 0;
  fake_state.last_map_buffer = nullptr;
}

EFI_STATUS EFIAPI fake_AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                     EFI_PHYSICAL_ADDRESS* memory) {
  EFI_STATUS status;
  // Comes before the argument checks, so an injected status wins even over a bad request.
  if (fake_enter(fake_service::AllocatePages, &status)) return status;
  if (memory == nullptr || pages == 0 || !valid_request_type(memory_type)) return EFI_INVALID_PARAMETER;
  status = take_pages(type, memory_type, pages, memory);
  // Keyed by start address, which lets the lookups below find the record for an inner address.
  if (status == EFI_SUCCESS) fake_state.allocations[*memory] = {*memory, pages * page_size, pages, memory_type, false};
  return status;
}

EFI_STATUS EFIAPI fake_FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  EFI_STATUS status;
  if (fake_enter(fake_service::FreePages, &status)) return status;
  if ((memory & (page_size - 1)) != 0 || pages == 0) return EFI_INVALID_PARAMETER;
  uint64_t end = memory + pages * page_size;
  // Finds the first record that starts above memory. The one before it is the only allocation that
  // could contain the address, and if there is none before it, nothing does.
  auto it = fake_state.allocations.upper_bound(memory);
  if (it == fake_state.allocations.begin()) return EFI_NOT_FOUND;
  --it;
  // A copy, because the erase below destroys the record while its bounds and type are still
  // needed.
  fake_allocation found = it->second;
  uint64_t found_end = allocation_end(found);
  // The span must lie within a single page allocation; one that runs on into the next allocation
  // is refused.
  if (found.pool || end > found_end) return EFI_NOT_FOUND;
  fake_state.allocations.erase(it);
  // What is left of the allocation in front of and behind the freed span.
  if (found.address < memory) {
    uint64_t head_pages = (memory - found.address) / page_size;
    fake_state.allocations[found.address] = {found.address, head_pages * page_size, head_pages, found.type, false};
  }
  // Freeing pages 4 and 5 of a 10-page allocation leaves two records: pages 0 to 3 and pages 6 to
  // 9.
  if (end < found_end) {
    uint64_t tail_pages = (found_end - end) / page_size;
    fake_state.allocations[end] = {end, tail_pages * page_size, tail_pages, found.type, false};
  }
  paint(memory, pages, EfiConventionalMemory, EFI_MEMORY_WB);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fake_GetMemoryMap(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key, UINTN* descriptor_size,
                                    UINT32* descriptor_version) {
  EFI_STATUS status;
  if (fake_enter(fake_service::GetMemoryMap, &status)) return status;
  if (map_size == nullptr) return EFI_INVALID_PARAMETER;
  UINTN needed = fake_state.regions.size() * fake_state.descriptor_size;
  // Stride and version are written even when the buffer turns out too small, so a size query can
  // learn them. The key is written only along with a full map.
  if (descriptor_size != nullptr) *descriptor_size = fake_state.descriptor_size;
  if (descriptor_version != nullptr) *descriptor_version = EFI_MEMORY_DESCRIPTOR_VERSION;
  // Tested before the null check, so a null map with size 0 gets the needed size instead of
  // EFI_INVALID_PARAMETER.
  if (*map_size < needed) {
    *map_size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (map == nullptr) return EFI_INVALID_PARAMETER;
  uint8_t* out = reinterpret_cast<uint8_t*>(map);
  for (const fake_region& region : fake_state.regions) {
    // Fills the whole stride first; the descriptor then overwrites the front and leaves the
    // pattern behind it.
    memset(out, descriptor_padding_fill, fake_state.descriptor_size);
    const EFI_MEMORY_DESCRIPTOR descriptor = descriptor_of(region);
    memcpy(out, &descriptor, sizeof(descriptor));
    out += fake_state.descriptor_size;
  }
  *map_size = needed;
  if (map_key != nullptr) *map_key = fake_state.map_key;
  fake_state.last_map_buffer = map;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fake_AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
  EFI_STATUS status;
  if (fake_enter(fake_service::AllocatePool, &status)) return status;
  if (buffer == nullptr || !valid_request_type(type)) return EFI_INVALID_PARAMETER;
  // Pool memory comes in whole pages so that each buffer shows in the map with its own type. 5000
  // bytes take 2 pages, and 0 bytes still take 1.
  uint64_t pages = std::max<uint64_t>(1, EFI_SIZE_TO_PAGES(size));
  EFI_PHYSICAL_ADDRESS address = 0;
  status = take_pages(AllocateAnyPages, type, pages, &address);
  if (status != EFI_SUCCESS) return EFI_OUT_OF_RESOURCES;
  fake_state.allocations[address] = {address, size, pages, type, true};
  // Covers only the requested size; the rest of the last page keeps its old contents.
  memset(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), fake_pool_fill, size);
  *buffer = reinterpret_cast<VOID*>(static_cast<uintptr_t>(address));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fake_FreePool(VOID* buffer) {
  EFI_STATUS status;
  if (fake_enter(fake_service::FreePool, &status)) return status;
  // Looks for an exact start address, so pointers into a buffer find nothing. Page allocations are
  // turned away by the pool flag.
  auto it = fake_state.allocations.find(reinterpret_cast<uintptr_t>(buffer));
  if (buffer == nullptr || it == fake_state.allocations.end() || !it->second.pool) return EFI_INVALID_PARAMETER;
  fake_allocation found = it->second;
  fake_state.allocations.erase(it);
  paint(found.address, found.pages, EfiConventionalMemory, EFI_MEMORY_WB);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fake_ExitBootServices(EFI_HANDLE image, UINTN map_key) {
  EFI_STATUS status;
  if (fake_enter(fake_service::ExitBootServices, &status)) return status;
  // The key must equal the current one, so any allocation or free since the map was read makes the
  // exit fail and leaves boot services running.
  if (image != fake_state.image_handle || map_key != fake_state.map_key) return EFI_INVALID_PARAMETER;
  fake_state.exited = true;
  return EFI_SUCCESS;
}

EFI_PHYSICAL_ADDRESS fake_ram_base() { return map_arena(); }
uint64_t fake_ram_bytes() { return fake_state.ram_bytes; }

// Returns copies in ascending address order, which with top-down allocation usually puts the
// newest first.
std::vector<fake_allocation> fake_live_allocations() {
  std::vector<fake_allocation> live;
  for (const auto& entry : fake_state.allocations) live.push_back(entry.second);
  return live;
}

uint32_t fake_live_pool_count() {
  uint32_t count = 0;
  for (const auto& entry : fake_state.allocations) count += entry.second.pool ? 1 : 0;
  return count;
}

// Steps back from the first record above the address, as fake_FreePages does. The result points
// into the live state, so it must not be used after that allocation is freed.
const fake_allocation* fake_find_allocation(EFI_PHYSICAL_ADDRESS address) {
  auto it = fake_state.allocations.upper_bound(address);
  if (it == fake_state.allocations.begin()) return nullptr;
  --it;
  const fake_allocation& found = it->second;
  if (address >= allocation_end(found)) return nullptr;
  return &found;
}

// Reads the regions directly, so it is not counted as a service call, cannot be made to fail and
// ignores the descriptor stride.
std::vector<EFI_MEMORY_DESCRIPTOR> fake_memory_map() {
  std::vector<EFI_MEMORY_DESCRIPTOR> map;
  for (const fake_region& region : fake_state.regions) map.push_back(descriptor_of(region));
  return map;
}

UINTN fake_map_key() { return fake_state.map_key; }

void fake_set_descriptor_size(uint32_t bytes) {
  fake_state.descriptor_size = std::max(bytes, published_descriptor_size);
  // Changes the key as well, since a map read with the old stride no longer has the current
  // layout.
  fake_state.map_key++;
}

// Adds or retypes a region without an allocation record. The range may lie outside the arena,
// where nothing is mapped for it.
void fake_map_region(EFI_PHYSICAL_ADDRESS base, uint64_t pages, EFI_MEMORY_TYPE type, uint64_t attribute) {
  paint(base, pages, type, attribute);
}

// Makes a key that was just read stale while the regions stay the same, to exercise a caller's
// retry of ExitBootServices.
void fake_change_map_key() { fake_state.map_key++; }

bool fake_boot_services_exited() { return fake_state.exited; }
uint32_t fake_calls_after_exit() { return fake_state.calls_after_exit; }
uint32_t fake_calls_after_exit_call() { return fake_state.calls_after_exit_call; }
// Null after a reset until GetMemoryMap first succeeds; size queries do not change it.
EFI_MEMORY_DESCRIPTOR* fake_last_map_buffer() { return fake_state.last_map_buffer; }
