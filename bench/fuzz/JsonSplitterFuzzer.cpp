// Coverage-guided fuzzing of the JSON record splitter (TJsonSplitter) and of the record
// reader that drives it (TRecordReader).
//
// The same text is cut three ways, which must agree exactly, and well-formed JSON of an
// array or of documents gives the records a plain byte-at-a-time reading finds: in one window
// holding all of it; in windows that grow by fuzzer-chosen sizes from where the last cut left off,
// as the reading thread cuts them; and by TRecordReader over a stream whose reads return pieces of
// fuzzer-chosen sizes (TLineReader::ReadBlock). They give the same records with the same
// start lines, or the same ESyntaxError, word for word (line, column, record count).
// Every window sits in an allocation of its exact size plus the padding, the padding holds
// the bytes that follow in the source (as a reader's carried bytes do) or zeros, and every
// record lies inside the bytes the cut handed on: a read past the padding is a sanitizer
// report, a decision taken on the padding is a disagreement.
//
// Input: byte 0 picks the shape (bits 0-1: an array, documents, the record path
// "data.items", the record path "items"); byte 1 (low 3 bits) says how many of the next
// bytes give the window and piece sizes (1 + byte % 97 each, used in turn), and bit 3 puts
// a byte-order mark before the text the record reader reads; the rest is the text.
//
// Build and run: `make fuzz FUZZ_TARGETS=JsonSplitterFuzzer` (see bench/README.md), or by hand
//   build-fuzz/JsonSplitterFuzzer -max_total_time=300 -max_len=4096 CORPUS_DIR
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzSource.h"
#include "textio/JsonSplitter.h"
#include "textio/LineChecker.h"
#include "textio/LineReader.h"
#include "textio/RecordReader.h"
#include "textio/TextBlock.h"

namespace {

using dunmarrow::fuzz::Check;
using dunmarrow::fuzz::TFuzzSource;

using namespace dunmarrow;

constexpr const char* kSourceName = "fuzz";

// The records a cut gave, with their start lines, and the error that ended it, if any.
struct TSplitResult {
  std::vector<std::string> records;
  std::vector<std::int64_t> lines;
  std::optional<std::string> error;
};

struct TShape {
  TInputKind kind;
  const char* path;
};

constexpr TShape kShapes[] = {
    {TInputKind::ikArray, ""},
    {TInputKind::ikDocuments, ""},
    {TInputKind::ikDocuments, "data.items"},
    {TInputKind::ikDocuments, "items"},
};

// A window of source bytes in an allocation of exactly its size and the padding, the
// padding filled from `after` (then zeros), so AddressSanitizer sees any read past it.
class TWindow {
 public:
  TWindow(std::string_view data, std::string_view after)
      : FSize(data.size()), FBytes(new char[data.size() + TTextBlock::kPadding]) {
    std::memcpy(FBytes.get(), data.data(), data.size());
    std::memset(FBytes.get() + FSize, 0, TTextBlock::kPadding);
    std::memcpy(FBytes.get() + FSize, after.data(), std::min(after.size(), TTextBlock::kPadding));
  }
  std::string_view View() const { return std::string_view(FBytes.get(), FSize); }

