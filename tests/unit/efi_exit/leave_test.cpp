// Leaving boot services: the retry on a stale key, the failures and what
// they release.  Once ExitBootServices was called, whatever it answered,
// nothing but GetMemoryMap and ExitBootServices may follow.

#include <gtest/gtest.h>

#include <vector>

#include "efi/exit.h"
#include "efi/settings.h"
#include "fake_firmware.h"
#include "flow_support.h"

namespace {

// Runs leave_boot_services against the fake firmware and checks the status, the call counts and
// the blocks still allocated after success, retry and failure. view_locals holds the six values
// the view points at, and recording_callback notes the key and buffer it is handed in log_, which
// the fixture clears before each test. A hook on ExitBootServices changes the map key so that the
// key just read is refused and a second pass begins. Hooks and injected failures have to be in
// place before leave() runs.
struct view_locals {
  EFI_MEMORY_DESCRIPTOR* descriptors = nullptr;
  uint32_t total_size = 0, entry_size = 0, entry_version = 0, exit_key = 0, capacity = 0;
  // The view holds pointers into this object, so it has to outlive the call. Tests read
  // descriptors afterwards to find the final map.
  memory_map_view view() { return {&descriptors, &total_size, &entry_size, &entry_version, &exit_key, &capacity}; }
};

struct callback_log {
  uint32_t calls = 0;
  std::vector<uint32_t> keys;
  std::vector<EFI_MEMORY_DESCRIPTOR*> buffers;
  uint32_t live_allocations_changed = 0;
  // Indexed by the callback's call number, counted from 1. Slot 0 answers calls after the second
  // and stays EFI_SUCCESS, because a row with callback_fails 0 writes no slot.
  EFI_STATUS fail_on_call[3] = {EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS};
};
callback_log log_;

// Copies the key and the buffer address at the time of the call: the view only points at them, and
// the read for the retry replaces the key.
EFI_STATUS recording_callback(const memory_map_view& view, const exit_hook_context&) {
  log_.calls++;
  log_.keys.push_back(*view.exit_key);
  log_.buffers.push_back(*view.descriptors);
  return log_.fail_on_call[log_.calls <= 2 ? log_.calls : 0];
}

// Ignores the call number, unlike stale_key_once, so the key read for the retry goes stale too and
// the second exit call is refused.
void stale_key_always(uint32_t) { fake_change_map_key(); }

class EfiLeaveBootServices : public ::testing::Test {
 protected:
  void SetUp() override {
    // Also puts opt_disable_early_pci_dma back to 0, which a test below sets.
    reset_stub();
    log_ = callback_log{};
  }
  EFI_STATUS leave() {
    const exit_hook_context context = {nullptr, nullptr, 0, 0};
    return leave_boot_services(fake_image_handle(), locals.view(), context, recording_callback, &exit_called);
  }
  view_locals locals;
  // Starting from true makes the rows that expect false prove that false was written.
  bool exit_called = true;  // leave_boot_services sets it on every path
};

TEST_F(EfiLeaveBootServices, FirstKeyServes) {
  ASSERT_EQ(leave(), EFI_SUCCESS);
  EXPECT_TRUE(fake_boot_services_exited());
  EXPECT_TRUE(exit_called);
  EXPECT_EQ(log_.calls, 1u);
  EXPECT_EQ(fake_call_count(fake_service::ExitBootServices), 1u);
  const fake_allocation* map = fake_find_allocation(locals.descriptors);
  ASSERT_NE(map, nullptr);  // the final map stays for the kernel
  EXPECT_EQ(fake_live_allocations().size(), 1u);
}

TEST_F(EfiLeaveBootServices, StaleKeyIsReadAgainIntoTheSameBuffer) {
  // The key changes during the first exit call only. Read 1 gives a key that exit 1 refuses, read
  // 2 gives a new one that exit 2 accepts: two reads and two callbacks, but one AllocatePool, as
  // the second read has to fit the buffer already there.
  fake_set_hook(fake_service::ExitBootServices, stale_key_once);
  ASSERT_EQ(leave(), EFI_SUCCESS);
  EXPECT_TRUE(fake_boot_services_exited());
  ASSERT_EQ(log_.calls, 2u);
  EXPECT_EQ(log_.buffers[0], log_.buffers[1]);
  EXPECT_NE(log_.keys[0], log_.keys[1]);
  EXPECT_EQ(log_.keys[1], fake_map_key());
  EXPECT_EQ(fake_call_count(fake_service::AllocatePool), 1u);
  EXPECT_EQ(fake_call_count(fake_service::GetMemoryMap), 2u);
  EXPECT_EQ(fake_live_allocations().size(), 1u);
}

struct failure_case {
  const char* name;
  fake_service service;
  // Counted from 1. With 0 no service failure is injected, and the row gives fake_service::count
  // as a filler.
  uint32_t nth;
  // Both the status injected and the one leave() must return. StaleTwice injects nothing, so there
  // it is only the expected result.
  EFI_STATUS status;
  bool stale_twice;
  uint32_t callback_fails;  // callback call that fails, 0 for none
  uint32_t exit_calls;
  uint32_t callback_calls;
  bool map_stays;  // ExitBootServices was called: the final map is still allocated afterwards
};

class EfiLeaveFailures : public EfiLeaveBootServices, public ::testing::WithParamInterface<failure_case> {};

TEST_P(EfiLeaveFailures, ReturnTheStatusAndReleaseOnlyBeforeTheExit) {
  const failure_case c = GetParam();
  // A failure on the second pass needs a first exit call that is refused. RetryMapRead and
  // RetryExitStatus (nth 2) and RetryCallback (callback_fails 2) therefore get stale_key_once,
  // while the first four rows run without a hook and stop on the first pass.
  if (c.stale_twice)
    fake_set_hook(fake_service::ExitBootServices, stale_key_always);
  else if ((c.nth == 2 && c.service != fake_service::count) || c.callback_fails == 2)
    fake_set_hook(fake_service::ExitBootServices, stale_key_once);
  if (c.nth != 0) fake_fail_call(c.service, c.nth, c.status);
  if (c.callback_fails != 0) log_.fail_on_call[c.callback_fails] = c.status;

  EXPECT_EQ(leave(), c.status);
  EXPECT_FALSE(fake_boot_services_exited());
  EXPECT_EQ(fake_call_count(fake_service::ExitBootServices), c.exit_calls);
  EXPECT_EQ(log_.calls, c.callback_calls);
  // The permitted calls are not counted here: RetryMapRead reads the map after the exit call and
  // still expects 0.
  EXPECT_EQ(fake_calls_after_exit_call(), 0u);
  EXPECT_EQ(exit_called, c.map_stays);
  if (c.map_stays) {
    ASSERT_EQ(fake_live_allocations().size(), 1u);
    EXPECT_NE(fake_find_allocation(locals.descriptors), nullptr);
  } else {
    EXPECT_TRUE(fake_live_allocations().empty());
  }
}

// RetryCallback, traced: callback 1 succeeds, exit 1 is refused, the map is read again and
// callback 2 fails, giving exit_calls 1 and callback_calls 2. RetryMapRead stops one step earlier,
// so its callback_calls stays 1.
INSTANTIATE_TEST_SUITE_P(
    Rows, EfiLeaveFailures,
    ::testing::Values(
        failure_case{"MapRead", fake_service::GetMemoryMap, 1, EFI_DEVICE_ERROR, false, 0, 0, 0, false},
        failure_case{"MapPool", fake_service::AllocatePool, 1, EFI_OUT_OF_RESOURCES, false, 0, 0, 0, false},
        failure_case{"FirstCallback", fake_service::count, 0, EFI_LOAD_ERROR, false, 1, 0, 1, false},
        failure_case{"OtherExitStatus", fake_service::ExitBootServices, 1, EFI_DEVICE_ERROR, false, 0, 1, 1, true},
        failure_case{"RetryMapRead", fake_service::GetMemoryMap, 2, EFI_DEVICE_ERROR, false, 0, 1, 1, true},
        failure_case{"RetryCallback", fake_service::count, 0, EFI_LOAD_ERROR, false, 2, 1, 2, true},
        failure_case{"StaleTwice", fake_service::count, 0, EFI_INVALID_PARAMETER, true, 0, 2, 2, true},
        failure_case{"RetryExitStatus", fake_service::ExitBootServices, 2, EFI_DEVICE_ERROR, false, 0, 2, 2, true}),
    [](const ::testing::TestParamInfo<failure_case>& test) { return std::string(test.param.name); });

// Reports success with 80 bytes of map but a descriptor size of 0. A walk stepping by that size
// would never advance, so the caller has to check it even though the status is EFI_SUCCESS.
EFI_STATUS EFIAPI stale_map_without_stride(UINTN* size, EFI_MEMORY_DESCRIPTOR*, UINTN* key, UINTN* descriptor_size,
                                           UINT32*) {
  *size = 80;
  *key = 7;
  *descriptor_size = 0;
  return EFI_SUCCESS;
}
void retry_reads_a_map_without_stride(uint32_t call) {
  fake_change_map_key();
  // Swapped in during the first exit call, so the first read still gets an ordinary map and only
  // the retry sees this one.
  if (call == 1) fake_boot_services()->GetMemoryMap = stale_map_without_stride;
}

// The map read again for the retry is walked like the first one: a
// descriptor size shorter than a descriptor ends the exit there, after
// ExitBootServices, so the map is not released.
TEST_F(EfiLeaveBootServices, RetryMapWithoutStrideIsRefused) {
  fake_set_hook(fake_service::ExitBootServices, retry_reads_a_map_without_stride);
  EXPECT_EQ(leave(), EFI_LOAD_ERROR);
  // The second map is refused before the callback gets to see it.
  EXPECT_EQ(log_.calls, 1u);
  EXPECT_EQ(fake_call_count(fake_service::ExitBootServices), 1u);
  EXPECT_FALSE(fake_boot_services_exited());
  EXPECT_EQ(fake_calls_after_exit_call(), 0u);
  EXPECT_TRUE(exit_called);
  EXPECT_NE(fake_find_allocation(locals.descriptors), nullptr);
}

TEST_F(EfiLeaveBootServices, PciMastersStopOnlyWhenAsked) {
  // The pending PCI service does nothing; only the order of calls counts:
  // the map is read after it, whatever it changes.
  opt_disable_early_pci_dma = 1;
  ASSERT_EQ(leave(), EFI_SUCCESS);
  EXPECT_EQ(log_.keys[0], fake_map_key());
}

}  // namespace
