// Coverage-guided fuzzing of the line reader: lines read one by one (ReadLine) and whole
// blocks of records (ReadBlock, cut and split by TLineSplitter, each record checked by a
// TLineChecker, as the conversion pipeline reads them) must give the same lines for the
// same bytes, whatever the block size, the pieces the bytes arrive in (line breaks, CR LF
// pairs and byte-order marks split across reads), the character filter and the line size
// limit. Also checked: every line is well-formed UTF-8, the reader counts the lines it
// returned and is at its end afterwards, and the padding past a block's data can be read,
// as the wide scans over it rely on. Any broken rule aborts, so the fuzzer keeps the input.
//
// The first input byte picks the options (bits 0-1: a memory file, or a stream in pieces
// whose sizes the next byte and the data give; bit 2: the character filter; bits 3-5: the
// block size, at least 4096 for a stream; bit 6: a line size limit of 1 to 64 bytes); the rest is
// the source.
//
// Build and run: `make fuzz` (see bench/README.md), or by hand
//   build-fuzz/LineReaderFuzzer -max_total_time=300 -max_len=4096 CORPUS_DIR
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzSource.h"
#include "textio/CharFilter.h"
#include "textio/FileError.h"
#include "textio/LineChecker.h"
#include "textio/LineReader.h"
#include "textio/RecordSplitter.h"
#include "textio/TextBlock.h"
#include "textio/Utf8.h"

namespace {

using dunmarrow::fuzz::Check;
using dunmarrow::fuzz::TFuzzSource;

using namespace dunmarrow;

constexpr std::size_t kBlockSizes[] = {1, 2, 3, 5, 16, 64, 4096, 1 << 20};

// What a reader gave: the lines, and whether a line over the limit ended it.
struct TReadResult {
  std::vector<std::string> lines;
  bool tooLong = false;
};

TFuzzSource MakeSource(bool inPieces, std::string_view pieceSizes, std::string_view data) {
  return inPieces ? TFuzzSource::Pieces(data, pieceSizes) : TFuzzSource::File(data);
}

TReadResult ReadLines(TLineReader& reader) {
  TReadResult result;
  std::string_view line;
  try {
    while (reader.ReadLine(line)) {
      Check(IsValidUtf8(line), "ReadLine gives well-formed UTF-8");
      result.lines.emplace_back(line);
    }
  } catch (const ELineTooLongError&) {
    result.tooLong = true;
  }
  if (!result.tooLong) {
    Check(reader.EndOfLines(), "the reader is at its end after the last line");
    Check(reader.LineIndex() == static_cast<std::int64_t>(result.lines.size()), "LineIndex counts the lines");
  }
  return result;
}

TReadResult ReadBlocks(TLineReader& reader, std::size_t blockBytes, std::int64_t maxLineSize) {
  TReadResult result;
  TLineSplitter splitter;
  TLineChecker checker;
  checker.SetCharFilter(reader.CharFilter());
  TTextBlock block;
  for (;;) {
    const TLineReader::TBlockResult read = reader.ReadBlock(block, splitter, blockBytes);
    if (read == TLineReader::TBlockResult::brEnd) break;
    if (read == TLineReader::TBlockResult::brTooLong) {
      result.tooLong = true;
      break;
    }
    Check(read == TLineReader::TBlockResult::brBlock, "no stop without a stop flag");
    const std::string_view data = block.View();
    Check(!data.empty(), "a block holds a record");
    // The wide scans read up to kPadding bytes past the data: they must lie inside the
    // allocation (AddressSanitizer reports a read beyond it).
    volatile char past = 0;
    for (std::size_t i = 0; i < TTextBlock::kPadding; ++i) past = past ^ data.data()[data.size() + i];
    splitter.Reset(data);
    // ReadBlock stops only at a record that does not end within what it holds; the
    // length of the others is checked record by record, as the conversion does.
    for (std::string_view record; splitter.Next(record);) {
      if (maxLineSize > 0 && record.size() > static_cast<std::size_t>(maxLineSize)) {
        result.tooLong = true;
        return result;
      }
      bool stopped = false;
      const std::string_view line = checker.Check(record, stopped);
      Check(!stopped, "no stop without a stop flag");
      result.lines.emplace_back(line);
    }
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned options = data[0];
  const std::string_view pieceSizes(reinterpret_cast<const char*>(data + 1), 1);
  const std::string_view source(reinterpret_cast<const char*>(data + 2), size - 2);
  const bool inPieces = (options & 3) == 1;
  // A socket read shorter than its piece would drop the piece's rest; reads of blocks of
  // 4096 bytes or more ask for more than any piece holds.
  const std::size_t blockBytes = kBlockSizes[((options >> 3) & 7) | (inPieces ? 6 : 0)];
  const std::int64_t maxLineSize = (options & 64) != 0 ? 1 + data[1] % 64 : 0;
  const std::shared_ptr<const TCharFilter> filter =
      (options & 4) != 0 ? std::make_shared<const TCharFilter>("a-z0-9{}[]\":,.\\t\\-") : nullptr;

  // The piece sizes come from the source itself too, so that the fuzzer moves the cuts.
  const std::string pieces = std::string(pieceSizes) + std::string(source.substr(0, 8));
  TFuzzSource lineSource = MakeSource(inPieces, pieces, source);
  TLineReader lineReader(lineSource.Fd(), false, "fuzz");
  lineReader.SetMaxLineSize(maxLineSize);
  lineReader.SetCharFilter(filter);
  const TReadResult byLine = ReadLines(lineReader);

  TFuzzSource blockSource = MakeSource(inPieces, pieces, source);
  TLineReader blockReader(blockSource.Fd(), false, "fuzz");
  blockReader.SetMaxLineSize(maxLineSize);
  blockReader.SetCharFilter(filter);
  const TReadResult byBlock = ReadBlocks(blockReader, blockBytes, maxLineSize);

  Check(byBlock.tooLong == byLine.tooLong, "ReadBlock and ReadLine meet the same over-long line");
  Check(byBlock.lines == byLine.lines, "the records of the blocks are the lines ReadLine gives");
  if (inPieces) {
    // The pieces a stream arrives in change nothing: the same bytes as one file give the
    // same lines.
    TFuzzSource fileSource = TFuzzSource::File(source);
    TLineReader fileReader(fileSource.Fd(), false, "fuzz");
    fileReader.SetMaxLineSize(maxLineSize);
    fileReader.SetCharFilter(filter);
    const TReadResult whole = ReadLines(fileReader);
    Check(whole.tooLong == byLine.tooLong && whole.lines == byLine.lines,
          "a stream in pieces gives the lines of the same bytes read as a file");
  }
  return 0;
}
