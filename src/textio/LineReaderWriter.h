// Reading and writing UTF-8 text files line by line.
//
// TLineReader returns the lines of a file, a file descriptor or a list of texts. Lines
// end at LF, CR LF or a lone CR; a leading byte-order mark is skipped; malformed UTF-8
// becomes U+FFFD. A character filter (SetCharFilter, textio/CharFilter.h) can remove
// every character outside an allowed set from every line the reader returns.
//
// TLineWriter writes lines through a buffer with a settable line break and an optional
// byte-order mark. Every write, flush and close is checked: a failure throws EFileError
// naming the file and the cause, so a truncated file is never taken for a good one.
#ifndef DUNMARROW_TEXTIO_LINEREADERWRITER_H_
#define DUNMARROW_TEXTIO_LINEREADERWRITER_H_

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "textio/FileError.h"
#include "textio/FileReplacement.h"
#include "textio/TextBlock.h"

namespace dunmarrow {

class TByteSource;
class TCharFilter;
class TRecordSplitter;

// "512 MiB", "3 KiB", "1000 bytes": a size in the largest binary unit that divides it.
std::string ByteSizeText(std::int64_t bytes);

// Reads a size: a whole number of bytes, optionally followed by K, M or G (either case)
// for KiB, MiB or GiB. False for anything else, for 0 and for sizes beyond 2^62.
bool ParseByteSize(std::string_view text, std::int64_t& bytes);

// True when `fileName` names a pipe, a socket or a device (links followed): reading it
// may wait for input without end, so a window must not read it to show a preview.
bool IsStreamFile(const std::string& fileName);

// Copies the whole file `from` to the open descriptor `toFd` (named `toName` in errors)
// from its current position. Throws EFileError naming the file and the cause.
void CopyFileInto(const std::string& from, int toFd, const std::string& toName);

// The lenient UTF-8 encoding both classes use.
class TFixedUTF8Encoding {
 public:
  static int GetMaxByteCount(int charCount) { return (charCount + 1) * 3; }
  static int GetMaxCharCount(int byteCount) { return byteCount + 1; }
  static std::string_view GetPreamble();
  // Appends `bytes` to `out`, each maximal ill-formed subsequence replaced by U+FFFD.
  static void Decode(std::string_view bytes, std::string& out);
};

// What checking one line changed: ill-formed UTF-8 sequences written as U+FFFD, and
// UTF-16 code units the character filter removed.
struct TLineChanges {
  std::int64_t repaired = 0;
  std::int64_t filtered = 0;
  bool Any() const { return (repaired | filtered) != 0; }
};

// Makes a raw line what TLineReader::ReadLine returns: malformed UTF-8 repaired (each
// maximal ill-formed sequence becomes U+FFFD), then its character filter applied when it
// has one. One per thread.
class TLineChecker {
 public:
  // `stopFlag` (may be null) is looked at between the pieces of a long line's check.
  explicit TLineChecker(const std::atomic<bool>* stopFlag = nullptr) : FStopFlag(stopFlag) {}
  void SetStopFlag(const std::atomic<bool>* flag) { FStopFlag = flag; }
  // The filter applied from the next Check on; null (the default) removes nothing.
  void SetCharFilter(std::shared_ptr<const TCharFilter> filter) { FFilter = std::move(filter); }
  const std::shared_ptr<const TCharFilter>& CharFilter() const { return FFilter; }
  // `raw` itself when it needs nothing, else a view into this checker's buffers, valid
  // until the next call. `stopped` is set (and the view empty) when a stop was seen while
  // a long line was checked.
  std::string_view Check(std::string_view raw, bool& stopped);
  // What the last Check changed.
  const TLineChanges& Changes() const { return FChanges; }

 private:
  bool IsWellFormed(std::string_view s, bool& stopped) const;

