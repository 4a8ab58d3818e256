/*
 * Turns an allowed-character pattern into a table of 65536 reject flags, then tests text against
 * it one UTF-16 unit at a time. Filtering in place first repairs malformed UTF-8, then scans for a
 * rejected unit, and builds a new string only when the scan finds one. The table is filled in the
 * constructor and only read afterwards.
 */
#include "textio/CharFilter.h"

#include "textio/Utf8.h"

namespace dunmarrow {
namespace {

bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

TCharFilter::TCharFilter(std::string_view allowedChars) {
  if (allowedChars.empty()) return;
  TAllowedCharSet allowed;
  std::string fault;
  ReadAllowedChars(allowedChars, &allowed, fault);
  // The set lists what may stay, so each flag is its inverse.
  for (std::size_t c = 0; c < allowed.size(); ++c) FReject[c] = allowed[c] ? 0 : 1;
}

// Two surviving halves that meet form one character again.
std::int64_t TCharFilter::FilterInto(std::string_view line, std::string& out) const {
  std::int64_t removed = 0;
  char32_t pendingHigh = 0;
  auto keep = [&](char32_t u) {
    if (pendingHigh != 0) {
      if (IsLowSurrogate(u)) {
        AppendCodePoint(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (u - 0xDC00));
        pendingHigh = 0;
        return;
      }
      AppendCodePoint(out, 0xFFFD);
      pendingHigh = 0;
    }
    if (IsHighSurrogate(u)) {
      pendingHigh = u;
    } else {
      AppendCodePoint(out, u);  // a lone low surrogate becomes U+FFFD
    }
  };
  std::size_t pos = 0;
  while (pos < line.size()) {
    const auto b = static_cast<unsigned char>(line[pos]);
    // ASCII takes this short path only while no high half is waiting; otherwise keep() must first
    // write U+FFFD for that half, or the order would change.
    if (b < 0x80 && pendingHigh == 0) {
      if (Rejects(b)) {
        ++removed;
      } else {
        out.push_back(static_cast<char>(b));
      }
      ++pos;
      continue;
    }
    const char32_t cp = DecodeUtf8At(line, pos);
    if (cp < 0x10000) {
      if (Rejects(cp)) {
        ++removed;
      } else {
        keep(cp);
      }
    } else {
      // U+1F600 minus 0x10000 is 0xF600, which gives the halves 0xD83D and 0xDE00; keep() joins
      // them again if both stay.
      const char32_t hi = 0xD800 + ((cp - 0x10000) >> 10);
      const char32_t lo = 0xDC00 + ((cp - 0x10000) & 0x3FF);
      if (Rejects(hi))
        ++removed;
      else
        keep(hi);
      if (Rejects(lo))
        ++removed;
      else
        keep(lo);
    }
  }
  if (pendingHigh != 0) AppendCodePoint(out, 0xFFFD);
  return removed;
}

bool TCharFilter::AnyRejected(std::string_view line) const {
  std::size_t pos = 0;
  while (pos < line.size()) {
    const auto b = static_cast<unsigned char>(line[pos]);
    if (b < 0x80) {
      if (Rejects(b)) return true;
      ++pos;
      continue;
    }
    const char32_t cp = DecodeUtf8At(line, pos);
    if (cp < 0x10000) {
      if (Rejects(cp)) return true;
    } else if (Rejects(0xD800 + ((cp - 0x10000) >> 10)) || Rejects(0xDC00 + ((cp - 0x10000) & 0x3FF))) {
      return true;
    }
  }
  return false;
}

std::int64_t TCharFilter::RemoveRejectedChars(std::string& line) const {
  std::string repaired;
  if (!IsValidUtf8(line)) {
    AppendRepairedUtf8(repaired, line);
    line.swap(repaired);
  }
  // A count of 0 can still come with a changed line, because the repair above has already been
  // swapped in.
  if (!AnyRejected(line)) return 0;
  std::string out;
  out.reserve(line.size());
  const std::int64_t removed = FilterInto(line, out);
  line.swap(out);
  return removed;
}

}  // namespace dunmarrow
