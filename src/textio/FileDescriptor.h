// An open file descriptor with one owner, and the read and write loops every file user
// needs: a signal that interrupts a call and a short write are retried, and a write that
// takes nothing is a full device rather than a loop without end.
//
//   TFileDescriptor file(::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
//   if (!file) fail(errno);
//   if (const int err = WriteAll(file.Get(), data.data(), data.size())) fail(err);
//   if (file.Close() != 0) fail(errno);   // or let the destructor close it
#ifndef DUNMARROW_TEXTIO_FILEDESCRIPTOR_H_
#define DUNMARROW_TEXTIO_FILEDESCRIPTOR_H_

#include <sys/types.h>

#include <cstddef>
#include <utility>

namespace dunmarrow {

class TFileDescriptor {
 public:
  TFileDescriptor() = default;
  // Takes `fd` (may be -1: nothing is owned).
  explicit TFileDescriptor(int fd) : FFd(fd) {}
  ~TFileDescriptor() { Reset(); }
  TFileDescriptor(TFileDescriptor&& other) noexcept : FFd(other.Release()) {}
  TFileDescriptor& operator=(TFileDescriptor&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;

  int Get() const { return FFd; }
  explicit operator bool() const { return FFd >= 0; }
  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(FFd, -1); }
  // Closes the descriptor owned (errors ignored) and takes `fd`.
  void Reset(int fd = -1);
  // Closes now: 0, or -1 with errno set (a close that fails may have lost written data).
  int Close();

 private:
  int FFd = -1;
};

// Writes all `size` bytes to `fd`: 0, or the errno of the failure (ENOSPC when a write
// takes nothing).
int WriteAll(int fd, const void* data, std::size_t size);

// One read of at most `size` bytes, retried after a signal: the count, 0 at the end, or
// -1 with errno set. `offset` >= 0 reads there (pread) without moving the position.
ssize_t ReadSome(int fd, void* data, std::size_t size, off_t offset = -1);

}  // namespace dunmarrow

#endif  // DUNMARROW_TEXTIO_FILEDESCRIPTOR_H_
