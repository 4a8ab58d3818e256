// Sources that are not plain UTF-8: compressed (gzip, zstd, xz, bzip2) or in UTF-16 or
// UTF-32 with a byte-order mark. A source is recognised by its first bytes, whatever its
// name, and decoded on a thread of its own into a pipe that an ordinary TLineReader reads
// as it reads standard input, so decoding overlaps the work on the lines. Plain sources
// (a UTF-8 byte-order mark included) are read directly, exactly as before.
//
// Errors of the decoding thread (a truncated or corrupt archive) reach the reader's owner
// only through Finish(): the reader itself just meets the end of the data. Call Finish()
// after the reader reported its end, before taking the result for complete.
//
//   std::unique_ptr<TSourceReader> source = TSourceReader::Open(name, &stopFlag);
//   while (source->Reader().ReadLine(line)) { ...; progress(source->Position()); }
//   source->Finish();  // throws EFileError naming the source and the cause
#ifndef DUNMARROW_TEXTIO_SOURCEDECODER_H_
#define DUNMARROW_TEXTIO_SOURCEDECODER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "textio/ByteSource.h"
#include "textio/LineReader.h"

namespace dunmarrow {

enum class TSourceFormat { sfPlain, sfGzip, sfZstd, sfXz, sfBzip2, sfUtf16LE, sfUtf16BE, sfUtf32LE, sfUtf32BE };

// Bytes enough to recognise every format.
inline constexpr std::size_t kSourceHeadSize = 10;

// The format the first bytes of a source announce; sfPlain for anything else.
TSourceFormat DetectSourceFormat(std::string_view head);
// True while `head` (shorter than kSourceHeadSize) could still grow into the start of a
// format other than plain: more bytes are needed to decide.
bool CouldStartEncodedSource(std::string_view head);
// The compression format whose start `source`, all the bytes a source holds, is cut off
// within, so that decoding it reports the data cut; sfPlain for a source too long for
// that and for one that may well be text ("(", "BZ"; the rule is in the definition).
TSourceFormat CutArchiveFormat(std::string_view source);
// "gzip", "UTF-16LE", ...; "plain" for sfPlain.
std::string_view SourceFormatName(TSourceFormat format);

// Decodes one source into a pipe on a thread of its own. The thread ends at the
// end of the source, on an error, when Stop() is called, when the stop flag given is set,
// or when the pipe's read end is closed. Buffers are fixed: memory does not grow with the
// source.
class TSourceDecoder {
 public:
  // Starts decoding `source` (never null; released on the decoding thread at its end) as
  // `format` (not sfPlain). `displayName` names it in errors. `stopFlag` may be null.
  // Throws EFileError when the pipe or the thread cannot be made.
  TSourceDecoder(std::unique_ptr<TByteSource> source, std::string displayName, TSourceFormat format,
                 const std::atomic<bool>* stopFlag);
  // Stops the thread and waits for it.
  ~TSourceDecoder();
  TSourceDecoder(const TSourceDecoder&) = delete;
  TSourceDecoder& operator=(const TSourceDecoder&) = delete;

  // The read end of the pipe that carries the decoded UTF-8 text; owned by the decoder.
  int OutputFd() const { return FPipeRead; }
  // Size of the source in bytes (0 for a pipe) and the bytes the decoder consumed so far.
  std::int64_t SourceSize() const { return FSourceSize; }
  std::int64_t Consumed() const { return FConsumed.load(std::memory_order_relaxed); }
  TSourceFormat Format() const { return FFormat; }

  // Ends the thread promptly (it looks at the request between blocks and while it waits to
  // read or write) and waits for it.
  void Stop();
  // Waits for the thread to end, which it does once the reader has met the end of the
  // pipe, and throws EFileError ("Cannot read file "NAME". CAUSE") when decoding failed,
  // or the source's own EFileError when reading it failed. Does nothing after a stop.
  void Finish();

