#include "engine/ProgressState.h"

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
  // Position and range both fit in 63 bits; divide first to keep the product in range.
  const long double pct = static_cast<long double>(pos - lo) * 100.0L / static_cast<long double>(hi - lo);
  return static_cast<int>(pct);
}

}  // namespace dunmarrow
