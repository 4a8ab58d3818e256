#include "textio/LineChecker.h"

#include <algorithm>
#include <cstddef>

#include "textio/CharFilter.h"
#include "textio/TextBlock.h"
#include "textio/Utf8.h"

namespace dunmarrow {

bool TLineChecker::IsWellFormed(std::string_view s, bool& stopped) const {
  constexpr std::size_t kPiece = 4 << 20;
  if (s.size() <= kPiece || FStopFlag == nullptr) return IsValidUtf8(s);
  // A long line is checked in pieces with a look at the stop flag between them.
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (FStopFlag->load(std::memory_order_relaxed)) {
      stopped = true;
      return true;
    }
    const std::size_t length = std::min(kPiece, s.size() - pos);
    const std::size_t valid = ValidUtf8Prefix(s.substr(pos, length));
    if (valid == length) {
      pos += length;
    } else if (pos + length < s.size() && length - valid < 4) {
      pos += valid;  // a character cut by the end of the piece
    } else {
      return false;
    }
  }
  return true;
}

std::string_view TLineChecker::Check(std::string_view raw, bool& stopped) {
  std::string_view line = raw;
  FChanges = {};
  if (!IsWellFormed(line, stopped)) {
    FScratch.clear();
    FChanges.repaired = static_cast<std::int64_t>(AppendRepairedUtf8(FScratch, line));
    PadText(FScratch);
    line = FScratch;
  }
  if (stopped) return {};
  if (FFilter && FFilter->AnyRejected(line)) {
    FFilterScratch.clear();  // `line` is the raw bytes or FScratch, never this buffer
    FChanges.filtered = FFilter->FilterInto(line, FFilterScratch);
    PadText(FFilterScratch);
    line = FFilterScratch;
  }
  return line;
}

}  // namespace dunmarrow
