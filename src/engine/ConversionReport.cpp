/*
 * Gathers what a conversion changed, dropped or could not read, and words it as sentences for the
 * user. Findings reach a report through its Add methods, which count them at once or, in a
 * deferred report, log them as events with the line numbers of a block. Replay then feeds such a
 * log into another report, shifted to the lines of the source, so blocks converted apart have to
 * be replayed in source order for the "first on" places to be right. Counts go on without limit
 * while the names and places kept for display are capped. Warnings and Notes read those counts and
 * change nothing.
 */
#include "engine/ConversionReport.h"

#include <algorithm>

#include "engine/Limits.h"

namespace dunmarrow {
namespace {

// "1 value", "3 values".
std::string Count(std::int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// "a", "a and b", "a, b and c"; then "and N more <what>" when `more` is not empty.
std::string Enumerate(const std::vector<std::string>& items, const std::string& more) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The last item is joined with "and" only when nothing follows it; otherwise the "and" belongs
    // to `more`. Items a and b with "2 more" give "a, b and 2 more", not "a and b and 2 more".
    if (i > 0) text += i + 1 == items.size() && more.empty() ? " and " : ", ";
    text += items[i];
  }
  if (!more.empty()) text += " and " + more;
  return text;
}

// Lists the first kShownItems names in the order they were met, each with its own count and first
// place, then sums up the others. The report is passed in because only it can turn a stored line
// into a place to show (Where).
std::string NameList(const TConversionReport::TNameFinding& finding, const TConversionReport& report) {
  const auto& names = finding.Names();
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < names.size() && i < TConversionReport::kShownItems; ++i) {
    const TConversionReport::TNameCount& n = names[i];
    shown.push_back((n.name.empty() ? std::string("(empty name)") : n.name) + " (" +
                    Count(n.values, "value", "values") + ", first on " + report.Where(n.firstLine) + ")");
  }
  // The names kept but not shown. With 20 kept and 5 shown this is 15.
  const std::int64_t rest = static_cast<std::int64_t>(names.size() - shown.size());
  std::string more;
  // Names met after the list was full were not stored, so how many there were is unknown and the
  // text gives a lower bound: "more than 15 more names" where an exact count would read "15 more
  // names".
  if (finding.MoreNames()) {
    more = "more than " + std::to_string(rest) + " more names";
  } else if (rest > 0) {
    more = Count(rest, "more name", "more names");
  }
  return Enumerate(shown, more);
}

std::string NameCount(const TConversionReport::TNameFinding& finding) {
  if (finding.MoreNames()) return "more than " + std::to_string(finding.Names().size()) + " names";
  return Count(static_cast<std::int64_t>(finding.Names().size()), "name", "names");
}

}  // namespace

