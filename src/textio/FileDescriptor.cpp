/*
 * Closes owned descriptors and wraps the system read and write calls in loops that carry on after
 * a signal.
 */
#include "textio/FileDescriptor.h"

#include <unistd.h>

#include <cerrno>

namespace dunmarrow {

void TFileDescriptor::Reset(int fd) {
  if (FFd >= 0) ::close(FFd);
  FFd = fd;
}

// Release() comes first, so the destructor cannot close the same number again, even when this
// close fails.
int TFileDescriptor::Close() { return ::close(Release()); }

int WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    // After a short write, continue with the bytes not yet taken.
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

ssize_t ReadSome(int fd, void* data, std::size_t size, off_t offset) {
  for (;;) {
    const ssize_t n = offset >= 0 ? ::pread(fd, data, size, offset) : ::read(fd, data, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace dunmarrow
