#include "textio/ByteSource.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace dunmarrow
