#include "textio/ByteSource.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "textio/FileError.h"

namespace dunmarrow {

TDescriptorSource::TDescriptorSource(int fd, bool ownsFd, std::string displayName)
    : FFd(fd), FOwnsFd(ownsFd), FName(std::move(displayName)) {
  struct stat st {};
  if (::fstat(FFd, &st) == 0) {
    if (S_ISREG(st.st_mode)) FSize = st.st_size;
    FWaitsForInput = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode);
  }
}

TDescriptorSource::~TDescriptorSource() {
  if (FOwnsFd && FFd >= 0) ::close(FFd);
}

std::ptrdiff_t TDescriptorSource::Read(char* data, std::size_t size) {
  const ssize_t n = ::read(FFd, data, size);
  if (n >= 0) return n;
  // EAGAIN: a descriptor someone made non-blocking had nothing yet; the caller waits.
  if (errno == EINTR || errno == EAGAIN) return -1;
  throw EFileError(FileErrorText("Cannot read file", FName, errno));
}

bool TDescriptorSource::Poll(int timeoutMs) {
  if (!FWaitsForInput) return true;
  pollfd p{FFd, POLLIN, 0};
  const int ready = ::poll(&p, 1, timeoutMs);
  // Data, the writer's end, an error (left for the read to report): read now.
  return ready > 0 || (ready < 0 && errno != EINTR);
}

TFileRangeSource::TFileRangeSource(int fd, std::int64_t begin, std::int64_t end, std::string displayName)
    : FFd(fd), FBegin(begin), FEnd(std::max(begin, end)), FPos(begin), FName(std::move(displayName)) {}

std::ptrdiff_t TFileRangeSource::Read(char* data, std::size_t size) {
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(size), FEnd - FPos));
  if (want == 0) return 0;
  const ssize_t n = ::pread(FFd, data, want, FPos);
  if (n < 0) {
    if (errno == EINTR) return -1;
    throw EFileError(FileErrorText("Cannot read file", FName, errno));
  }
  // A file cut short meanwhile ends the range early.
  if (n == 0) FEnd = FPos;
  FPos += n;
  return n;
}

namespace {

// The first line start at or after `at` in a file of `size` bytes.
std::int64_t LineStartFrom(int fd, std::int64_t at, std::int64_t size, const std::string& name) {
  if (at <= 0) return 0;
  if (at >= size) return size;
  // A line end that starts at or after the byte before `at` ends at or after `at`; the
  // first such end is the start sought (an LF at at - 1 makes `at` itself one).
  char buf[64 * 1024];
  std::int64_t pos = at - 1;
  bool afterCr = false;  // the last byte looked at was a CR
  while (pos < size) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, pos);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EFileError(FileErrorText("Cannot read file", name, errno));
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (afterCr) return buf[i] == '\n' ? pos + i + 1 : pos + i;
      if (buf[i] == '\n') return pos + i + 1;
      afterCr = buf[i] == '\r';
    }
    pos += n;
  }
  return size;  // no line starts after `at`: a CR at the very end ends the last line
}

}  // namespace

TByteRange LinePartRange(int fd, std::int64_t size, int part, int parts, const std::string& displayName) {
  // (part - 1) * size / parts without overflow for any file size.
  auto partStart = [&](int k) { return static_cast<std::int64_t>(static_cast<__int128>(k - 1) * size / parts); };
  TByteRange range;
  range.begin = LineStartFrom(fd, partStart(part), size, displayName);
  range.end = part >= parts ? size : LineStartFrom(fd, partStart(part + 1), size, displayName);
  range.end = std::max(range.begin, range.end);
  return range;
}

}  // namespace dunmarrow
