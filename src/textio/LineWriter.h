// TLineWriter writes UTF-8 text lines to a file, a file descriptor or a list of texts,
// through a buffer, with a settable line break and an optional byte-order mark. A file
// may be written through a temporary one that replaces it at Close
// (textio/FileReplacement.h). Every write, flush and close is checked: a failure throws
// EFileError naming the file and the cause (textio/FileError.h), so a truncated file is
// never taken for a good one.
//
//   TLineWriter writer(path, false, ".XXXXXX");   // `path` is replaced at Close
//   writer.SetLineBreak("\n");
//   writer.WriteLine("a,b");
//   writer.Close();   // throws EFileError; the old `path` stays then
#ifndef DUNMARROW_TEXTIO_LINEWRITER_H_
#define DUNMARROW_TEXTIO_LINEWRITER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "textio/FileError.h"
#include "textio/FileReplacement.h"

namespace dunmarrow {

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

#endif  // DUNMARROW_TEXTIO_LINEWRITER_H_
