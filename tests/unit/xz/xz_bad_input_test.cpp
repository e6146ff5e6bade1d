// Malformed input: each case of the shared table is one test.
#include <gtest/gtest.h>

#include "xz_bad_input_cases.h"

namespace {

class XzBadInput : public testing::TestWithParam<size_t> {};

TEST_P(XzBadInput, IsRefusedSafely) {
  const auto& c = xz_test::kBadInputCases[GetParam()];
  EXPECT_EQ(c.check(), "") << c.name;
}

INSTANTIATE_TEST_SUITE_P(Xz, XzBadInput, testing::Range(size_t(0), xz_test::kBadInputCaseCount),
                         [](const testing::TestParamInfo<size_t>& test) {
                           return std::string(xz_test::kBadInputCases[test.param].name);
                         });

}  // namespace