 private:
  std::size_t FSize;
  std::unique_ptr<char[]> FBytes;
};

// Cuts `text` in windows that grow by the sizes `steps` gives in turn (all of it at once
// when `steps` is empty), each window starting at the last cut.
TSplitResult Split(std::string_view text, const TShape& shape, const std::vector<std::size_t>& steps) {
  TJsonSplitter splitter(kSourceName, shape.kind, shape.path);
  TSplitResult out;
  std::vector<TRecordSpan> spans;
  std::size_t base = 0, upto = 0;
  try {
    for (std::size_t k = 0;; ++k) {
      upto = steps.empty() ? text.size() : std::min(text.size(), upto + steps[k % steps.size()]);
      const bool atEnd = upto == text.size();
      const TWindow window(text.substr(base, upto - base), text.substr(upto));
      const std::string_view data = window.View();
      const std::size_t cut = splitter.Cut(data, 0, atEnd);
      Check(cut <= data.size(), "a cut lies inside its window");
      if (cut > 0) {
        splitter.Advance(cut);
        // A caller that does not take the spans walks the same records with Next.
        std::vector<std::string_view> walked;
        splitter.Reset(data.substr(0, cut));
        for (std::string_view record; splitter.Next(record);) walked.push_back(record);
        Check(splitter.TakeSpans(spans), "the JSON splitter hands on the records it found");
        Check(walked.size() == spans.size(), "Next walks as many records as the spans hold");
        std::size_t last = 0;
        for (std::size_t i = 0; i < spans.size(); ++i) {
          const TRecordSpan& span = spans[i];
          Check(last <= span.begin && span.begin < span.end && span.end <= cut,
                "records lie in order inside the bytes handed on");
          last = span.end;
          out.records.emplace_back(data.substr(span.begin, span.end - span.begin));
          out.lines.push_back(span.line);
          Check(walked[i] == out.records.back(), "Next walks the records of the spans");
        }
        base += cut;
      }
      if (atEnd) break;
    }
  } catch (const ESyntaxError& e) {
    out.error = e.what();
  }
  if (!out.error.has_value())
    Check(splitter.Records() == static_cast<std::int64_t>(out.records.size()), "Records counts the records");
  return out;
}

// A byte-at-a-time reading of the same shapes (no record path), as an independent
// answer: the records of `text` when it is well-formed JSON of the shape, else nothing.
// It accepts less than the splitter (no record path, strict scalars), never more.
class TReference {
 public:
  static std::optional<TSplitResult> Split(std::string_view text, TInputKind kind) {
    TReference r(text);
    return r.Records(kind) ? std::optional<TSplitResult>(std::move(r.FOut)) : std::nullopt;
  }

 private:
  explicit TReference(std::string_view text) : FText(text) {}

  bool Records(TInputKind kind) {
    Blanks(false);
    if (kind == TInputKind::ikDocuments) {
      Blanks(true);
      while (FPos < FText.size()) {
        if (!Record()) return false;
        Blanks(true);
      }
      return true;
    }
    if (!Take('[')) return false;
    Blanks(false);
    if (!Take(']')) {
      do {
        Blanks(false);
        if (!Record()) return false;
        Blanks(false);
      } while (Take(','));
      if (!Take(']')) return false;
    }
    Blanks(false);
    return FPos == FText.size();
  }

  bool Record() {
    const std::size_t begin = FPos;
    if (!Value(0)) return false;
    FOut.records.emplace_back(FText.substr(begin, FPos - begin));
    FOut.lines.push_back(1 + std::count(FText.begin(), FText.begin() + static_cast<std::ptrdiff_t>(begin), '\n'));
    return true;
  }

  bool Value(int depth) {
    if (FPos >= FText.size() || depth > 200) return false;
    const char c = FText[FPos];
    if (c == '"') return String();
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++FPos;
      Blanks(false);
      if (Take(close)) return true;
      do {
        Blanks(false);
        if (c == '{') {
          if (!String()) return false;
          Blanks(false);
          if (!Take(':')) return false;
          Blanks(false);
        }
        if (!Value(depth + 1)) return false;
        Blanks(false);
      } while (Take(','));
      return Take(close);
    }
    for (const std::string_view word : {"true", "false", "null"}) {
      if (FText.substr(FPos).starts_with(word)) {
        FPos += word.size();
        return ScalarEnds();
      }
    }
    const std::size_t begin = FPos;
    Take('-');
    if (!Digits()) return false;
    if (Take('.') && !Digits()) return false;
    if (Take('e') || Take('E')) {
      if (!Take('+')) Take('-');
      if (!Digits()) return false;
    }
    return FPos > begin && ScalarEnds();
  }

  bool String() {
    if (!Take('"')) return false;
    while (FPos < FText.size()) {
      const char c = FText[FPos++];
      if (c == '"') return true;
      if (c == '\\') ++FPos;
    }
    return false;
  }

  bool Digits() {
    const std::size_t begin = FPos;
    while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9') ++FPos;
    return FPos > begin;
  }

