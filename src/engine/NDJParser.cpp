#include "engine/NDJParser.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "containers/StringList.h"
#include "textio/StrUtils.h"
#include "textio/TextBlock.h"

namespace dunmarrow {
namespace {

constexpr std::string_view kColumn1 = "Column 1";
// Buffers grown past this for a long line are released when a shorter line comes.
constexpr std::size_t kKeepCapacity = 4 << 20;
constexpr TJSValueTypes kMemberValueTypes =
    JSTypes(TJSValueType::jvtString, TJSValueType::jvtNumber, TJSValueType::jvtBoolean, TJSValueType::jvtNull);

}  // namespace

TNDJParser::TNDJParser(int maxColumns) : FColumnLimit(maxColumns), FMaxColumns(maxColumns) { FPairs.reserve(64); }

void TNDJParser::Clear() {
  FPairs.clear();
  FDropped = 0;
  FWholeLine = false;
  FEmptyObject = false;
  FCutShort = false;
  FCutName.clear();
  FBrokenArray = false;
  FBrokenArrayName.clear();
  FUnwound = false;
  FUnescapeChanges = {};
  FDataString = {};
  FOwnedLine.clear();
  FArena.clear();
  FElementStarts.clear();
  FAllPairsTaken = false;
}

TNDJParser::TSpan TNDJParser::SpanOf(std::string_view text) {
  TSpan span;
  span.length = text.size();
  if (text.empty()) return span;
  const char* p = text.data();
  if (p >= FArena.data() && p <= FArena.data() + FArena.size() && !FArena.empty()) {
    span.inArena = true;
    span.offset = static_cast<std::size_t>(p - FArena.data());
  } else if (p >= FDataString.data() && p <= FDataString.data() + FDataString.size()) {
    span.offset = static_cast<std::size_t>(p - FDataString.data());
  } else {
    // Literal words ("true", "false") live in static storage: give them arena space.
    span.inArena = true;
    span.offset = FArena.size();
    FArena.append(text);
  }
  return span;
}

void TNDJParser::AddPair(std::string_view name, TSpan value, bool isString, bool isArray) {
  if (static_cast<int>(FPairs.size()) >= FMaxColumns) {  // dropped; the scan goes on
    ++FDropped;
    return;
  }
  TPair pair;
  if (FPrefix.empty()) {
    pair.name = SpanOf(name);
  } else {
    pair.name.inArena = true;
    pair.name.offset = FArena.size();
    pair.name.length = FPrefix.size() + name.size();
    // `name` may point into FArena: take its offset before the append can move it.
    const bool nameInArena = name.data() >= FArena.data() && name.data() < FArena.data() + FArena.size();
    const std::size_t nameOffset = nameInArena ? static_cast<std::size_t>(name.data() - FArena.data()) : 0;
    FArena.append(FPrefix);
    if (nameInArena) {
      FArena.append(FArena, nameOffset, name.size());
    } else {
      FArena.append(name);
    }
  }
  pair.value = value;
  pair.isString = isString;
  pair.isArray = isArray;
  FPairs.push_back(pair);
}

TNDJParser::TSpan TNDJParser::ArrayText(std::size_t open, std::size_t close, std::string_view prefix,
                                        std::string_view name) {
  const std::string_view text = FDataString.substr(open, close - open + 1);
  bool blanks = false;
  if (!IsJsonText(text, blanks)) {
    if (!FBrokenArray) {
      FBrokenArray = true;
      FBrokenArrayName.assign(prefix);
      FBrokenArrayName.append(name);
    }
  } else if (blanks && FJsonRecords) {
    TSpan compact{FArena.size(), 0, true};
    AppendCompactJson(FArena, text);
    compact.length = FArena.size() - compact.offset;
    return compact;
  }
  return TSpan{open, text.size(), false};
}

std::size_t TNDJParser::ClosingOf(std::size_t open, std::size_t end) {
  auto it = std::lower_bound(FBrackets.begin(), FBrackets.end(), open,
                             [](const TBracketMatch& m, std::size_t pos) { return m.open < pos; });
  if (it != FBrackets.end() && it->open == open) return it->close;
  // Not met by the outer scan (cannot happen for a line that passed it); scan again.
  std::string_view inner;
  std::size_t close = 0;
  const std::string_view s(FDataString.data(), end);
  if (FindClosingChar(s, FDataString[open] == '{' ? '}' : ']', inner, open + 1, close)) return close;
  return std::string_view::npos;
}

void TNDJParser::Cut(std::string_view name) {
  if (FCutShort) return;
  FCutShort = true;
  FCutName.assign(FPrefix);
  if (name.empty()) {
    if (!FCutName.empty()) FCutName.pop_back();  // the object whose list broke off
  } else {
    FCutName.append(name);
  }
}

bool TNDJParser::IsUnwindPath(std::string_view prefix, std::string_view name) const {
  if (FUnwound) return false;
  if (prefix.empty()) return SameText(FUnwindPath, name);
  FUnwindName.assign(prefix);
  FUnwindName.append(name);
  return SameText(FUnwindPath, FUnwindName);
}

void TNDJParser::AddElement(TSpan value, bool isString, bool isArray) {
  if (static_cast<int>(FPairs.size()) >= FMaxColumns) {
    ++FDropped;
    return;
  }
  TPair pair;
  pair.name = TSpan{FArena.size(), FPrefix.size(), true};
  FArena.append(FPrefix);
  pair.value = value;
  pair.isString = isString;
  pair.isArray = isArray;
  FPairs.push_back(pair);
}

bool TNDJParser::ParseArray(std::size_t open, std::size_t close, int depth, bool fast) {
  const bool unwind = IsUnwindPath({}, FPrefix);
  if (FArrayMode == TArrayMode::amText && !unwind) {
    AddElement(ArrayText(open, close, FPrefix, {}), false, true);
    return true;
  }
  if (unwind) {
    FUnwound = true;
    FElementStarts.clear();
  }
  // The elements end at the "]": nothing past it is read.
  const std::string_view s(FDataString.data(), close);
  const std::size_t arrayName = FPrefix.size();
  // A fault names the element where reading stopped ("tags_2").
  auto fault = [&] {
    if (!FCutShort) {
      FCutShort = true;
      FCutName = FPrefix;
    }
  };
  std::size_t pos = open + 1;
  for (int index = 1;; ++index) {
    SkipSpaces(s, pos);
    if (pos >= close) break;  // the end, also after a trailing comma
    FPrefix.resize(arrayName);
    if (unwind) {
      // Each element is a row of its own: the pairs of the elements before it do not
      // count against the limit of its row.
      if (index > 1) {
        const std::size_t raised = static_cast<std::size_t>(FMaxColumns) + (FPairs.size() - FElementStarts.back());
        FMaxColumns = static_cast<int>(std::min<std::size_t>(raised, std::numeric_limits<int>::max()));
      }
      FElementStarts.push_back(FPairs.size());
    } else {
      char digits[16];
      const auto [end, ec] = std::to_chars(digits, digits + sizeof(digits), index);
      FPrefix.push_back(FNamePathSeparator);
      FPrefix.append(digits, end);
    }
    const char c = s[pos];
    std::size_t endPos = 0;
    if (c == '{') {
      FPrefix.push_back(FNamePathSeparator);
      if (fast) {
        if (depth + 1 > kMaxBracketDepth) return false;
        endPos = ParseMembersFast(pos + 1, depth + 1);
        if (endPos == std::string_view::npos) return false;
      } else {
        endPos = ClosingOf(pos, close);
        if (endPos == std::string_view::npos) {
          FPrefix.pop_back();
          fault();
          break;
        }
        ParseMembers(pos + 1, endPos, depth + 1);
      }
    } else if (c == '[') {
      // The one-pass reading matched every bracket inside already (ScanArray); the
      // nesting cap is checked as for a member's array.
      endPos = ClosingOf(pos, close);
      if (endPos == std::string_view::npos || (fast && depth + 1 > kMaxBracketDepth)) {
        if (fast) return false;
        fault();
        break;
      }
      if (!ParseArray(pos, endPos, depth + 1, fast)) return false;
    } else {
      std::string_view value;
      TJSValueType kind;
      if (!ParseValue(s, value, kind, pos, kMemberValueTypes, endPos, FArena, &FUnescapeChanges)) {
        if (fast) return false;
        fault();
        break;
      }
      AddElement(SpanOf(value), kind == TJSValueType::jvtString);
    }
    pos = endPos + 1;
    SkipSpaces(s, pos);
    if (pos >= close) break;
    if (s[pos] != ',') {
      if (fast) return false;
      fault();
      break;
    }
    ++pos;
  }
  FPrefix.resize(arrayName);
  // An empty array has no element and no start: the line is one row all the same.
  if (unwind && !FElementStarts.empty()) {
    FElementStarts.push_back(FPairs.size());
    // The pairs after the array are on every row: they must fit beside the largest
    // element, not only beside the last.
    std::size_t largest = 0;
    for (std::size_t i = 0; i + 1 < FElementStarts.size(); ++i)
      largest = std::max(largest, FElementStarts[i + 1] - FElementStarts[i]);
    const auto room =
        static_cast<std::int64_t>(FColumnLimit) - static_cast<std::int64_t>(FElementStarts.front() + largest);
    const std::int64_t most = static_cast<std::int64_t>(FPairs.size()) + std::max<std::int64_t>(room, 0);
    FMaxColumns = static_cast<int>(std::min<std::int64_t>(most, std::numeric_limits<int>::max()));
  }
  return true;
}

void TNDJParser::SelectElement(int index) {
  if (FElementStarts.size() < 2) return;
  if (!FAllPairsTaken) {
    FAllPairs.assign(FPairs.begin(), FPairs.end());
    FAllPairsTaken = true;
  }
  FPairs.clear();
  const std::size_t first = FElementStarts.front();
  const std::size_t last = FElementStarts.back();
  FPairs.insert(FPairs.end(), FAllPairs.begin(), FAllPairs.begin() + static_cast<std::ptrdiff_t>(first));
  if (index < 0) {
    FPairs.insert(FPairs.end(), FAllPairs.begin() + static_cast<std::ptrdiff_t>(first),
                  FAllPairs.begin() + static_cast<std::ptrdiff_t>(last));
  } else {
    const std::size_t i = static_cast<std::size_t>(index);
    FPairs.insert(FPairs.end(), FAllPairs.begin() + static_cast<std::ptrdiff_t>(FElementStarts[i]),
                  FAllPairs.begin() + static_cast<std::ptrdiff_t>(FElementStarts[i + 1]));
  }
  FPairs.insert(FPairs.end(), FAllPairs.begin() + static_cast<std::ptrdiff_t>(last), FAllPairs.end());
}

void TNDJParser::ParseMembers(std::size_t begin, std::size_t end, int depth) {
  // The member list is the text between an object's braces; it ends where they close.
  const std::string_view s(FDataString.data(), end);
  // Whether only blanks are left of the list from `p`: its end, and no fault.
  auto atEnd = [&](std::size_t p) {
    SkipSpaces(s, p);
    return p >= end;
  };
  std::size_t pos = begin;
  for (;;) {
    std::string_view name;
    std::size_t sepPos = 0;
    // Quoted names with escapes are resolved into the arena; keep the name's offset,
    // since resolving a value may move the arena.
    if (!ParseName(s, name, sepPos, pos, ':', FArena, &FUnescapeChanges)) {
      // Nothing left is the end of the list (also after a trailing comma, which loses
      // nothing); anything else is not a member.
      if (!atEnd(pos)) Cut({});
      return;
    }
    const TSpan nameSpan = SpanOf(name);

    std::size_t valuePos = sepPos + 1;
    SkipSpaces(s, valuePos);
    if (valuePos >= end) return Cut(View(nameSpan));
    const char c = s[valuePos];
    std::size_t endPos = 0;
    if (c == '{') {
      const std::size_t close = ClosingOf(valuePos, end);
      if (close == std::string_view::npos) return Cut(View(nameSpan));
      const std::size_t prefixLength = FPrefix.size();
      FPrefix.append(View(nameSpan));
      FPrefix.push_back(FNamePathSeparator);
      ParseMembers(valuePos + 1, close, depth + 1);
      FPrefix.resize(prefixLength);
      endPos = close;
    } else if (c == '[') {
      // An array is kept as written, brackets included, unless its elements are read.
      const std::size_t close = ClosingOf(valuePos, end);
      if (close == std::string_view::npos) return Cut(View(nameSpan));
      if (ReadsElements()) {
        const std::size_t prefixLength = FPrefix.size();
        FPrefix.append(View(nameSpan));
        ParseArray(valuePos, close, depth + 1, false);
        FPrefix.resize(prefixLength);
      } else {
        const TSpan value = ArrayText(valuePos, close, FPrefix, View(nameSpan));
        AddPair(View(nameSpan), value, false, true);
      }
      endPos = close;
    } else {
      std::string_view value;
      TJSValueType kind;
      if (!ParseValue(s, value, kind, valuePos, kMemberValueTypes, endPos, FArena, &FUnescapeChanges))
        return Cut(View(nameSpan));
      const TSpan valueSpan = SpanOf(value);  // may grow the arena: before the name's view
      // A null where the array to unwind is expected is no array: no pair, one row.
      if (kind != TJSValueType::jvtNull || FUnwindPath.empty() || !IsUnwindPath(FPrefix, View(nameSpan)))
        AddPair(View(nameSpan), valueSpan, kind == TJSValueType::jvtString);
    }
    if (!ExpectChar(s, pos, ',', endPos + 1)) {
      // Anything but blanks after a value and no comma: the rest of the list is lost.
      if (!atEnd(endPos + 1)) Cut(View(nameSpan));
      return;
    }
    ++pos;
  }
}

int TNDJParser::ParseLine(std::string_view s) {
  // A long line's copy is not kept for the short lines after it.
  if (FOwnedLine.capacity() > kKeepCapacity && s.size() <= kKeepCapacity) std::string().swap(FOwnedLine);
  FOwnedLine.assign(s);
  PadText(FOwnedLine);
  return ParseLineInPlace(FOwnedLine);
}

int TNDJParser::ParseLineInPlace(std::string_view s) {
  const int count = ReadLine(s);
  // Values in the arena are written out with wide loads that may reach past their end.
  if (!FArena.empty()) PadText(FArena);
  return count;
}

int TNDJParser::ReadLine(std::string_view s) {
  FPairs.clear();
  FDropped = 0;
  FWholeLine = false;
  FEmptyObject = false;
  FCutShort = false;
  FCutName.clear();
  FBrokenArray = false;
  FBrokenArrayName.clear();
  FUnescapeChanges = {};
  if (FArena.capacity() > kKeepCapacity && s.size() <= kKeepCapacity) std::string().swap(FArena);
  FArena.clear();
  FPrefix.clear();
  FBrackets.clear();
  if (s.data() != FOwnedLine.data()) FOwnedLine.clear();
  FDataString = s;
  FStopSeen = false;
  FMaxColumns = FColumnLimit;
  FUnwound = false;
  FElementStarts.clear();
  FAllPairsTaken = false;
  if (s.empty()) return 0;

  // An object read to its end that holds no value.
  bool emptyObject = false;
  if (FFastPath && ParseLineFast()) {
    if (!FPairs.empty()) return ColumnCount();
    emptyObject = true;
  } else if (!FStopSeen) {
    // Malformed somewhere: the general path decides what the line yields.
    FPairs.clear();
    FDropped = 0;
    FBrokenArray = false;
    FBrokenArrayName.clear();
    FUnescapeChanges = {};
    FArena.clear();
    FPrefix.clear();
    FMaxColumns = FColumnLimit;
    FUnwound = false;
    FElementStarts.clear();
    const std::string_view line = FDataString;
    std::size_t open = 0;
    SkipSpaces(line, open);
    std::string_view inner;
    std::size_t close = 0;
    if (open < line.size() && line[open] == '{' && FindClosingChar(line, '}', inner, open + 1, close, &FBrackets)) {
      std::size_t after = close + 1;
      SkipSpaces(line, after);
      if (after == line.size()) {
        ParseMembers(open + 1, close, 0);
        if (!FPairs.empty()) return ColumnCount();
        emptyObject = !FCutShort;
      }
    }
  }
  // Not an object, or not one whose first member could be read: the whole line is one value.
  FPairs.clear();
  FDropped = 0;
  FWholeLine = true;
  FEmptyObject = emptyObject;
  FCutShort = false;  // nothing of it was read: the whole line is the finding
  FCutName.clear();
  FBrokenArray = false;
  FBrokenArrayName.clear();
  FUnwound = FUnwound && emptyObject;  // {"items":[]} holds the array all the same
  FElementStarts.clear();
  FUnescapeChanges = {};
  FArena.clear();
  FArena.append(kColumn1);
  TPair pair;
  pair.name = TSpan{0, kColumn1.size(), true};
  pair.value = TSpan{0, FDataString.size(), false};
  // A JSON record spread over lines is written as its compact text.
  if (FJsonRecords && AppendCompactJson(FArena, FDataString))
    pair.value = TSpan{kColumn1.size(), FArena.size() - kColumn1.size(), true};
  FPairs.push_back(pair);
  return 1;
}

int TNDJParser::GetColumnIndex(std::string_view name) const {
  for (std::size_t i = 0; i < FPairs.size(); ++i)
    if (View(FPairs[i].name) == name) return static_cast<int>(i);
  return -1;
}

std::string TNDJParser::GetQuotedColumnName(int index, char quoteChar, bool quoteEmpty) const {
  const std::string_view name = GetColumName(index);
  if (name.empty() && !quoteEmpty) return {};
  return QuoteStr(name, quoteEmpty, quoteChar, quoteChar);
}

std::string TNDJParser::GetQuotedColumnValue(int index, char quoteChar, bool quoteEmpty) const {
  const std::string_view value = GetColumnValue(index);
  if (value.empty() && !quoteEmpty) return {};
  return QuoteStr(value, quoteEmpty, quoteChar, quoteChar);
}

}  // namespace dunmarrow
