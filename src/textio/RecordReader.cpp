#include "textio/RecordReader.h"

#include <algorithm>

#include "textio/InputDetection.h"

namespace dunmarrow {

TInputKind DecideInputKind(TLineReader& reader, const TRecordFormat& format) {
  if (format.input == TInputFormat::ifNDJSON) return TInputKind::ikNDJSON;
  // A record path reads the member of an object, whatever the text looks like.
  if (!format.recordPath.empty()) return TInputKind::ikDocuments;
  // The text is peeked one read more at a time, each new piece looked at once: from a
  // pipe the shape is decided as soon as the bytes that decide it came, and a long first
  // document is checked as it streams in (it stays in the reader's buffer, to be read as
  // a record). The record size limit bounds the wait.
  TInputDetector detector(reader.MaxLineSize());
  for (std::size_t seen = 0; !detector.Decided();) {
    const std::string_view head = reader.Peek(seen + 1);
    if (head.size() <= seen) {  // the text ends
      detector.Finish();
      break;
    }
    detector.Feed(head.substr(seen));
    seen = head.size();
    // Asked for JSON, an object first is documents however it goes on.
    if (format.input == TInputFormat::ifJSON && detector.First() == '{') return TInputKind::ikDocuments;
  }
  // Asked for JSON, NDJSON text is documents one after another.
  if (format.input == TInputFormat::ifJSON && detector.Kind() == TInputKind::ikNDJSON) return TInputKind::ikDocuments;
  return detector.Kind();
}

TRecordReader::TRecordReader(TLineReader& reader, const TRecordFormat& format)
    : FReader(reader), FKind(DecideInputKind(reader, format)) {
  FChecker.SetCharFilter(reader.CharFilter());
  if (IsJson()) {
    FSplitter = std::make_unique<TJsonSplitter>(reader.FileName(), FKind, format.recordPath);
  } else {
    FSplitter = std::make_unique<TLineSplitter>();
  }
}

bool TRecordReader::Next(std::string_view& record) {
  if (!IsJson()) return FReader.ReadLine(record);
  while (FNext >= FSpans.size()) {
    if (FEnded) return false;
    FNext = 0;
    FSpans.clear();
    switch (FReader.ReadBlock(FBlock, *FSplitter, kBlockBytes)) {
      case TLineReader::TBlockResult::brBlock:
        FSplitter->TakeSpans(FSpans);
        break;
      case TLineReader::TBlockResult::brTooLong:
        throw ELineTooLongError(TLineReader::RecordTooLongText(FRecords + 1, FSplitter->OpenRecordLine(),
                                                               FReader.FileName(), FReader.MaxLineSize()));
      case TLineReader::TBlockResult::brEnd:
      case TLineReader::TBlockResult::brStopped:
        FEnded = true;
        FBlock.Release();  // a long record's room is not kept to the end of the run
        return false;
    }
  }
  const TRecordSpan& span = FSpans[FNext++];
  const std::string_view raw = FBlock.View().substr(span.begin, span.end - span.begin);
  if (FReader.MaxLineSize() > 0 && raw.size() > static_cast<std::size_t>(FReader.MaxLineSize()))
    throw ELineTooLongError(
        TLineReader::RecordTooLongText(FRecords + 1, span.line, FReader.FileName(), FReader.MaxLineSize()));
  bool stopped = false;
  record = FChecker.Check(raw, stopped);
  if (stopped) {
    FEnded = true;
    FSpans.clear();
    return false;
  }
  ++FRecords;
  FStartLine = span.line;
  return true;
}

void TRecordReader::Trim() {
  if (Drained()) FBlock.Release();
}

}  // namespace dunmarrow
