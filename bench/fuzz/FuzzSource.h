// Sources the reading fuzz targets hand to TLineReader and TSourceReader: a file in memory
// (memfd, read as a regular file), a pipe, or a socket whose every read returns one piece
// of the bytes, as a slow pipe would, so line breaks, CR LF pairs and byte-order marks
// fall across reads.
#ifndef DUNMARROW_BENCH_FUZZ_FUZZSOURCE_H_
#define DUNMARROW_BENCH_FUZZ_FUZZSOURCE_H_

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "FuzzCheck.h"

namespace dunmarrow::fuzz {

// An open descriptor holding `bytes`, closed by the destructor.
class TFuzzSource {
 public:
  // A regular file in memory, read from its start.
  static TFuzzSource File(std::string_view bytes) {
    TFuzzSource source;
    source.FFd = ::memfd_create("fuzz-source", MFD_CLOEXEC);
    Check(source.FFd >= 0, "memfd_create works");
    WriteAll(source.FFd, bytes);
    Check(::lseek(source.FFd, 0, SEEK_SET) == 0, "the memory file rewinds");
    return source;
  }

  // A stream whose reads return the pieces one by one: piece k holds pieceSizes[k % n]
  // bytes (at least one). At most kMaxPieces pieces, so all of them fit in the socket's
  // buffer before anything is read; the last one takes what is left.
  static TFuzzSource Pieces(std::string_view bytes, std::string_view pieceSizes) {
    int fds[2];
    Check(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0, "socketpair works");
    TFuzzSource source;
    source.FFd = fds[0];
    for (std::size_t k = 0; !bytes.empty(); ++k) {
      std::size_t n =
          pieceSizes.empty() ? bytes.size() : 1 + static_cast<unsigned char>(pieceSizes[k % pieceSizes.size()]) % 97;
      if (k + 1 == kMaxPieces) n = bytes.size();
      n = std::min(n, bytes.size());
      Check(::write(fds[1], bytes.data(), n) == static_cast<ssize_t>(n), "a piece fits in the socket");
      bytes.remove_prefix(n);
    }
    ::close(fds[1]);
    return source;
  }

  // A pipe holding all of `bytes` (at most the pipe's 64 KiB) and then its end.
  static TFuzzSource Pipe(std::string_view bytes) {
    int fds[2];
    Check(::pipe2(fds, O_CLOEXEC) == 0, "pipe2 works");
    TFuzzSource source;
    source.FFd = fds[0];
    Check(bytes.size() <= 65536, "the bytes fit in the pipe");
    WriteAll(fds[1], bytes);
    ::close(fds[1]);
    return source;
  }

  TFuzzSource(TFuzzSource&& other) noexcept : FFd(other.FFd) { other.FFd = -1; }
  TFuzzSource& operator=(TFuzzSource&&) = delete;
  ~TFuzzSource() {
    if (FFd >= 0) ::close(FFd);
  }

  int Fd() const { return FFd; }

  static constexpr std::size_t kMaxPieces = 48;

 private:
  TFuzzSource() = default;

  static void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      Check(n > 0, "the descriptor takes the bytes");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  int FFd = -1;
};

}  // namespace dunmarrow::fuzz

#endif  // DUNMARROW_BENCH_FUZZ_FUZZSOURCE_H_
