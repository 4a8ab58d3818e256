// The identity of a source file: what tells one state of a regular file from another
// (its device, inode, size and modification time). A conversion takes it before the
// first read and compares it at the end, so that a source truncated, rewritten or
// replaced meanwhile fails the run instead of giving a partial or mixed output; and an
// output descriptor that is the source file itself is found before anything is read.
// Plain system calls on the caller's descriptors, which stay open and are not moved.
//
//   const std::optional<TFileIdentity> atStart = FileIdentityOf(fd);
//   ... read the source through fd ...
//   if (atStart && SourceChanged(*atStart, fd, path)) fail("the source changed");
#ifndef DUNMARROW_ENGINE_SOURCEIDENTITY_H_
#define DUNMARROW_ENGINE_SOURCEIDENTITY_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string_view>

namespace dunmarrow {

struct TFileIdentity {
  dev_t device;
  ino_t inode;
  off_t size;
  timespec modified;
};

// The identity of the regular file open on `fd`; none for a pipe, a device, a socket,
// -1 or a failure.
std::optional<TFileIdentity> FileIdentityOf(int fd);

// True when `st` describes the same file in the same state as `identity`.
bool SameIdentity(const TFileIdentity& identity, const struct stat& st);

// True when the file read through `fd` is no longer as it was at `atStart`, or when
// `path` is not empty and no longer names it (replaced, removed). An empty `path` (a
// source on standard input) compares the descriptor alone.
bool SourceChanged(const TFileIdentity& atStart, int fd, std::string_view path);

// True when `outputFd` is open on a regular file that is the source itself (same device
// and inode): the file open on `sourceFd` when it is not -1, else the one
// `sourceFileName` names. Writing there would destroy the source, or read its own output
// without end when appending.
bool OutputIsSource(int outputFd, std::string_view sourceFileName, int sourceFd);

}  // namespace dunmarrow

#endif  // DUNMARROW_ENGINE_SOURCEIDENTITY_H_