std::string GroupedNumber(std::int64_t n) {
  std::string digits = std::to_string(n);
  // Works from the right, so an inserted comma never shifts a position still to come. 1048576 has
  // 7 digits: a comma goes in at 4 ("1048,576"), then at 1 ("1,048,576"), and with `at` down to 1
  // the loop ends.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

void TConversionReport::TNameFinding::Clear() {
  FNames.clear();
  FIndex.clear();
  FValues = 0;
  FFirstLine = 0;
  FMoreNames = false;
}

// Counts a value under `name` and returns true when the name was newly kept, so that `line` is now
// stored as its first line. A name already known, or one met when the list is full, gives false.
bool TConversionReport::TNameFinding::Add(std::string_view name, std::int64_t line) {
  // Counted before the limit is looked at, so Values() includes values under names that are not
  // kept. The counts of the kept names can therefore add up to less than Values().
  const bool first = FValues++ == 0;
  if (first) FFirstLine = line;
  const auto it = FIndex.find(name);
  if (it != FIndex.end()) {
    // FIndex holds positions in FNames rather than pointers, so they stay valid when the vector
    // grows.
    ++FNames[it->second].values;
    return first;
  }
  if (FNames.size() >= kKeptNames) {
    FMoreNames = true;
    return first;
  }
  // The size before the push is the position the new entry gets, so the index has to be filled
  // first.
  FIndex.emplace(std::string(name), FNames.size());
  FNames.push_back(TNameCount{std::string(name), 1, line});
  return true;
}

std::string TConversionReport::Place(std::int64_t record) const {
  std::string text = std::to_string(record);
  const std::int64_t line = FRecordSource ? StartLine(record) : 0;
  if (line > 0) text += " (line " + std::to_string(line) + ")";
  return text;
}

// With several sources a place packs two numbers: the bits from kSourceShift up hold the index of
// the source, the bits below it the record or line within that source. Were the shift 40, (2 <<
// 40) + 7 would be record 7 of the source at index 2.
std::string TConversionReport::Where(std::int64_t place) const {
  if (!SeveralSources()) return (FRecordSource ? "record " : "line ") + Place(place);
  // An index past the end is held to the last source, so that the lookup below stays within
  // FSources.
  const std::size_t source = std::min(static_cast<std::size_t>(place >> kSourceShift), FSources.size() - 1);
  const TSourceName& s = FSources[source];
  std::string text =
      s.name + (s.records ? " record " : " line ") + std::to_string(place & ((std::int64_t{1} << kSourceShift) - 1));
  // Start lines are looked up by the whole packed place, not by the record number cut out above,
  // as record 7 may occur in more than one source.
  const std::int64_t line = s.records ? StartLine(place) : 0;
  if (line > 0) text += " (line " + std::to_string(line) + ")";
  return text;
}

// Sets the findings back to zero and forgets the sources, column list and discovery size used to
// word them. The deferral state and its logged events are not touched here. A counter added to the
// class needs its line here too, or its findings carry over into the next use.
void TConversionReport::Clear() {
  FDiscoveryLines = 0;
  FColumnList.clear();
  FRecordSource = false;
  FSources.clear();
  FStartLines.clear();
  FLate.Clear();
  FOverLimit.Clear();
  FWholeLines = 0;
  FWholeLinesNotWritten = 0;
  FWholeLineNumbers.clear();
  FFolded.Clear();
  FCutShort = 0;
  FCutShortLines.clear();
  FBrokenArrays = 0;
  FBrokenArrayLines.clear();
  FUnmatchedUnwind.clear();
  for (TChangeCount& change : FChanged) change = {};
  FGuarded = {};
  FGuardedNames = 0;
  FCutText = {};
  FNumbersAsText = {};
  FSheets = 0;
  FSecondSheet.clear();
  FSheetRows = 0;
}

// True exactly when Warnings would return nothing: each condition here matches one of its
// sentences. What Notes tells (guarded values, numbers written as text, further sheets) does not
// count, so a report with notes alone is still empty. A new warning has to be added in both
// places.
bool TConversionReport::Empty() const {
  for (const TChangeCount& change : FChanged)
    if (change.count > 0) return false;
  return FLate.Values() == 0 && FOverLimit.Values() == 0 && FWholeLines == 0 && FFolded.Values() == 0 &&
         FCutShort == 0 && FBrokenArrays == 0 && FUnmatchedUnwind.empty() && FCutText.count == 0;
}

void TConversionReport::AddWholeLine(std::int64_t line, bool written) {
  // A deferred report logs the finding and leaves its own counters alone; they are raised in the
  // target when Replay calls this method there.
  if (FDeferred) return Defer(TEvent::ekWholeLine, line, written, {});
  ++FWholeLines;
  if (!written) ++FWholeLinesNotWritten;
  // Beyond kKeptLines the line is still counted but its number is dropped. Kept is called just for
  // stored numbers, the ones a message can come to show.
  if (FWholeLineNumbers.size() < kKeptLines) {
    FWholeLineNumbers.push_back(line);
    Kept(line);
  }
}

void TConversionReport::AddCutShort(std::int64_t line, std::string_view name) {
  if (FDeferred) return Defer(TEvent::ekCutShort, line, false, name);
  AddPlace(FCutShort, FCutShortLines, line, name);
}

void TConversionReport::AddBrokenArray(std::int64_t line, std::string_view name) {
  if (FDeferred) return Defer(TEvent::ekBrokenArray, line, false, name);
  AddPlace(FBrokenArrays, FBrokenArrayLines, line, name);
}

// Shared by the findings that name a record and the spot within it. Each call counts one record,
// so a caller that reports the same record twice has it counted twice.
void TConversionReport::AddPlace(std::int64_t& records, std::vector<TCutShort>& kept, std::int64_t line,
                                 std::string_view name) {
  ++records;
  if (kept.size() < kKeptLines) {
    kept.push_back(TCutShort{line, std::string(name)});
    Kept(line);
  }
}

// Passes the logged findings to `into` in the order they were logged, through the same Add methods
// a direct report uses, so its limits and first places come out as if it had been told directly.
// The log is left as it is, so a second call would count everything again.
void TConversionReport::Replay(TConversionReport& into, std::int64_t lineOffset,
                               const std::function<std::int64_t(std::int64_t)>& startLine) const {
  for (const TEvent& e : FEvents) {
    // Names lie back to back in FEventNames. For the kinds that carry a count instead, nameSize is
    // that count and `name` is not used; substr cuts a length that runs past the end, but would
    // throw if nameBegin did.
    const std::string_view name = std::string_view(FEventNames).substr(e.nameBegin, e.nameSize);
    const std::int64_t line = e.line + lineOffset;
    into.FPendingRecord = line;
    // Asked with the line as logged, not the shifted one, because `startLine` knows the records of
    // this block alone. Both pending members are set before the Add call, so that they already
    // belong to this event when it stores a place.
    into.FPendingStart = startLine ? startLine(e.line) : 0;
    switch (e.kind) {
      case TEvent::ekLate:
        into.AddLateValue(name, line);
        break;
      case TEvent::ekOverLimit:
        into.AddOverLimitValue(name, line);
        break;
      case TEvent::ekWholeLine:
        into.AddWholeLine(line, e.written);
        break;
      case TEvent::ekFolded:
        into.AddFoldedValue(name, line);
        break;
      case TEvent::ekCutShort:
        into.AddCutShort(line, name);
        break;
      case TEvent::ekBrokenArray:
        into.AddBrokenArray(line, name);
        break;
      case TEvent::ekMalformedUtf8:
      case TEvent::ekLoneSurrogate:
      case TEvent::ekNulEscape:
      case TEvent::ekUndefinedEscape:
      case TEvent::ekFiltered:
        // The kind is turned into a TCharChange by its distance from the first of the five, so
        // these kinds must follow one another in the order of TCharChange. A kind put between them
        // would count under the wrong change.
        into.AddChangedChars(static_cast<TCharChange>(e.kind - TEvent::ekMalformedUtf8),
                             static_cast<std::int64_t>(e.nameSize), line);
        break;
      case TEvent::ekGuarded:
        into.AddGuardedValues(static_cast<std::int64_t>(e.nameSize), line);
        break;
      case TEvent::ekCutText:
        into.AddCutTexts(static_cast<std::int64_t>(e.nameSize), line);
        break;
      case TEvent::ekNumberText:
        into.AddNumbersAsText(static_cast<std::int64_t>(e.nameSize), line);
        break;
    }
  }
  // The start line of the last event must not stick to a finding added to `into` directly
  // afterwards.
  into.FPendingStart = 0;
}

// Builds one sentence for each kind of finding that occurred, in a fixed order, and returns an
// empty list when there was none. Totals are exact; the names and places in a sentence are a
// sample from the front.
std::vector<std::string> TConversionReport::Warnings() const {
  std::vector<std::string> texts;
  // The same count has two causes: with a column list the names were missing from that list,
  // without one they first appeared after the discovery had settled the columns.
  if (FLate.Values() > 0 && !FColumnList.empty()) {
    texts.push_back(Count(FLate.Values(), "value", "values") + " under " + NameCount(FLate) +
                    " missing from the column list \"" + FColumnList + "\" had no column and " +
                    (FLate.Values() == 1 ? "was" : "were") + " not written: " + NameList(FLate, *this));
  } else if (FLate.Values() > 0) {
    const std::string unit = FRecordSource ? "record" : "line";
    const std::string lines =
        (FDiscoveryLines == 1 ? unit + " 1" : unit + "s 1 to " + std::to_string(FDiscoveryLines)) +
        (SeveralSources() ? " of each source" : "");
    texts.push_back(Count(FLate.Values(), "value", "values") + " under " + NameCount(FLate) +
                    " first met after the discovery " + (FRecordSource ? "records (" : "lines (") + lines +
                    ") had no column and " + (FLate.Values() == 1 ? "was" : "were") +
                    " not written: " + NameList(FLate, *this));
  }
  if (FOverLimit.Values() > 0) {
    texts.push_back(Count(FOverLimit.Values(), "value", "values") + " beyond the " + std::to_string(kMaxColumns) +
                    " a record may hold " + (FOverLimit.Values() == 1 ? "was" : "were") +
                    " not written: " + NameList(FOverLimit, *this));
  }
  if (FWholeLines > 0) {
    std::vector<std::string> numbers;
    for (std::size_t i = 0; i < FWholeLineNumbers.size() && i < kShownItems; ++i)
      numbers.push_back(SeveralSources() ? Where(FWholeLineNumbers[i]) : Place(FWholeLineNumbers[i]));
    // Taken from the full count rather than from the numbers kept, so it stays exact past the
    // limit: 40 lines with 5 shown end in "and 35 more".
    const std::int64_t rest = FWholeLines - static_cast<std::int64_t>(numbers.size());
    const std::string unit = FRecordSource ? "record" : "line";
    // With several sources Where already says "line" or "record" after the source's name, so the
    // unit is left out in front.
    const std::string where = (SeveralSources()   ? ""
                               : FWholeLines == 1 ? unit + " "
                                                  : unit + "s ") +
                              Enumerate(numbers, rest > 0 ? Count(rest, "more", "more") : "");
    std::string what;
    if (FWholeLinesNotWritten == 0) {
      what = FWholeLines == 1 ? "was written whole as \"Column 1\"" : "were written whole as \"Column 1\"";
    } else if (FWholeLinesNotWritten == FWholeLines) {
      what = std::string(FWholeLines == 1 ? "was" : "were") + " not written, as no output column takes \"Column 1\"";
    } else {
      // Reached only when some lines were written and some were not, so there are at least two and
      // the plural holds. Of 5 lines with 2 not written, it says "2 of them not at all".
      what = "were written whole as \"Column 1\", " + std::to_string(FWholeLinesNotWritten) + " of them not at all";
    }
    texts.push_back(Count(FWholeLines, unit, unit + "s") + " could not be read as " +
                    (FWholeLines == 1 ? "a JSON object" : "JSON objects") +
                    " (not an object, malformed or nested too deeply) and " + what + ": " + where);
  }
  if (FFolded.Values() > 0) {
    texts.push_back(Count(FFolded.Values(), "value", "values") + " " + (FFolded.Values() == 1 ? "was" : "were") +
                    " not written because another value of the same record went to the same column (names "
                    "that differ only in letter case, a repeated name, or a nested name that flattens onto "
                    "another): " +
                    NameList(FFolded, *this));
  }
  // "line 2 (at v)", "records 3 (line 9) and 4 (line 12) (at k)".
  auto places = [&](std::int64_t records, const std::vector<TCutShort>& kept) {
    // Words the places of cut short records and broken arrays alike; a record whose spot has no
    // name is shown without the "(at ...)".
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < kept.size() && i < kShownItems; ++i) {
      const TCutShort& cut = kept[i];
      shown.push_back((SeveralSources() ? Where(cut.line) : Place(cut.line)) +
                      (cut.name.empty() ? "" : " (at " + cut.name + ")"));
    }
    const std::int64_t rest = records - static_cast<std::int64_t>(shown.size());
    return (SeveralSources() ? ""
            : FRecordSource  ? (records == 1 ? "record " : "records ")
                             : (records == 1 ? "line " : "lines ")) +
           Enumerate(shown, rest > 0 ? Count(rest, "more", "more") : "");
  };
  if (FCutShort > 0) {
    texts.push_back(Count(FCutShort, "record", "records") + " could not be read to " +
                    (FCutShort == 1 ? "its end" : "their end") +
                    " (a value or separator that is not JSON), and the values from there on were not written: " +
                    places(FCutShort, FCutShortLines));
  }
  if (FBrokenArrays > 0) {
    const bool one = FBrokenArrays == 1;
    texts.push_back(Count(FBrokenArrays, "record", "records") + " held " + (one ? "an array" : "arrays") + " that " +
                    (one ? "is" : "are") + " not valid JSON, written as " + (one ? "it stands" : "they stand") +
                    " (nothing of " + (one ? "it" : "them") +
                    " was lost): " + places(FBrokenArrays, FBrokenArrayLines));
  }
  if (!FUnmatchedUnwind.empty()) {
    const std::string unit = FRecordSource ? "record" : "line";
    const std::string lines =
        (FDiscoveryLines == 1 ? unit + " 1" : unit + "s 1 to " + std::to_string(FDiscoveryLines)) +
        (SeveralSources() ? " of each source" : "");
    texts.push_back("the array to unwind, \"" + FUnmatchedUnwind + "\", matches no array of the discovery " + unit +
                    "s (" + lines + ", letter case ignored), so no column was made for its elements");
  }
  // What was changed on the way: how many, in how many records, from which line.
  static constexpr struct {
    // The rows stand in the order of TCharChange, since the loop below uses one index for both
    // this table and FChanged. A row left out would still compile and give a sentence with empty
    // words.
    std::string_view one, many, what;
  } kChanges[kCharChangeKinds] = {
      {"ill-formed UTF-8 sequence", "ill-formed UTF-8 sequences", "written as U+FFFD (the replacement character)"},
      {"lone surrogate escape (\\uD800 to \\uDFFF without its other half)",
       "lone surrogate escapes (\\uD800 to \\uDFFF without their other half)",
       "written as U+FFFD (the replacement character)"},
      {"escape of the character 0 (\\u0000 and the like)", "escapes of the character 0 (\\u0000 and the like)",
       "left out"},
      {"escape that JSON does not define (\\x41, \\u12B, \\d and the like)",
       "escapes that JSON does not define (\\x41, \\u12B, \\d and the like)", "read leniently (\\x41 as A, \\d as d)"},
      {"character outside the allowed set", "characters outside the allowed set", "removed by the character filter"},
  };
  if (FCutText.count > 0) {
    const bool one = FCutText.count == 1;
    texts.push_back(Count(FCutText.count, "text value", "text values") + " in " +
                    Count(FCutText.records, "record", "records") + " " + (one ? "was" : "were") +
                    " longer than a workbook cell holds (32,767 characters) and " + (one ? "was" : "were") +
                    " cut to " + (one ? "its" : "their") + " first 32,767, first on " + Where(FCutText.firstLine));
  }
  for (std::size_t k = 0; k < kCharChangeKinds; ++k) {
    const TChangeCount& change = FChanged[k];
    if (change.count == 0) continue;
    // The verb follows the number of changes, not of records: 3 changes in 1 record "were"
    // written.
    texts.push_back(Count(change.count, kChanges[k].one, kChanges[k].many) + " in " +
                    Count(change.records, "record", "records") + " " + (change.count == 1 ? "was" : "were") + " " +
                    std::string(kChanges[k].what) + ", first on " + Where(change.firstLine));
  }
  return texts;
}

