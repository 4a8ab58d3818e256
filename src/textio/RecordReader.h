// TRecordReader: the records of a source one by one, whatever its shape: the lines of
// NDJSON (TLineReader::ReadLine, exactly as before), or the records of JSON text (an
// array, documents, a record path; textio/JsonSplitter.h), which it reads in blocks
// through the same splitter the conversion pipeline goes on with. The shape is decided
// from the start of the decoded text (DecideInputKind) unless the format names it.
//
//   TRecordReader records(source->Reader(), format);
//   for (std::string_view record; records.Next(record);) use(record, records.StartLine());
#ifndef DUNMARROW_TEXTIO_RECORDREADER_H_
#define DUNMARROW_TEXTIO_RECORDREADER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "textio/JsonSplitter.h"
#include "textio/LineChecker.h"
#include "textio/LineReader.h"
#include "textio/RecordSplitter.h"
#include "textio/TextBlock.h"

namespace dunmarrow {

// How to read the records of a source: the format asked for and, for JSON, the path of
// the member holding the records ("data.items"; empty: the top level holds them). A
// record path implies JSON unless NDJSON is asked for, which ignores it.
struct TRecordFormat {
  TInputFormat input = TInputFormat::ifAuto;
  std::string recordPath;
};

class TRecordReader {
 public:
  // Looks at the start of `reader`'s text (waiting for it on a pipe) to decide the
  // shape. `reader` is not owned and must outlive this reader; its character filter at
  // this point is the one the records go through.
  TRecordReader(TLineReader& reader, const TRecordFormat& format);
  TRecordReader(const TRecordReader&) = delete;
  TRecordReader& operator=(const TRecordReader&) = delete;

  // The next record, its UTF-8 repaired and filtered as ReadLine does, padded past its
  // end; the view stays valid until the next call. False at the end, or when a stop was
  // seen. Throws EFileError, ESyntaxError for broken JSON, ELineTooLongError for a record
  // over the reader's size limit.
  bool Next(std::string_view& record);

  TInputKind Kind() const { return FKind; }
  bool IsJson() const { return FKind != TInputKind::ikNDJSON; }
  // Records returned so far, and the source line where the last one starts.
  std::int64_t Records() const { return IsJson() ? FRecords : FReader.LineIndex(); }
  std::int64_t StartLine() const { return IsJson() ? FStartLine : FReader.LineIndex(); }
  // Every record read from the source so far has been returned: the rest of the source
  // can go to the pipeline (through Splitter) without losing one.
  bool Drained() const { return FNext >= FSpans.size(); }
  // Gives back the memory of the block read last once every record of it was returned
  // (Drained), for a caller that keeps this reader while the rest of the source is read
  // elsewhere. Ends the validity of the last record's view.
  void Trim();
  // The room the block read last holds, given back or not.
  std::size_t BlockCapacity() const { return FBlock.Capacity(); }
  // The splitter that cuts the rest of the source, in the state this reader left it.
  TRecordSplitter& Splitter() { return *FSplitter; }
  TLineReader& LineReader() { return FReader; }

  // The size of the blocks read for JSON records.
  static constexpr std::size_t kBlockBytes = 64 * 1024;

 private:
  TLineReader& FReader;
  TInputKind FKind = TInputKind::ikNDJSON;
  std::unique_ptr<TRecordSplitter> FSplitter;
  TTextBlock FBlock;
  std::vector<TRecordSpan> FSpans;
  std::size_t FNext = 0;
  bool FEnded = false;
  std::int64_t FRecords = 0;
  std::int64_t FStartLine = 0;
  TLineChecker FChecker;
};

// The shape `format` gives the source `reader` reads; see textio/InputDetection.h for
// the rule. Peeks as far as the start of the text decides (a pretty first document to
// its close, at most the reader's size limit), taking nothing.
TInputKind DecideInputKind(TLineReader& reader, const TRecordFormat& format);

}  // namespace dunmarrow

#endif  // DUNMARROW_TEXTIO_RECORDREADER_H_
