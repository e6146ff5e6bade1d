// Host runner of the bad-input table, built with ASan and UBSan.
#include <stdio.h>

#include "xz_bad_input_cases.h"

int main() {
  // Line by line: a sanitizer's abort in a case keeps the lines of the cases before it.
  setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  int passed = 0, failed = 0;
  for (size_t i = 0; i < xz_test::kBadInputCaseCount; ++i) {
    const auto& c = xz_test::kBadInputCases[i];
    const std::string why = c.check();
    if (why.empty()) {
      ++passed;
      printf("ok   %s\n", c.name);
    } else {
      ++failed;
      printf("FAIL %s: %s\n", c.name, why.c_str());
    }
  }
  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