// Tells of changes in form: a leading ', a number kept as text, rows carried on to a further
// sheet. They are kept apart from the warnings and do not affect Empty.
std::vector<std::string> TConversionReport::Notes() const {
  std::vector<std::string> texts;
  if (FGuarded.count > 0 || FGuardedNames > 0) {
    // Header names and values share one sentence, so the singular needs a total of 1: one name and
    // one value together take "were" and "them".
    const bool one = FGuarded.count + FGuardedNames == 1;
    std::string what = FGuardedNames > 0 ? Count(FGuardedNames, "header name", "header names") : "";
    if (FGuardedNames > 0 && FGuarded.count > 0) what += " and ";
    if (FGuarded.count > 0)
      what +=
          Count(FGuarded.count, "text value", "text values") + " in " + Count(FGuarded.records, "record", "records");
    // The closing place is given only when values were guarded, as header names are counted
    // without a line.
    texts.push_back(what + " started with = + - @, a tab or a carriage return and " + (one ? "was" : "were") +
                    " written with a leading ' so that a spreadsheet shows " + (one ? "it" : "them") +
                    " as text rather than as a formula (numbers are never changed)" +
                    (FGuarded.count > 0 ? ", first on " + Where(FGuarded.firstLine) : std::string()));
  }
  if (FNumbersAsText.count > 0) {
    const bool one = FNumbersAsText.count == 1;
    texts.push_back(Count(FNumbersAsText.count, "number", "numbers") + " in " +
                    Count(FNumbersAsText.records, "record", "records") +
                    " could not be held exactly by a number cell (more than 15 significant digits, or beyond its "
                    "range) and " +
                    (one ? "was" : "were") + (one ? " written as a text cell" : " written as text cells") +
                    " with every digit kept, first on " + Where(FNumbersAsText.firstLine));
  }
  // FSheets includes the first sheet, so 3 means two further ones: the second is named and "and
  // on" stands for the rest.
  if (FSheets > 1) {
    texts.push_back("the rows did not fit one sheet of " + GroupedNumber(FSheetRows) + " rows: they go on in " +
                    std::to_string(FSheets - 1) + (FSheets == 2 ? " further sheet (\"" : " further sheets (\"") +
                    FSecondSheet + "\"" + (FSheets == 2 ? "" : " and on") +
                    "), each starting with the header row when there is one");
  }
  return texts;
}

}  // namespace dunmarrow
