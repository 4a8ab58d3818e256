/*
 * Opens files by name, recognises stream-like ones and copies whole files through a fixed-size
 * buffer. Copying opens its source with the same folder check as other readers, and failures to
 * open, read or write are thrown as EFileError.
 */
#include "textio/FileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <system_error>
#include <vector>

#include "textio/FileDescriptor.h"
#include "textio/FileError.h"

namespace dunmarrow {
namespace {

// The piece a copy reads and writes at a time.
constexpr std::size_t kCopyBufferSize = 256 * 1024;

}  // namespace

int OpenForReading(const std::string& fileName) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EFileError(FileErrorText("Cannot open file", fileName, errno));
  struct stat st {};
  // A read-only open() succeeds on a folder, so the type is checked here rather than left to fail
  // at the first read.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw EFileError(FileErrorText("Cannot open file", fileName, EISDIR));
  }
  return fd;
}

bool IsStreamFile(const std::string& fileName) {
  std::error_code ec;
  // The error_code overload does not throw: a missing file has a type outside the list below, so
  // the answer is false.
  const auto type = std::filesystem::status(fileName, ec).type();
  return type == std::filesystem::file_type::fifo || type == std::filesystem::file_type::socket ||
         type == std::filesystem::file_type::character || type == std::filesystem::file_type::block;
}

void CopyFileInto(const std::string& from, int toFd, const std::string& toName) {
  const TFileDescriptor in(OpenForReading(from));
  std::vector<char> buf(kCopyBufferSize);
  for (;;) {
    const ssize_t n = ReadSome(in.Get(), buf.data(), buf.size());
    if (n < 0) throw EFileError(FileErrorText("Cannot read file", from, errno));
    // Only a count of 0 ends the copy; a short read just writes fewer bytes.
    if (n == 0) return;
    if (const int err = WriteAll(toFd, buf.data(), static_cast<std::size_t>(n)))
      throw EFileError(FileErrorText("Cannot write file", toName, err));
  }
}

}  // namespace dunmarrow
