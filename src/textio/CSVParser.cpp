#include "textio/CSVParser.h"

#include <algorithm>
#include <cstring>

#include "textio/StrUtils.h"

namespace dunmarrow {

TCSVParser::TCSVParser(int maxColumns)
    : FMaxColumns(std::max(1, maxColumns)), FColumns(static_cast<std::size_t>(FMaxColumns)) {}

void TCSVParser::Clear(bool resetDelimiter) {
  FColumnCount = 0;
  FDataString.clear();  // keeps the capacity for the next line
  if (resetDelimiter) FDelimiter = '\0';
}

bool TCSVParser::IsCandidate(char c) const { return CharPos(c, FDelimiters) > 0; }

// Reads and writes the same buffer: `r` is the read index, `w` the number of bytes of
// column text (and NULs) written so far, `p` the index where the current column began.
// Every column consumes at least as many bytes as it writes (a delimiter for its NUL, two
// quotes for each reduced pair), so w never passes r and no unread byte is overwritten.
int TCSVParser::ParseLine(std::string_view s, bool updateDelimiter) {
  FColumnCount = 0;
  const bool trim = FTrimColumns;
  const char q = FQuoteChar;
  char d = FDelimiter;

  const std::size_t n = s.size();
  if (FDataString.size() <= n) FDataString.resize(n + 1);
  char* buf = FDataString.data();
  if (n > 0) std::memcpy(buf, s.data(), n);
  buf[n] = '\0';  // scanning stops at the first NUL, this one or one inside the line
  if (n == 0) return 0;

  auto detect = [&](char c) {
    if (d == '\0' && IsCandidate(c)) {
      d = c;
      if (updateDelimiter) FDelimiter = c;
    }
  };

  std::size_t r = 0;
  std::size_t w = 0;
  std::size_t p = 0;
  int k = 0;
  for (;;) {
    char c = buf[r];
    if (trim)
      while (c == ' ') c = buf[++r];

    if (c != '\0' && q != '\0' && c == q) {
      ++r;
      for (;;) {
        c = buf[r];
        if (c == '\0') return ParseMalformed(s);  // the quote is never closed
        if (c == q) {
          if (buf[r + 1] != q) break;  // the closing quote
          ++r;                         // a doubled quote stands for one
        }
        buf[w++] = c;
        ++r;
      }
      ++r;
      if (trim)
        while (buf[r] == ' ') ++r;
      c = buf[r];
      if (c != '\0') {
        detect(c);
        if (c != d) return ParseMalformed(s);  // text after the closing quote
        ++r;
      }
    } else if (c != '\0') {
      for (;;) {
        detect(c);
        if (d != '\0' && c == d) {
          ++r;
          break;
        }
        buf[w++] = c;
        c = buf[++r];
        if (c == '\0') break;
      }
      if (trim)
        while (w > p && buf[w - 1] == ' ') buf[--w] = '\0';
    }

    buf[w] = '\0';
    if (k < FMaxColumns) {
      FColumns[static_cast<std::size_t>(k)] = {static_cast<std::int32_t>(p + 1), static_cast<std::int32_t>(w - p)};
      ++FColumnCount;
    }
    ++k;
    p = ++w;
    if (c == '\0') return k;
  }
}

int TCSVParser::ParseMalformed(std::string_view s) {
  char* buf = FDataString.data();
  std::memcpy(buf, s.data(), s.size());
  buf[s.size()] = '\0';
  FColumns[0] = {1, static_cast<std::int32_t>(s.size())};
  FColumnCount = 1;
  return 1;
}

std::string_view TCSVParser::ColumnText(int index) const {
  if (index < 0 || index >= FColumnCount) return {};
  const TCSVColumn& column = FColumns[static_cast<std::size_t>(index)];
  return std::string_view(FDataString)
      .substr(static_cast<std::size_t>(column.Pos) - 1, static_cast<std::size_t>(column.Length));
}

std::string TCSVParser::GetColumnValue(int index) const { return std::string(ColumnText(index)); }

std::string TCSVParser::GetQuotedColumnValue(int index, char qChar, bool quoteEmpty) const {
  return QuoteStr(ColumnText(index), quoteEmpty, qChar, qChar);
}

std::string TCSVParser::GetQuotedColumnValue(int index) const {
  return GetQuotedColumnValue(index, FQuoteChar, FQuoteEmptyColumn);
}

}  // namespace dunmarrow
