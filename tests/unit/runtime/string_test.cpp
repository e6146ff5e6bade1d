// The image's string routines against the C library's results.

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "runtime/string.h"

namespace {

// Sign of a comparison result: only the sign is specified.
int sign(int value) { return (value > 0) - (value < 0); }

struct text_pair {
  const char* left;
  const char* right;
};

// Includes bytes above 0x7f, which compare as unsigned char.
const text_pair text_pairs[] = {
    {"", ""},
    {"a", ""},
    {"", "a"},
    {"abc", "abc"},
    {"abc", "abd"},
    {"abd", "abc"},
    {"abc", "abcd"},
    {"abcd", "abc"},
    {"\x80", "\x7f"},
    {"\x7f", "\x80"},
    {"\xff", "\x01"},
    {"memory", "memory"},
    {"memor", "memory"},
    {"memory@0", "memory"},
};

TEST(BootRuntimeString, CompareSignsMatchTheCLibrary) {
  for (const text_pair& p : text_pairs) {
    SCOPED_TRACE(std::string(p.left) + " / " + p.right);
    EXPECT_EQ(sign(runtime_strcmp(p.left, p.right)), sign(strcmp(p.left, p.right)));
    // Limit 0 compares nothing and must give equality. Limit 5 still ends before the final letter
    // of "memory", so "memor" and "memory" are equal at all these limits.
    for (size_t limit = 0; limit <= 5; ++limit) {
      EXPECT_EQ(sign(runtime_strncmp(p.left, p.right, limit)), sign(strncmp(p.left, p.right, limit)))
          << "limit " << limit;
    }
    // Going one past the shorter length takes in its NUL: for "abc" and "abcd", n = 4 compares the
    // NUL with 'd'. A larger n could read outside the shorter literal.
    const size_t both = strlen(p.left) < strlen(p.right) ? strlen(p.left) : strlen(p.right);
    for (size_t n = 0; n <= both + 1; ++n) {
      EXPECT_EQ(sign(runtime_memcmp(p.left, p.right, n)), sign(memcmp(p.left, p.right, n))) << "n " << n;
    }
  }
}

TEST(BootRuntimeString, StrncmpStopsAtTheFirstNul) {
  // Bytes after the terminator differ and must not count.
  const char left[] = {'a', 'b', '\0', 'x'};
  const char right[] = {'a', 'b', '\0', 'y'};
  EXPECT_EQ(runtime_strncmp(left, right, sizeof left), 0);
}

TEST(BootRuntimeString, Lengths) {
  const char* texts[] = {"", "a", "kevra", "0123456789abcdefghijklmnopqrstuvwxyz"};
  for (const char* t : texts) {
    EXPECT_EQ(runtime_strlen(t), strlen(t)) << t;
    // The limits fall below, at and above the lengths. SIZE_MAX would expose an end computed as
    // start plus limit, since that sum wraps.
    for (size_t limit : {size_t{0}, size_t{1}, size_t{5}, size_t{100}, SIZE_MAX}) {
      EXPECT_EQ(runtime_strnlen(t, limit), strnlen(t, limit)) << t << " limit " << limit;
    }
  }
}

TEST(BootRuntimeString, StrnlenReadsNoFurtherThanItsLimit) {
  // No NUL follows the three letters, so the limit alone has to end the scan.
  const char unterminated[3] = {'a', 'b', 'c'};
  EXPECT_EQ(runtime_strnlen(unterminated, sizeof unterminated), 3u);
}

TEST(BootRuntimeString, SearchesMatchTheCLibrary) {
  const char* haystacks[] = {"", "a", "banana", "/chosen/framebuffer", "aaab"};
  // Some needles need a restart after a partial match: "aab" in "aaab" fails at index 0 and
  // matches at index 1. The empty needle matches at the start of every haystack.
  const char* needles[] = {"", "a", "an", "ana", "nab", "b", "aab", "/", "framebuffer", "bananas"};
  for (const char* h : haystacks) {
    // These are pointer comparisons, so the same position is required and not just equal text;
    // "ana" in "banana" must be found at index 1, not 3.
    for (const char* n : needles) { EXPECT_EQ(runtime_strstr(h, n), strstr(h, n)) << h << " / " << n; }
    // 'a' + 256 must be cut to a character and find 'a'. Searching for 0 finds the terminator,
    // which is why the memchr size below includes it.
    for (int c : {int{'a'}, int{'n'}, int{'/'}, int{'z'}, 0, 'a' + 256}) {
      EXPECT_EQ(runtime_strrchr(h, c), strrchr(h, c)) << h << " / " << c;
      const size_t size = strlen(h) + 1;
      EXPECT_EQ(runtime_memchr(h, c, size), memchr(h, c, size)) << h << " / " << c;
    }
  }
  // The 'c' lies at index 2, the first byte outside the given size.
  EXPECT_EQ(runtime_memchr("abc", 'c', 2), nullptr);
}

// Fills, copies and overlapping moves at every offset and length of a small
// window, compared with the C library on a twin buffer.
TEST(BootRuntimeString, FillsCopiesAndMoves) {
  // The furthest write ends at 11 + 24 = 35, so at least 13 bytes behind it remain to show an
  // overrun.
  constexpr size_t size = 48;
  auto pattern = [] {
    std::vector<unsigned char> v(size);
    // Multiplying by an odd number keeps all 48 bytes different modulo 256, so any byte that lands
    // in the wrong place changes the comparison.
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<unsigned char>(i * 37 + 11);
    return v;
  };
  for (size_t dst = 0; dst < 12; ++dst) {
    for (size_t src = 0; src < 12; ++src) {
      for (size_t n = 0; n <= 24; ++n) {
        auto ours = pattern();
        auto ref = pattern();
        EXPECT_EQ(runtime_memmove(ours.data() + dst, ours.data() + src, n), ours.data() + dst);
        memmove(ref.data() + dst, ref.data() + src, n);
        ASSERT_EQ(ours, ref) << "memmove dst " << dst << " src " << src << " n " << n;

        if (dst + n <= src + 24 && src + n <= dst + 24) {
          // Source and destination are separate buffers here, because memcpy does not allow
          // overlap. The 0xee fill reveals writes outside the n target bytes.
          auto from = pattern();
          auto to_ours = std::vector<unsigned char>(size, 0xee);
          auto to_ref = to_ours;
          EXPECT_EQ(runtime_memcpy(to_ours.data() + dst, from.data() + src, n), to_ours.data() + dst);
          memcpy(to_ref.data() + dst, from.data() + src, n);
          ASSERT_EQ(to_ours, to_ref) << "memcpy dst " << dst << " src " << src << " n " << n;
        }
      }
    }
    for (size_t n = 0; n <= 24; ++n) {
      auto ours = pattern();
      auto ref = pattern();
      EXPECT_EQ(runtime_memset(ours.data() + dst, 0x1a5, n), ours.data() + dst);  // value cut to a byte
      memset(ref.data() + dst, 0x1a5, n);
      ASSERT_EQ(ours, ref) << "memset dst " << dst << " n " << n;
    }
  }
}

}  // namespace