  // A number or word must be followed by what ends one for the splitter too.
  bool ScalarEnds() const {
    if (FPos >= FText.size()) return true;
    const char c = FText[FPos];
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ']' || c == '}' || c == '\x1E';
  }

  bool Take(char c) {
    if (FPos < FText.size() && FText[FPos] == c) {
      ++FPos;
      return true;
    }
    return false;
  }

  void Blanks(bool separators) {
    while (FPos < FText.size()) {
      const char c = FText[FPos];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && !(separators && c == '\x1E')) break;
      ++FPos;
    }
  }

  std::string_view FText;
  std::size_t FPos = 0;
  TSplitResult FOut;
};

// The records TRecordReader gives from a stream in pieces, each through the line checker.
TSplitResult ReadRecords(std::string_view text, const TShape& shape, std::string_view pieceSizes) {
  TFuzzSource source = TFuzzSource::Pieces(text, pieceSizes);
  TLineReader reader(source.Fd(), false, kSourceName);
  TRecordFormat format;
  format.input = TInputFormat::ifJSON;
  format.recordPath = shape.path;
  TSplitResult out;
  try {
    TRecordReader records(reader, format);
    // Without a record path the reader decides between an array and documents itself.
    if (records.Kind() == shape.kind || *shape.path != '\0') {
      for (std::string_view record; records.Next(record);) {
        out.records.emplace_back(record);
        out.lines.push_back(records.StartLine());
      }
    } else {
      out.error = "another shape";
    }
  } catch (const ESyntaxError& e) {
    out.error = e.what();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const TShape& shape = kShapes[data[0] & 3];
  const std::size_t stepCount = std::min<std::size_t>(1 + (data[1] & 7), size - 2);
  const std::string_view sizeBytes(reinterpret_cast<const char*>(data + 2), stepCount);
  const std::string_view text(reinterpret_cast<const char*>(data + 2 + stepCount), size - 2 - stepCount);
  std::vector<std::size_t> steps;
  for (const char b : sizeBytes) steps.push_back(1 + static_cast<unsigned char>(b) % 97);

  const TSplitResult whole = Split(text, shape, {});
  if (whole.error.has_value()) {
    Check(whole.records.empty(), "one window that fails hands on no record");
    Check(whole.error->starts_with("Line "), "a failure names the line");
  }
  if (*shape.path == '\0') {
    if (const std::optional<TSplitResult> reference = TReference::Split(text, shape.kind)) {
      Check(!whole.error.has_value(), "well-formed JSON of the shape splits without a failure");
      Check(whole.records == reference->records && whole.lines == reference->lines,
            "the records and start lines are those of a byte-at-a-time reading");
    }
  }
  const TSplitResult inWindows = Split(text, shape, steps);
  Check(inWindows.error == whole.error, "windows of any size fail as one window fails, word for word");
  if (!whole.error.has_value()) {
    Check(inWindows.records == whole.records, "windows of any size give the records of one window");
    Check(inWindows.lines == whole.lines, "windows of any size give the start lines of one window");
  }

  // The reader takes a UTF-8 byte-order mark off the stream's start: the same text after
  // one must read as the splitter cuts the text (which a text that starts with one cannot).
  if (text.starts_with("\xEF\xBB\xBF")) return 0;
  const TSplitResult read =
      ReadRecords(std::string("\xEF\xBB\xBF", (data[1] & 8) != 0 ? 3 : 0) + std::string(text), shape, sizeBytes);
  if (read.error == "another shape") return 0;
  Check(read.error == whole.error, "TRecordReader fails as the splitter fails, word for word");
  if (!whole.error.has_value()) {
    Check(read.lines == whole.lines, "TRecordReader gives the start lines the splitter gives");
    Check(read.records.size() == whole.records.size(), "TRecordReader gives the records the splitter gives");
    TLineChecker checker;
    for (std::size_t i = 0; i < whole.records.size(); ++i) {
      bool stopped = false;
      Check(read.records[i] == checker.Check(whole.records[i], stopped) && !stopped,
            "TRecordReader gives each record as the line checker repairs it");
    }
  }
  return 0;
}
