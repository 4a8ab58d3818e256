/*
 * Checks percentages at the edges of their integer ranges, and that a status read while another
 * thread replaces it is never a mixture.
 */
#include "engine/ProgressState.h"

#include <gtest/gtest.h>

#include <climits>
#include <thread>

namespace dunmarrow {
namespace {

TEST(TProgressState, PercentDoneTruncatesAndNeverOverflows) {
  const struct {
    const char* name;
    std::int64_t min, max, position;
    // Not held to 0..100: position -50 in 0..100 gives -50.
    int percent;
  } cases[] = {
      {"a third truncates", 0, 3, 1, 33},
      {"offset range", 10, 20, 15, 50},
      {"empty range", 5, 5, 7, 0},
      {"reversed range", 9, 3, 5, 0},
      {"before the start", 0, 100, -50, -50},
      {"whole 64-bit range", LLONG_MIN, LLONG_MAX, LLONG_MAX, 100},
      {"far past the end is clamped", 0, 1, LLONG_MAX, INT_MAX},
      {"far before the start is clamped", 0, 1, LLONG_MIN, INT_MIN},
  };
  TProgressState state;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The state is reused, so a range can be briefly reversed: row two sets min 10 while max is
    // still 3.
    state.SetMin(c.min);
    state.SetMax(c.max);
    state.SetPosition(c.position);
    EXPECT_EQ(state.PercentDone(), c.percent);
  }
}

TEST(TProgressState, StatusIsHandedOverWhole) {
  TProgressState state;
  // Lengths and letters both differ, so a torn copy matches neither string.
  const std::string a(1000, 'a'), b(2000, 'b');
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) state.SetStatus(i % 2 ? a : b);
  });
  for (int i = 0; i < 20000; ++i) {
    const std::string seen = state.Status();
    // Empty is accepted because the first read may precede the first SetStatus.
    ASSERT_TRUE(seen.empty() || seen == a || seen == b);
  }
  writer.join();
}

}  // namespace
}  // namespace dunmarrow
