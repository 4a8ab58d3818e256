/*
 * Compares the results of fstat and stat to tell whether a source is still the file, in the state,
 * recorded at the start, and whether an output is that same file.
 */
#include "engine/SourceIdentity.h"

#include <string>

namespace dunmarrow {

std::optional<TFileIdentity> FileIdentityOf(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return TFileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

bool SameIdentity(const TFileIdentity& identity, const struct stat& st) {
  return identity.device == st.st_dev && identity.inode == st.st_ino && identity.size == st.st_size &&
         identity.modified.tv_sec == st.st_mtim.tv_sec && identity.modified.tv_nsec == st.st_mtim.tv_nsec;
}

bool SourceChanged(const TFileIdentity& atStart, int fd, std::string_view path) {
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !SameIdentity(atStart, opened)) return true;
  if (path.empty()) return false;
  struct stat named {};
  // The descriptor stays on the old inode when another file is renamed over the path, so only a
  // stat of the path shows the replacement.
  return ::stat(std::string(path).c_str(), &named) != 0 || !SameIdentity(atStart, named);
}

bool OutputIsSource(int outputFd, std::string_view sourceFileName, int sourceFd) {
  struct stat out {
  }, src{};
  if (outputFd < 0 || ::fstat(outputFd, &out) != 0 || !S_ISREG(out.st_mode)) return false;
  const bool known =
      sourceFd >= 0 ? ::fstat(sourceFd, &src) == 0 : ::stat(std::string(sourceFileName).c_str(), &src) == 0;
  // Size and time are left out, as one inode is one file whatever its state.
  return known && src.st_dev == out.st_dev && src.st_ino == out.st_ino;
}

}  // namespace dunmarrow
