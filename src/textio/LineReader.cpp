#include "textio/LineReader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "textio/ByteSize.h"
#include "textio/ByteSource.h"
#include "textio/FileAccess.h"
#include "textio/RecordSplitter.h"
#include "textio/Utf8.h"

namespace dunmarrow {

TLineReader::TLineReader(const std::string& fileName)
    : FSource(std::make_unique<TDescriptorSource>(OpenForReading(fileName), true, fileName)), FFileName(fileName) {
  InitStream();
}

TLineReader::TLineReader(int fd, bool ownsFd, std::string displayName)
    : FSource(std::make_unique<TDescriptorSource>(fd, ownsFd, displayName)), FFileName(std::move(displayName)) {
  InitStream();
}

TLineReader::TLineReader(std::unique_ptr<TByteSource> source, std::string displayName)
    : FSource(std::move(source)), FFileName(std::move(displayName)) {
  InitStream();
}

TLineReader::TLineReader(const std::vector<std::string>& lines) : FLines(&lines) {}

TLineReader::~TLineReader() { Close(); }

void TLineReader::InitStream() {
  FStreamSize = FSource->Size();
  FWaitsForInput = FSource->WaitsForInput();
  FFirstBlock = FSource->StartsText();  // only a text's start can hold its mark
  ResizeBuffer(kSmallCapacity);
}

int TLineReader::Descriptor() const { return FSource ? FSource->Descriptor() : -1; }

void TLineReader::Close() {
  FSource.reset();
  FLines = nullptr;
  std::free(FBuffer);
  FBuffer = nullptr;
  FCapacity = 0;
  FBegin = FEnd = FNextLf = 0;
  FEof = true;
}

void TLineReader::ResizeBuffer(std::size_t capacity) {
  void* grown = std::realloc(FBuffer, capacity + TTextBlock::kPadding);
  if (grown == nullptr) throw EFileError(FileErrorText("Cannot read file", FFileName, ENOMEM));
  FBuffer = static_cast<char*>(grown);
  FCapacity = capacity;
  std::memset(FBuffer + FEnd, 0, TTextBlock::kPadding);
}

void TLineReader::Compact() {
  if (FBegin > 0) {
    std::memmove(FBuffer, FBuffer + FBegin, FEnd - FBegin);
    FEnd -= FBegin;
    FNextLf = FNextLf > FBegin ? FNextLf - FBegin : 0;
    FBegin = 0;
  }
}

void TLineReader::Trim() {
  if (!FSource || FCapacity <= kSmallCapacity || FEnd - FBegin + kBlockSize > kSmallCapacity) return;
  Compact();
  ResizeBuffer(kSmallCapacity);
}

void TLineReader::MakeRoom() {
  Compact();
  if (FCapacity > kSmallCapacity && FEnd + kBlockSize <= kSmallCapacity) {
    // A long line has gone: give its memory back.
    ResizeBuffer(kSmallCapacity);
  } else if (FCapacity - FEnd < kBlockSize) {
    // A line longer than the buffer makes it grow, by half, never past what the longest
    // allowed line needs.
    std::size_t capacity = std::max(FEnd + kBlockSize, FCapacity + FCapacity / 2);
    if (FMaxLineSize > 0) {
      const std::size_t most = static_cast<std::size_t>(FMaxLineSize) + kSmallCapacity;
      capacity = std::max(FEnd + kBlockSize, std::min(capacity, most));
    }
    ResizeBuffer(capacity);
  }
}

std::string TLineReader::LineTooLongText(std::int64_t line, std::string_view fileName, std::int64_t limit) {
  return "Line " + std::to_string(line) + " of \"" + std::string(fileName) +
         "\" is longer than the line size limit of " + ByteSizeText(limit) + ".";
}

std::string TLineReader::RecordTooLongText(std::int64_t record, std::int64_t line, std::string_view fileName,
                                           std::int64_t limit) {
  return "Record " + std::to_string(record) + (line > 0 ? " (line " + std::to_string(line) + ")" : std::string()) +
         " of \"" + std::string(fileName) + "\" is longer than the line size limit of " + ByteSizeText(limit) + ".";
}

void TLineReader::CheckLineSize(std::size_t length) const {
  if (FMaxLineSize <= 0 || length <= static_cast<std::size_t>(FMaxLineSize)) return;
  throw ELineTooLongError(LineTooLongText(FLineIndex + 1, FFileName, FMaxLineSize));
}

bool TLineReader::InputReady() const { return !FWaitsForInput || !FSource || FSource->Poll(0); }

std::string_view TLineReader::Peek(std::size_t bytes) {
  while (FEnd - FBegin < bytes && FillBuffer()) {
  }
  return FBuffer != nullptr ? std::string_view(FBuffer + FBegin, FEnd - FBegin) : std::string_view();
}

bool TLineReader::WaitForInput() {
  if (!FWaitsForInput || FStopFlag == nullptr) return true;
  for (;;) {
    if (FStopFlag->load(std::memory_order_relaxed)) return false;
    if (FSource->Poll(kStopPollMs)) return true;
  }
}

bool TLineReader::FillBuffer() {
  if (!FSource || FEof) return false;
  // Each read asks for one block, so the position runs ahead of the lines returned by no
  // more than a block.
  MakeRoom();
  ReadMore(kBlockSize);
  return true;
}

void TLineReader::ReadMore(std::size_t size) {
  for (;;) {
    if (!WaitForInput()) {
      FEof = true;
      break;
    }
    std::ptrdiff_t n = 0;
    try {
      n = FSource->Read(FBuffer + FEnd, std::min(size, FCapacity - FEnd));
    } catch (...) {
      FEof = true;
      throw;
    }
    if (n < 0) {
      // A stop requested while waiting for input (a pipe, a terminal) ends the reading.
      if (StopRequested()) {
        FEof = true;
        break;
      }
      continue;
    }
    if (n == 0) {
      FEof = true;
      break;
    }
    FEnd += static_cast<std::size_t>(n);
    FStreamPosition += n;
    // The mark is looked for in the first three bytes of the stream only; a pipe may
    // deliver fewer than that in its first read. Wait for more only while the bytes could
    // still be the start of a mark, so a short first line from a terminal is not held up.
    if (FFirstBlock && FEnd < kUtf8Preamble.size() && kUtf8Preamble.starts_with(std::string_view(FBuffer, FEnd)))
      continue;
    break;
  }
  // Wide loads that start in the data read zeros past it (see TTextBlock).
  std::memset(FBuffer + FEnd, 0, TTextBlock::kPadding);
  if (FFirstBlock) {
    FFirstBlock = false;
    if (std::string_view(FBuffer, FEnd).starts_with(kUtf8Preamble)) FBegin = kUtf8Preamble.size();
  }
}

TLineReader::TBlockResult TLineReader::ReadBlock(TTextBlock& block, TRecordSplitter& splitter, std::size_t blockBytes) {
  block.Clear();
  if (!FSource) return TBlockResult::brEnd;
  blockBytes = std::max<std::size_t>(blockBytes, 1);
  std::size_t known = 0;  // bytes after FBegin that hold no record end
  auto cutAt = [&](std::size_t avail) {
    const std::string_view data(FBuffer + FBegin, avail);
    if (!FEof || !FEndCheck) return splitter.Cut(data, known, FEof);
    try {
      return splitter.Cut(data, known, true);
    } catch (const EFileError&) {
      FEndCheck();  // a source that failed at its end: that failure is the cause
      throw;
    }
  };
  for (;;) {
    const std::size_t avail = FEnd - FBegin;
    // From a pipe, what came so far goes on at once rather than wait for a whole block.
    if (avail >= blockBytes || FEof || (avail > known && !InputReady())) {
      const std::size_t cut = cutAt(avail);
      if (cut > 0) break;
      if (FEof) return TBlockResult::brEnd;  // nothing is left
      // One record longer than a block: read on, unless it breaks the limit or a stop came.
      known = avail;
      if (FMaxLineSize > 0 && splitter.OpenRecordBytes(avail) > static_cast<std::size_t>(FMaxLineSize))
        return TBlockResult::brTooLong;
      if (avail >= kBlockSize && StopRequested()) {
        FEof = true;
        FBegin = FEnd;
        return TBlockResult::brStopped;
      }
    }
    // Room for the rest of a block, or for one more piece of a long record.
    Compact();
    const std::size_t want = FEnd < blockBytes ? blockBytes - FEnd : kBlockSize;
    if (FCapacity - FEnd < want) {
      std::size_t capacity = std::max(FEnd + want, FCapacity + FCapacity / 2);
      if (FMaxLineSize > 0) {
        const std::size_t most = static_cast<std::size_t>(FMaxLineSize) + kSmallCapacity;
        capacity = std::max(FEnd + want, std::min(capacity, most));
      }
      ResizeBuffer(capacity);
    }
    ReadMore(want);
  }
  const std::size_t avail = FEnd - FBegin;
  const std::size_t cut = cutAt(avail);
  // The block takes the buffer with its records; the reader goes on in the block's old
  // buffer with the bytes after the cut.
  const std::size_t rest = avail - cut;
  splitter.Advance(cut);
  std::swap(FBuffer, block.FData);
  std::swap(FCapacity, block.FCapacity);
  block.FBegin = FBegin;
  block.FEnd = FBegin + cut;
  const char* const carry = block.FData + block.FEnd;
  FBegin = FEnd = FNextLf = 0;
  // Room for the carried bytes and the next block, so the next reads need no realloc.
  const std::size_t capacity = rest + blockBytes + kBlockSize;
  if (FBuffer == nullptr || FCapacity < rest || FCapacity > 4 * capacity) {
    std::free(FBuffer);
    FBuffer = nullptr;
    FCapacity = 0;
    ResizeBuffer(capacity);
  }
  std::memcpy(FBuffer, carry, rest);
  FEnd = rest;
  std::memset(FBuffer + FEnd, 0, TTextBlock::kPadding);
  // What follows the block's records in its buffer is the carried start of the next one,
  // still readable as padding.
  return TBlockResult::brBlock;
}

bool TLineReader::NextRawLine(std::string_view& line) {
  std::size_t scanned = 0;  // bytes after FBegin known to hold no CR
  // A line that needs more than the bytes read so far: read on, unless a stop came or
  // the line already breaks the limit. False when the reading ends for a stop.
  auto readOn = [&](std::size_t lineSoFar) {
    CheckLineSize(lineSoFar);
    if (lineSoFar >= kBlockSize && StopRequested()) {
      FEof = true;
      FBegin = FEnd;
      return false;
    }
    FillBuffer();
    return true;
  };
  for (;;) {
    char* const data = FBuffer;
    // The next LF: reuse the one found for an earlier line unless it was consumed.
    std::size_t lf = std::max(FNextLf, FBegin);
    if (lf < FEnd && data[lf] != '\n') {
      const auto* p = static_cast<const char*>(std::memchr(data + lf, '\n', FEnd - lf));
      lf = p != nullptr ? static_cast<std::size_t>(p - data) : FEnd;
    }
    FNextLf = lf;
    const char* const b = data + FBegin;
    const std::size_t avail = FEnd - FBegin;
    const std::size_t lfAt = lf - FBegin;  // == avail when no LF was read yet
    const auto* cr = static_cast<const char*>(std::memchr(b + scanned, '\r', lfAt - scanned));
    std::size_t len = 0, skip = 0;
    if (cr != nullptr) {
      len = static_cast<std::size_t>(cr - b);
      if (len + 1 < avail) {
        skip = b[len + 1] == '\n' ? 2 : 1;
      } else if (FEof) {
        skip = 1;
      } else {
        // A CR at the end of what was read: whether an LF follows decides the break.
        // (FillBuffer keeps the unread bytes in order, so offsets from FBegin hold.)
        scanned = len;
        if (!readOn(len)) return false;
        continue;
      }
    } else if (lfAt < avail) {
      len = lfAt;
      skip = 1;
    } else if (FEof) {
      if (avail == 0) {
        if (FCapacity > kSmallCapacity) {  // nothing left to hold
          FBegin = FEnd = FNextLf = 0;
          ResizeBuffer(kSmallCapacity);
        }
        return false;
      }
      len = avail;
    } else {
      scanned = avail;
      if (!readOn(avail)) return false;
      continue;
    }
    CheckLineSize(len);
    line = std::string_view(b, len);
    FBegin += len + skip;
    return true;
  }
}

std::string_view TLineReader::FinishLine(std::string_view raw, bool& stopped) {
  const std::string_view line = FChecker.Check(raw, stopped);
  if (stopped) return {};
  ++FLineIndex;
  return line;
}

bool TLineReader::ReadLine(std::string_view& line) {
  line = {};
  if (FLines != nullptr) {
    if (FLineIndex >= static_cast<std::int64_t>(FLines->size())) return false;
    bool stopped = false;
    line = FinishLine((*FLines)[static_cast<std::size_t>(FLineIndex)], stopped);
    return !stopped;
  }
  if (!FSource) return false;
  std::string_view raw;
  if (!NextRawLine(raw)) return false;
  bool stopped = false;
  line = FinishLine(raw, stopped);
  if (stopped) {  // the rest of a long line is not looked at after a stop
    FEof = true;
    FBegin = FEnd;
    return false;
  }
  return true;
}

bool TLineReader::ReadLine(std::string& line) {
  std::string_view view;
  const bool ok = ReadLine(view);
  line.assign(view);
  return ok;
}

std::string TLineReader::ReadLine() {
  std::string_view view;
  ReadLine(view);
  return std::string(view);
}

bool TLineReader::EndOfLines() {
  if (FLines != nullptr) return FLineIndex >= static_cast<std::int64_t>(FLines->size());
  if (!FSource) return true;
  while (FBegin == FEnd && !FEof) FillBuffer();
  return FBegin == FEnd;
}

}  // namespace dunmarrow