  const std::atomic<bool>* FStopFlag = nullptr;
  std::shared_ptr<const TCharFilter> FFilter;
  TLineChanges FChanges;
  std::string FScratch;        // a line that had to be repaired
  std::string FFilterScratch;  // a line the filter changed
};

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

class TLineWriter {
 public:
  // Writes to `fileName`, created anew (or appended to). With a non-empty `tempFileExt`
  // the lines go to fileName + tempFileExt, which replaces `fileName` at Close.
  // Throws EFileError ("Cannot create file ...").
  TLineWriter(const std::string& fileName, bool append, const std::string& tempFileExt = {});
  // Writes to an open descriptor (a temporary file, standard output); `displayName`
  // names it in errors. With `append` false a regular file is truncated first.
  TLineWriter(int fd, bool ownsFd, bool append, std::string displayName);
  // Appends texts to `lines` (cleared first unless `append`); no breaks, no buffer.
  TLineWriter(std::vector<std::string>& lines, bool append);
  // Closes; an error at this point cannot be reported, so call Close() first.
  ~TLineWriter();
  TLineWriter(const TLineWriter&) = delete;
  TLineWriter& operator=(const TLineWriter&) = delete;

  // Writes `s` and the line break. Throws EFileError when writing fails.
  void WriteLine(std::string_view s);
  // Writes `text` as it is: lines that hold their breaks already.
  void WriteText(std::string_view text);
  void WriteLines(const std::vector<std::string>& lines);
  // Hands the buffered bytes to the system. The mark goes before the first bytes written
  // to an empty stream, so a writer that writes nothing leaves no mark. Once a write has
  // failed, every later Flush throws the same EFileError.
  void Flush();
  // Flushes and closes; in temporary-file mode renames the temporary file over the
  // target. Throws EFileError on any failure, after which the temporary file is gone and
  // the target untouched. A second Close does nothing, or throws the same error again.
  void Close();

  std::int64_t LineIndex() const { return FLineIndex; }
  bool AutoFlush() const { return FAutoFlush; }
  void SetAutoFlush(bool v) { FAutoFlush = v; }
  const std::string& LineBreak() const { return FLineBreak; }
  void SetLineBreak(std::string_view v) { FLineBreak.assign(v); }
  bool WriteBOM() const { return FWriteBOM; }
  void SetWriteBOM(bool v) { FWriteBOM = v; }
  std::time_t LastWriteTime() const { return FLastWriteTime; }
  const std::string& FileName() const { return FFileName; }

  // A flag looked at between the pieces of a line longer than the buffer: once it is
  // set the writer stops writing, so a stop takes effect inside a long line too. The
  // stream then holds part of the output: Stopped() tells, and every later Flush and
  // Close throws. Not owned; must outlive the writer.
  void SetStopFlag(const std::atomic<bool>* flag) { FStopFlag = flag; }
  bool Stopped() const { return FStopped; }

  // Called with the number of bytes after each write the system took (a buffer, a
  // piece of a long line), never per line: the owner of the descriptor follows the
  // stream with it (an output file starts writing it to disk).
  void SetWrittenHook(std::function<void(std::size_t)> hook) { FWrittenHook = std::move(hook); }

  static constexpr std::size_t kBufferSize = 256 * 1024;
  // A long line is handed to the system in pieces of this size.
  static constexpr std::size_t kLongWritePiece = 4 << 20;

 private:
  void InitWriter();
  void WriteBytes(std::string_view bytes);
  void WriteAll(const char* data, std::size_t size);

  int FFd = -1;
  bool FOwnsFd = false;
  std::vector<std::string>* FLines = nullptr;
  std::int64_t FLineIndex = 0;
  bool FAutoFlush = false;
  std::string FBuffer;
  std::string FLineBreak = "\r\n";
  bool FWriteBOM = false;
  std::int64_t FStreamPosition = 0;  // bytes in the stream before the buffered ones
  std::time_t FLastWriteTime = 0;
  std::string FFileName;          // the target, for messages and the final rename
  TFileReplacement FReplacement;  // written instead of FFileName when under way
  // The first failure of a write or of Close: the stream then holds an unknown part of
  // the output, so every later Flush and Close fails with this text rather than write the
  // rest after a gap or look like a success.
  std::string FError;
  const std::atomic<bool>* FStopFlag = nullptr;
  bool FStopped = false;
  std::function<void(std::size_t)> FWrittenHook;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_TEXTIO_LINEREADERWRITER_H_
