// The stack guard's value and its failure path.

#include <gtest/gtest.h>

#include "halt_capture.h"
#include "runtime/stack_guard.h"

namespace {

// A guard of zero would go unnoticed when zeros overwrite it. The masked byte is the lowest in
// memory on a little-endian target, and there a string copy ends.
TEST(BootRuntimeStackGuard, GuardIsNonZeroAndStopsStringCopies) {
  EXPECT_NE(runtime___stack_chk_guard, 0u);
  EXPECT_EQ(runtime___stack_chk_guard & 0xff, 0u) << "its first byte in memory is a NUL";
}

TEST(BootRuntimeStackGuard, FailureHaltsWithTheGuardMessage) {
  EXPECT_TRUE(halt_capture::ends_in_halt([] { runtime___stack_chk_fail(); }));
  EXPECT_EQ(halt_capture::console, halt_capture::halt_text("stack-protector: Kernel stack is corrupted\n"));
}

}  // namespace
