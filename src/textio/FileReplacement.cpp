#include "textio/FileReplacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace dunmarrow {

mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("Umask:")) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  // Older kernels: umask() can only be read by setting it, so put it straight back.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

int TFileReplacement::Create(const std::string& target, std::string_view suffix) {
  Abandon();
  FFailedStep = TStep::fsNone;
  FTarget = target;
  FTempFileName = target;
  FTempFileName += suffix;
  if (suffix.ends_with("XXXXXX")) {
    FHandle.Reset(::mkostemp(FTempFileName.data(), O_CLOEXEC));
  } else {
    ::unlink(FTempFileName.c_str());
    FHandle.Reset(::open(FTempFileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  }
  if (!FHandle) {
    // Nothing was created: there is nothing to remove.
    const int err = errno;
    FTempFileName.clear();
    return Fail(TStep::fsCreate, err);
  }
  return 0;
}

int TFileReplacement::Write(std::string_view data) {
  if (const int err = WriteAll(FHandle.Get(), data.data(), data.size())) return Fail(TStep::fsWrite, err);
  return 0;
}

int TFileReplacement::Commit() {
  // mkostemp makes the file owner-only: it gets the mode any new file would get.
  if (::fchmod(FHandle.Get(), 0666 & ~CurrentUmask()) != 0 || ::fsync(FHandle.Get()) != 0)
    return Fail(TStep::fsSync, errno);
  if (FHandle.Close() != 0) return Fail(TStep::fsClose, errno);
  if (::rename(FTempFileName.c_str(), FTarget.c_str()) != 0) return Fail(TStep::fsRename, errno);
  FTempFileName.clear();
  return 0;
}

void TFileReplacement::Abandon() {
  FHandle.Reset();
  if (!FTempFileName.empty()) ::unlink(FTempFileName.c_str());
  FTempFileName.clear();
}

int TFileReplacement::Fail(TStep step, int err) {
  FFailedStep = step;
  // Any step that fails ends the replacement, except a write, which the caller may
  // report before it abandons the file.
  if (step != TStep::fsWrite) Abandon();
  return err;
}

}  // namespace dunmarrow
