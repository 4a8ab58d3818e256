// TLineReader returns the lines of a UTF-8 text file, a file descriptor or a list of
// texts one by one. Lines end at LF, CR LF or a lone CR; a leading byte-order mark is
// skipped; malformed UTF-8 becomes U+FFFD and a character filter (SetCharFilter,
// textio/CharFilter.h) can remove every character outside an allowed set, both by the
// reader's TLineChecker (textio/LineChecker.h). For a caller that splits and checks the
// records itself, ReadBlock hands on the raw bytes of whole records in blocks read
// straight into their buffers (textio/TextBlock.h), and Peek shows the first bytes
// before the reading is decided. Failures throw EFileError naming the file and the
// cause (textio/FileError.h).
//
//   TLineReader reader(path);
//   reader.SetMaxLineSize(limit);   // ELineTooLongError past it
//   for (std::string_view line; reader.ReadLine(line);) use(line, reader.LineIndex());
#ifndef DUNMARROW_TEXTIO_LINEREADER_H_
#define DUNMARROW_TEXTIO_LINEREADER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "textio/FileError.h"
#include "textio/LineChecker.h"
#include "textio/TextBlock.h"

namespace dunmarrow {

class TByteSource;
class TCharFilter;
class TRecordSplitter;

class TLineReader {
 public:
  // Opens `fileName` for reading. Throws EFileError ("Cannot open file ...").
  explicit TLineReader(const std::string& fileName);
  // Reads an open descriptor (standard input, say); `displayName` names it in errors.
  // Closes it at the end only when `ownsFd`.
  TLineReader(int fd, bool ownsFd, std::string displayName);
  // Reads `source` (never null), named `displayName` in errors.
  TLineReader(std::unique_ptr<TByteSource> source, std::string displayName);
  // Returns the texts of `lines` one by one; `lines` must outlive the reader.
  explicit TLineReader(const std::vector<std::string>& lines);
  ~TLineReader();
  TLineReader(const TLineReader&) = delete;
  TLineReader& operator=(const TLineReader&) = delete;

  // The character filter every line returned from the next one on goes through; null (the
  // default) removes nothing. ReadBlock's bytes are never filtered: a caller that checks
  // them itself gives its checkers CharFilter().
  void SetCharFilter(std::shared_ptr<const TCharFilter> filter) { FChecker.SetCharFilter(std::move(filter)); }
  const std::shared_ptr<const TCharFilter>& CharFilter() const { return FChecker.CharFilter(); }

  // The next line without its break, filtered when the reader has a filter. The view stays valid
  // until the next call on this reader. False, with an empty view, when no line is left
  // or when the stop flag was seen set while a long line was being read.
  // Throws EFileError when reading fails, ELineTooLongError past the line size limit.
  bool ReadLine(std::string_view& line);
  bool ReadLine(std::string& line);
  std::string ReadLine();
  // What repairing and filtering changed in the line ReadLine returned last.
  const TLineChanges& LastLineChanges() const { return FChecker.Changes(); }

  // Block reading, for a caller that splits and checks the records itself (on other
  // threads): the raw bytes of whole records, as `splitter` cuts them, go into `block`,
  // whose buffer is exchanged with the reader's, so they are read into memory once and
  // never copied (only the start of a record cut by the end of the read moves). A block
  // holds about `blockBytes` bytes, or one record that is longer, or from a source that
  // waits for input (a pipe), the records that came so far. A splitter that cuts outside
  // records too (JSON) may hand on a block of text between records alone, so that only a
  // record is ever carried from one read to the next and counted against MaxLineSize.
  // The bytes are neither checked nor filtered and no line is counted; a byte-order mark
  // at the start is still skipped, and ReadLine and ReadBlock may follow one another.
  enum class TBlockResult {
    brBlock,    // `block` holds the bytes up to the splitter's cut: records, or none
    brEnd,      // no byte is left
    brStopped,  // the stop flag was seen while a long record was read
    brTooLong,  // the next record is longer than MaxLineSize (it is not read whole)
  };
  TBlockResult ReadBlock(TTextBlock& block, TRecordSplitter& splitter, std::size_t blockBytes);

  // Called by ReadBlock when the source has ended and the splitter fails on its last
  // bytes: a source whose end can itself be a failure (a decoder that met a cut-off
  // archive) throws that failure here, which then wins over the splitter's error.
  void SetEndCheck(std::function<void()> check) { FEndCheck = std::move(check); }

  // False when reading would wait now: a pipe, socket or terminal with no byte ready.
  bool InputReady() const;

  // The bytes not yet returned, read on until at least `bytes` of them are held or the
  // source ends, for a caller that decides from the first bytes how to read the rest.
  // Nothing is taken; the view stays valid until the next read.
  std::string_view Peek(std::size_t bytes);

