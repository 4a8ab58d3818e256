#include "textio/RecordSplitter.h"

#include <cstring>

namespace dunmarrow {

std::size_t TLineSplitter::Cut(std::string_view data, std::size_t known, bool atEnd) {
  const std::size_t n = data.size();
  if (atEnd) return n;
  // A CR as the last byte read may be the first half of a CR LF: it ends a line only
  // once the byte after it is known. An LF always ends one.
  const char* const s = data.data();
  const std::size_t from = known > 0 ? known - 1 : 0;
  const auto* lf = from < n ? static_cast<const char*>(::memrchr(s + from, '\n', n - from)) : nullptr;
  const std::size_t afterLf = lf != nullptr ? static_cast<std::size_t>(lf - s) + 1 : from;
  // A lone CR after the last LF ends a line too (a file with CR breaks has no LF).
  if (n > afterLf + 1) {
    if (const auto* cr = static_cast<const char*>(::memrchr(s + afterLf, '\r', n - 1 - afterLf)))
      return static_cast<std::size_t>(cr - s) + 1;
  }
  return lf != nullptr ? afterLf : 0;
}

bool TLineSplitter::Next(std::string_view& record) {
  const std::size_t n = FBlock.size();
  if (FPos >= n) return false;
  const char* const b = FBlock.data() + FPos;
  const std::size_t avail = n - FPos;
  // The next LF and the next CR, each found again only once passed.
  auto next = [&](std::size_t& at, char c) {
    if (at == kUnknown || at < FPos) {
      const auto* p = static_cast<const char*>(std::memchr(b, c, avail));
      at = p != nullptr ? static_cast<std::size_t>(p - FBlock.data()) : n;
    }
  };
  next(FNextLf, '\n');
  next(FNextCr, '\r');
  std::size_t len = FNextLf - FPos, skip = FNextLf < n ? 1 : 0;  // len == avail: no break left
  if (FNextCr < FNextLf) {
    len = FNextCr - FPos;
    skip = len + 1 < avail && b[len + 1] == '\n' ? 2 : 1;
  }
  record = std::string_view(b, len);
  FPos += len + skip;
  return true;
}

}  // namespace dunmarrow
