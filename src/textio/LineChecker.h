// TLineChecker makes the raw text of a line or record what a reader hands on: malformed
// UTF-8 repaired (each maximal ill-formed sequence becomes U+FFFD), then a character
// filter (textio/CharFilter.h) applied when it has one. TLineReader checks every line it
// returns with one; a caller that reads whole-record blocks (TLineReader::ReadBlock) and
// splits them on other threads gives each thread a checker of its own.
//
//   TLineChecker checker(&stopFlag);
//   checker.SetCharFilter(reader.CharFilter());
//   bool stopped = false;
//   const std::string_view text = checker.Check(record, stopped);
//   if (!stopped) count(checker.Changes().repaired, checker.Changes().filtered);
#ifndef DUNMARROW_TEXTIO_LINECHECKER_H_
#define DUNMARROW_TEXTIO_LINECHECKER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace dunmarrow {

class TCharFilter;

// What checking one line changed: ill-formed UTF-8 sequences written as U+FFFD, and
// UTF-16 code units the character filter removed.
struct TLineChanges {
  std::int64_t repaired = 0;
  std::int64_t filtered = 0;
  bool Any() const { return (repaired | filtered) != 0; }
};

// Makes a raw line what TLineReader::ReadLine returns: malformed UTF-8 repaired (each
// maximal ill-formed sequence becomes U+FFFD), then its character filter applied when it
// has one. One per thread.
class TLineChecker {
 public:
  // `stopFlag` (may be null) is looked at between the pieces of a long line's check.
  explicit TLineChecker(const std::atomic<bool>* stopFlag = nullptr) : FStopFlag(stopFlag) {}
  void SetStopFlag(const std::atomic<bool>* flag) { FStopFlag = flag; }
  // The filter applied from the next Check on; null (the default) removes nothing.
  void SetCharFilter(std::shared_ptr<const TCharFilter> filter) { FFilter = std::move(filter); }
  const std::shared_ptr<const TCharFilter>& CharFilter() const { return FFilter; }
  // `raw` itself when it needs nothing, else a view into this checker's buffers, valid
  // until the next call. `stopped` is set (and the view empty) when a stop was seen while
  // a long line was checked.
  std::string_view Check(std::string_view raw, bool& stopped);
  // What the last Check changed.
  const TLineChanges& Changes() const { return FChanges; }

 private:
  bool IsWellFormed(std::string_view s, bool& stopped) const;

  const std::atomic<bool>* FStopFlag = nullptr;
  std::shared_ptr<const TCharFilter> FFilter;
  TLineChanges FChanges;
  std::string FScratch;        // a line that had to be repaired
  std::string FFilterScratch;  // a line the filter changed
};

}  // namespace dunmarrow

#endif  // DUNMARROW_TEXTIO_LINECHECKER_H_
