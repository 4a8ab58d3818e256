#include "engine/ProgressState.h"

#include <cstdint>

namespace dunmarrow {

std::string TProgressState::Status() const {
  std::lock_guard<std::mutex> lock(FStatusMutex);
  return FStatus;
}

void TProgressState::SetStatus(std::string_view status) {
  std::lock_guard<std::mutex> lock(FStatusMutex);
  FStatus.assign(status);
}

int TProgressState::PercentDone() const {
  const std::int64_t lo = Min();
  const std::int64_t hi = Max();
  if (hi <= lo) return 0;
  const std::int64_t pos = Position();
  // In 128 bits nothing overflows; a position far outside the range gives a percent
  // beyond what an int holds, so it is clamped rather than converted out of range.
  const __int128 pct = static_cast<__int128>(pos - static_cast<__int128>(lo)) * 100 / (static_cast<__int128>(hi) - lo);
  if (pct > INT32_MAX) return INT32_MAX;
  if (pct < INT32_MIN) return INT32_MIN;
  return static_cast<int>(pct);
}

}  // namespace dunmarrow