  // The text of ELineTooLongError for line `line` of `fileName` over `limit` bytes.
  static std::string LineTooLongText(std::int64_t line, std::string_view fileName, std::int64_t limit);
  // The same for JSON record `record`, which starts on source line `line` (0: not known).
  static std::string RecordTooLongText(std::int64_t record, std::int64_t line, std::string_view fileName,
                                       std::int64_t limit);

  // True when every byte has been read and no line is left.
  bool EndOfLines();
  // Lines returned so far.
  std::int64_t LineIndex() const { return FLineIndex; }
  // Size of the file (0 for a list reader or a pipe) and the bytes taken from it so far;
  // the position runs ahead of the lines returned by at most one block.
  std::int64_t StreamSize() const { return FStreamSize; }
  std::int64_t StreamPosition() const { return FStreamPosition; }
  const std::string& FileName() const { return FFileName; }

  // A flag that, once set, ends the input instead of waiting on a pipe, a socket or a
  // terminal: such a source is polled (at most every kStopPollMs) while the flag can be
  // seen, and a read interrupted by a signal looks at it too. Not owned; must outlive the
  // reader.
  // It is also looked at for every block of a line longer than one block, so a stop takes
  // effect inside a long line too (that line is then not returned).
  void SetStopFlag(const std::atomic<bool>* flag) {
    FStopFlag = flag;
    FChecker.SetStopFlag(flag);
  }

  // The longest line, in bytes without its break, the reader accepts; a longer one throws
  // ELineTooLongError before it is held whole. 0 (the default) sets no limit. The memory
  // the reader holds stays near the longest line read plus two blocks.
  void SetMaxLineSize(std::int64_t bytes) { FMaxLineSize = bytes; }
  std::int64_t MaxLineSize() const { return FMaxLineSize; }

  // The open descriptor of a file or descriptor reader, -1 otherwise (or once closed).
  int Descriptor() const;

  void Close();

  // Gives back the memory a long line returned earlier still holds, for a caller that
  // keeps the reader while it does other work. Ends the validity of the last line's view.
  void Trim();

  static constexpr std::size_t kBlockSize = 256 * 1024;
  static constexpr int kStopPollMs = 100;
  // The buffer's size between long lines.
  static constexpr std::size_t kSmallCapacity = 2 * kBlockSize;

 private:
  void InitStream();
  // Reads one more block after the unread bytes; false at the end of the stream.
  bool FillBuffer();
  // Reads at most `size` bytes (at least one, room permitting) after FEnd; sets FEof at
  // the end of the stream or when a stop ends a wait.
  void ReadMore(std::size_t size);
  // Makes room for one more block after FEnd, moving the unread bytes to the front and
  // growing or shrinking the buffer as they need.
  void MakeRoom();
  // Moves the unread bytes to the front of the buffer.
  void Compact();
  void ResizeBuffer(std::size_t capacity);
  // Throws ELineTooLongError when a line of `length` bytes breaks the limit.
  void CheckLineSize(std::size_t length) const;
  bool StopRequested() const { return FStopFlag != nullptr && FStopFlag->load(std::memory_order_relaxed); }
  // Waits until the stream has bytes (or its end) to read; false when the stop flag was
  // set meanwhile. Returns at once for a regular file or without a stop flag.
  bool WaitForInput();
  bool NextRawLine(std::string_view& line);
  // Repairs and filters a line and counts it. `stopped` is set when a stop was seen while
  // a long line was checked; the line is then not finished.
  std::string_view FinishLine(std::string_view raw, bool& stopped);

  std::unique_ptr<TByteSource> FSource;  // null for a list reader, or once closed
  std::string FFileName;
  const std::atomic<bool>* FStopFlag = nullptr;
  std::function<void()> FEndCheck;
  bool FWaitsForInput = false;  // a pipe, socket or terminal: a read may wait without end
  const std::vector<std::string>* FLines = nullptr;
  // Allocated with malloc and grown with realloc: a large block is then moved by the
  // system's page remapping, without a second copy of a long line, and bytes not yet
  // read take no memory. Padded as a TTextBlock is, with which it is exchanged.
  char* FBuffer = nullptr;
  std::size_t FCapacity = 0;
  std::int64_t FMaxLineSize = 0;
  std::size_t FBegin = 0;  // first unread byte in FBuffer
  std::size_t FEnd = 0;    // one past the last byte read into FBuffer
  // No LF lies between FBegin and FNextLf (when FNextLf >= FBegin); an LF at FNextLf is
  // thus the next one. Spares rescanning the rest of the block for every line of a file
  // whose lines end at a lone CR.
  std::size_t FNextLf = 0;
  bool FEof = false;
  bool FFirstBlock = true;
  TLineChecker FChecker;
  std::int64_t FLineIndex = 0;
  std::int64_t FStreamSize = 0;
  std::int64_t FStreamPosition = 0;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_TEXTIO_LINEREADER_H_