 private:
  void Run();
  bool Stopping() const;
  // Reads at most `size` bytes of the source: the count, 0 at its end, -1 when stopped or
  // failed (FError or FReadError then says why).
  long ReadSource(unsigned char* data, std::size_t size);
  // Writes everything to the pipe; false when stopped or the reader went away.
  bool WriteOutput(const unsigned char* data, std::size_t size);
  // After the end of a stream: looks at what follows it, the bytes [pos, size) of `data`
  // (`capacity` bytes), reading more of the source into `data` when too few are left to
  // tell. True when another stream of the format starts at `pos`; false at the end of the
  // source and when anything else follows (FError then says what).
  bool NextStream(unsigned char* data, std::size_t capacity, std::size_t& pos, std::size_t& size);
  void DecodeGzip();
  void DecodeZstd();
  void DecodeXz();
  void DecodeBzip2();
  void DecodeUnicode();
  void Fail(std::string cause);

  std::unique_ptr<TByteSource> FSource;  // the thread's own while it runs
  std::string FName;
  TSourceFormat FFormat;
  const std::atomic<bool>* FStopFlag = nullptr;
  std::int64_t FSourceSize = 0;
  int FPipeRead = -1;
  int FPipeWrite = -1;
  std::atomic<std::int64_t> FConsumed{0};
  std::atomic<bool> FStop{false};
  std::string FError;      // written by the thread, read after it ended
  std::string FReadError;  // the same, for the source's failure, with its whole text
  std::thread FThread;
};

// A source opened for reading lines: a plain TLineReader, or one over a decoder's pipe.
class TSourceReader {
 public:
  // Opens `fileName`, looking at its first bytes. Throws EFileError as TLineReader does.
  // `stopFlag` (may be null) is given to the reader and the decoder.
  static std::unique_ptr<TSourceReader> Open(const std::string& fileName, const std::atomic<bool>* stopFlag = nullptr);
  // Reads the open descriptor `fd` (standard input, say; not closed). Its first bytes are
  // looked at without taking them when it is a regular file or a pipe; anything else is
  // read as plain text.
  static std::unique_ptr<TSourceReader> Open(int fd, std::string displayName,
                                             const std::atomic<bool>* stopFlag = nullptr);
  // Reads `source` (never null), named `displayName` in errors. Its first bytes are read
  // here to tell its format (and given to the reader or decoder after), so a failure to
  // read them throws EFileError now.
  static std::unique_ptr<TSourceReader> Open(std::unique_ptr<TByteSource> source, std::string displayName,
                                             const std::atomic<bool>* stopFlag = nullptr);
  // Reads `source` (never null) as plain text, whatever its first bytes: a part of a
  // file, whose first bytes are those of a line, not of the file.
  static std::unique_ptr<TSourceReader> OpenPlain(std::unique_ptr<TByteSource> source, std::string displayName,
                                                  const std::atomic<bool>* stopFlag = nullptr);
  ~TSourceReader();
  TSourceReader(const TSourceReader&) = delete;
  TSourceReader& operator=(const TSourceReader&) = delete;

  TLineReader& Reader() { return *FReader; }
  TSourceFormat Format() const { return FDecoder ? FDecoder->Format() : TSourceFormat::sfPlain; }
  // Size of the source file and how far it was read, in its own (compressed) bytes.
  std::int64_t Size() const { return FDecoder ? FDecoder->SourceSize() : FReader->StreamSize(); }
  std::int64_t Position() const { return FDecoder ? FDecoder->Consumed() : FReader->StreamPosition(); }
  // After the reader met its end: throws EFileError when the decoder failed.
  void Finish();

 private:
  TSourceReader() = default;
  static std::unique_ptr<TSourceReader> OpenDescriptor(int fd, bool ownsFd, const std::string& name,
                                                       const std::atomic<bool>* stopFlag);
  std::unique_ptr<TSourceDecoder> FDecoder;  // declared first: destroyed after the reader
  std::unique_ptr<TLineReader> FReader;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_TEXTIO_SOURCEDECODER_H_
