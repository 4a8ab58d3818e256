#include "textio/RecordReader.h"

#include <algorithm>

namespace dunmarrow {

TInputKind DecideInputKind(TLineReader& reader, const TRecordFormat& format) {
  if (format.input == TInputFormat::ifNDJSON) return TInputKind::ikNDJSON;
  // A byte more at a time: from a pipe, the shape is decided as soon as the first line
  // came, without waiting for a fixed amount.
  TInputKind kind = TInputKind::ikNDJSON;
  for (std::size_t want = 1;;) {
    const std::string_view head = reader.Peek(want);
    const bool final = head.size() < want || head.size() >= kDetectBytes;
    if (DetectInputKind(head, final, kind)) break;
    want = head.size() + 1;
  }
  if (!format.recordPath.empty()) return TInputKind::ikDocuments;
  // Asked for JSON, NDJSON text is documents one after another.
  if (format.input == TInputFormat::ifJSON && kind == TInputKind::ikNDJSON) return TInputKind::ikDocuments;
  return kind;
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
