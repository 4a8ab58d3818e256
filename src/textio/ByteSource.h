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

}  // namespace dunmarrow

#endif  // DUNMARROW_TEXTIO_BYTESOURCE_H_
