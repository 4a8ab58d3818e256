/*
 * Maps a character to its simple lower-case form by binary search over a compact table of runs.
 * The table is checked for order at compile time, because the search relies on it.
 */
#include "containers/CaseTable.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace dunmarrow {
namespace {

// The characters First, First + Step, ... (Count of them) lower-case to themselves plus
// Delta.
struct TLowerCaseRun {
  std::uint32_t First;
  std::uint16_t Count;
  std::uint16_t Step;
  std::int32_t Delta;
};

constexpr TLowerCaseRun kLowerCaseRuns[] = {
#include "containers/CaseTable.inc"
};

constexpr bool RunsAreSorted() {
  for (std::size_t i = 1; i < std::size(kLowerCaseRuns); ++i) {
    const TLowerCaseRun& before = kLowerCaseRuns[i - 1];
    // Compares the last character of one run with the first of the next; equality would already be
    // an overlap.
    if (before.First + (before.Count - 1u) * before.Step >= kLowerCaseRuns[i].First) return false;
  }
  return true;
}
static_assert(RunsAreSorted(), "the runs must be sorted and must not overlap");

}  // namespace

char32_t SimpleLowerCase(char32_t c) {
  const auto* end = std::end(kLowerCaseRuns);
  const auto* after = std::upper_bound(std::begin(kLowerCaseRuns), end, c,
                                       [](char32_t value, const TLowerCaseRun& run) { return value < run.First; });
  if (after == std::begin(kLowerCaseRuns)) return c;
  const TLowerCaseRun& run = *(after - 1);
  const char32_t offset = c - run.First;
  // The candidate run may have gaps or end before c. With First 0x100, Step 2 and Count 3, 0x102
  // belongs, but 0x101 and 0x106 come back unchanged.
  if (offset % run.Step != 0 || offset / run.Step >= run.Count) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + run.Delta);
}

const char* CaseTableUnicodeVersion() { return DUNMARROW_CASE_TABLE_UNICODE_VERSION; }

}  // namespace dunmarrow
