// Table of malformed-input cases, shared by the ARM unit tests and the host
// sanitizer runner.  Each check returns an empty string when it passes.
#pragma once

#include <string>

namespace xz_test {

struct bad_input_case {
  const char* name;
  std::string (*check)();
};

extern const bad_input_case kBadInputCases[];
extern const size_t kBadInputCaseCount;

}  // namespace xz_test
