#include "textio/AllowedChars.h"

#include <cstdint>

#include "textio/Utf8.h"

namespace dunmarrow {

bool ReadAllowedChars(std::string_view pattern, TAllowedCharSet* allowed, std::string& error) {
  error.clear();
  if (allowed != nullptr) allowed->fill(0);
  const std::u16string text = Utf8ToUtf16(pattern);
  std::size_t i = 0;
  // Reads one end of an item at i; false when a final lone backslash ends the pattern.
  auto readEnd = [&](char16_t& c) {
    c = text[i++];
    if (c != u'\\') return true;
    if (i >= text.size()) return false;
    c = text[i++];
    if (c == u'n')
      c = u'\n';
    else if (c == u'r')
      c = u'\r';
    else if (c == u't')
      c = u'\t';
    return true;
  };
  while (i < text.size()) {
    const std::size_t start = i;
    char16_t lo = 0, hi = 0;
    if (!readEnd(lo)) {
      error = "the backslash at its end escapes nothing";
      return false;
    }
    hi = lo;
    if (i + 1 < text.size() && text[i] == u'-') {
      ++i;
      if (!readEnd(hi)) {
        error = "the range \"" + Utf16ToUtf8(text.substr(start)) + "\" is cut off at its end";
        return false;
      }
    }
    if (hi < lo) {
      // Read on as the filter does, but say so: the range allows nothing.
      if (error.empty())
        error = "the range \"" + Utf16ToUtf8(text.substr(start, i - start)) + "\" is reversed and allows nothing";
      continue;
    }
    if (allowed != nullptr)
      for (std::uint32_t c = lo; c <= hi; ++c) (*allowed)[c] = 1;
  }
  return error.empty();
}

}  // namespace dunmarrow
