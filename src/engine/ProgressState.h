// Progress state shared by a running conversion and whoever watches it.
//
// The job (worker thread) writes the numbers and the status; a watcher (the window's
// timer, the command line's progress line) reads them at any time without a lock of
// its own. Numbers and the stop flag are atomics; the status text is handed over whole
// under a mutex, so a reader never sees half of it.
#ifndef DUNMARROW_ENGINE_PROGRESSSTATE_H_
#define DUNMARROW_ENGINE_PROGRESSSTATE_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace dunmarrow {

class TProgressState {
 public:
  TProgressState() = default;
  TProgressState(const TProgressState&) = delete;
  TProgressState& operator=(const TProgressState&) = delete;

  std::string Status() const;
  void SetStatus(std::string_view status);

  std::int64_t Position() const { return FPosition.load(std::memory_order_relaxed); }
  void SetPosition(std::int64_t v) { FPosition.store(v, std::memory_order_relaxed); }
  std::int64_t Min() const { return FMin.load(std::memory_order_relaxed); }
  void SetMin(std::int64_t v) { FMin.store(v, std::memory_order_relaxed); }
  std::int64_t Max() const { return FMax.load(std::memory_order_relaxed); }
  void SetMax(std::int64_t v) { FMax.store(v, std::memory_order_relaxed); }
  std::int64_t Processed() const { return FProcessed.load(std::memory_order_relaxed); }
  void SetProcessed(std::int64_t v) { FProcessed.store(v, std::memory_order_relaxed); }
  // Rows written so far; more than Processed (the records) only when one record gives
  // several rows (an unwound array).
  std::int64_t Rows() const { return FRows.load(std::memory_order_relaxed); }
  void SetRows(std::int64_t v) { FRows.store(v, std::memory_order_relaxed); }

  // True while nothing runs and once a stop was requested. Safe from any thread and
  // from a signal handler (a lock-free atomic store).
  bool Terminated() const { return FTerminated.load(std::memory_order_relaxed); }
  void SetTerminated(bool v) { FTerminated.store(v, std::memory_order_relaxed); }
  const std::atomic<bool>& TerminatedFlag() const { return FTerminated; }

  // (Position - Min) * 100 / (Max - Min), truncated; 0 when Max <= Min.
  int PercentDone() const;

 private:
  mutable std::mutex FStatusMutex;
  std::string FStatus;  // guarded by FStatusMutex
  std::atomic<std::int64_t> FPosition{0};
  std::atomic<std::int64_t> FMin{0};
  std::atomic<std::int64_t> FMax{100};
  std::atomic<std::int64_t> FProcessed{0};
  std::atomic<std::int64_t> FRows{0};
  std::atomic<bool> FTerminated{true};
  static_assert(std::atomic<bool>::is_always_lock_free);
};

}  // namespace dunmarrow

#endif  // DUNMARROW_ENGINE_PROGRESSSTATE_H_
