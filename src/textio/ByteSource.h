// Where the readers take their bytes from: TByteSource, read in large pieces straight into
// the caller's buffer, and TDescriptorSource, the one over an open file descriptor that
// every real file, pipe and standard input is read through. A test hands a reader a source
// of its own (one that fails on a chosen read, say) in its place.
//
//   TDescriptorSource source(fd, false, "standard input");
//   char buf[4096];
//   for (std::ptrdiff_t n; (n = source.Read(buf, sizeof buf)) != 0;)
//     if (n > 0) use(buf, n);   // n < 0: a signal came; look at the stop flag, read again
//
// A source is used by one thread at a time.
#ifndef DUNMARROW_TEXTIO_BYTESOURCE_H_
#define DUNMARROW_TEXTIO_BYTESOURCE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace dunmarrow {

class TByteSource {
 public:
  virtual ~TByteSource() = default;

  // Reads at most `size` (> 0) bytes into `data`: the count, 0 at the end of the source,
  // or -1 when a signal interrupted a wait (call again, after a look at any stop flag).
  // Throws EFileError naming the source and the cause when reading fails.
  virtual std::ptrdiff_t Read(char* data, std::size_t size) = 0;
  // True for a pipe, a socket or a terminal: a read may wait for input without end.
  virtual bool WaitsForInput() const { return false; }
  // Waits at most `timeoutMs` (0: not at all) until a read would not wait; true then (for
  // bytes, the end or an error alike). Always true for a source that never waits.
  virtual bool Poll(int timeoutMs) {
    static_cast<void>(timeoutMs);
    return true;
  }
  // Size in bytes of a regular file; 0 when not known (a pipe).
  virtual std::int64_t Size() const { return 0; }
  // The open descriptor behind the source, or -1.
  virtual int Descriptor() const { return -1; }
  // False for a source that starts in the middle of a text (a part of a file): a
  // byte-order mark at its start is then a character of its first line, not a mark.
  virtual bool StartsText() const { return true; }
};

// Reads an open file descriptor from its current position.
class TDescriptorSource : public TByteSource {
 public:
  // Reads `fd`, named `displayName` in errors; closes it at the end only when `ownsFd`.
  TDescriptorSource(int fd, bool ownsFd, std::string displayName);
  ~TDescriptorSource() override;
  TDescriptorSource(const TDescriptorSource&) = delete;
  TDescriptorSource& operator=(const TDescriptorSource&) = delete;

  // Throws EFileError ("Cannot read file "NAME". CAUSE").
  std::ptrdiff_t Read(char* data, std::size_t size) override;
  bool WaitsForInput() const override { return FWaitsForInput; }
  bool Poll(int timeoutMs) override;
  std::int64_t Size() const override { return FSize; }
  int Descriptor() const override { return FFd; }

 private:
  int FFd = -1;
  bool FOwnsFd = false;
  std::string FName;
  bool FWaitsForInput = false;
  std::int64_t FSize = 0;
};

// The bytes [Begin, End) of a regular file, read at their offsets (the descriptor's own
// position is neither used nor moved), so that several readings of one descriptor may
// follow one another.
class TFileRangeSource : public TByteSource {
 public:
  // Reads `fd` (not closed), named `displayName` in errors, from `begin` to `end`.
  TFileRangeSource(int fd, std::int64_t begin, std::int64_t end, std::string displayName);

  // Throws EFileError ("Cannot read file "NAME". CAUSE").
  std::ptrdiff_t Read(char* data, std::size_t size) override;
  std::int64_t Size() const override { return FEnd - FBegin; }
  int Descriptor() const override { return FFd; }
  bool StartsText() const override { return FBegin == 0; }

 private:
  int FFd = -1;
  std::int64_t FBegin = 0;
  std::int64_t FEnd = 0;
  std::int64_t FPos = 0;
  std::string FName;
};

// Part `part` (from 1) of `parts` of the lines of a regular file of `size` bytes: the
// lines that start at or after byte (part - 1) * size / parts and before the start of
// the next part. A line starts at byte 0 and right after a line end (LF, CR LF or a lone
// CR); a line running past its part's end is still the part's. The parts' ranges follow
// one another without gap or overlap; a part in which no line starts is empty. Reads
// from the part's start (and its end) up to the next line start only. Throws EFileError.
struct TByteRange {
  std::int64_t begin = 0;
  std::int64_t end = 0;
};
TByteRange LinePartRange(int fd, std::int64_t size, int part, int parts, const std::string& displayName);

}  // namespace dunmarrow

#endif  // DUNMARROW_TEXTIO_BYTESOURCE_H_
