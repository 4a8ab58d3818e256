#include "engine/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "textio/LineReaderWriter.h"
#include "textio/Utf8.h"

namespace dunmarrow {
namespace {

constexpr std::string_view kTempSubFolder = "Brackwater";

std::string SystemText(std::string_view what, int err) { return std::string(what) + std::strerror(err); }

bool PathExists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: the rename is already done
  ::close(fd);
}

// The permissions a new output gets: those of the file it replaces, else the usual ones
// for a new file under the current umask (the temporary file itself is owner-only).
mode_t OutputMode(const std::string& outputFileName) {
  struct stat st{};
  if (::stat(outputFileName.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The folder the temporary file goes into, ending in '/'. Without a chosen folder it is
// the private folder, created owner-only, and refused when someone else could have
// planted files or links in it.
std::string TempFolder(std::string_view tempDirectory) {
  std::string dir;
  if (!tempDirectory.empty()) {
    dir = std::string(Utf16Prefix(tempDirectory, 259));
    if (dir.back() != '/' && dir.back() != '\\') dir.push_back('/');
    return dir;
  }
  const char* tmp = std::getenv("TMPDIR");
  dir = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  if (dir.back() != '/') dir.push_back('/');
  dir += kTempSubFolder;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::runtime_error(SystemText("CreateDirectory failed. ", errno));
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) throw std::runtime_error(SystemText("CreateDirectory failed. ", errno));
  if (!S_ISDIR(st.st_mode))
    throw std::runtime_error("CreateDirectory failed. \"" + dir + "\" exists and is not a directory");
  if (st.st_uid != ::geteuid())
    throw std::runtime_error("CreateDirectory failed. \"" + dir + "\" belongs to another user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    throw std::runtime_error("CreateDirectory failed. \"" + dir + "\" can be written by other users");
  dir.push_back('/');
  return dir;
}

// A copy of the temporary file next to the output, for a move across file systems:
// deleted when it goes out of scope unless it was renamed into place (Keep).
class TCopyNextToOutput {
 public:
  explicit TCopyNextToOutput(const std::string& outputFileName) : FPath(outputFileName + ".XXXXXX") {
    FFd = ::mkostemp(FPath.data(), O_CLOEXEC);
    if (FFd < 0) FPath.clear();
  }
  ~TCopyNextToOutput() {
    if (FFd >= 0) ::close(FFd);
    if (!FPath.empty()) ::unlink(FPath.c_str());
  }
  TCopyNextToOutput(const TCopyNextToOutput&) = delete;
  TCopyNextToOutput& operator=(const TCopyNextToOutput&) = delete;

  bool Created() const { return FFd >= 0; }

  // Copies `from` in, with the output's permissions, onto disk, closed and renamed over
  // `outputFileName`. False on any failure.
  bool FillAndRename(const std::string& from, const std::string& outputFileName) {
    bool ok = true;
    try {
      CopyFileInto(from, FFd, FPath);
    } catch (const EFileError&) {
      ok = false;  // reported as the failed rename; the copy is deleted
    }
    ok = ok && ::fchmod(FFd, OutputMode(outputFileName)) == 0 && ::fsync(FFd) == 0;
    const int fd = std::exchange(FFd, -1);
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(FPath.c_str(), outputFileName.c_str()) != 0) return false;
    FPath.clear();
    return true;
  }

 private:
  std::string FPath;
  int FFd = -1;
};

}  // namespace

TOutputFile::TOutputFile(std::string_view outputFileName, std::string_view tempDirectory)
    : FOutputFileName(outputFileName) {
  std::string path = TempFolder(tempDirectory) + "XXXXXX.tmp";
  // Created exclusively and owner-only.
  FFd = ::mkostemps(path.data(), 4, O_CLOEXEC);
  if (FFd < 0) throw std::runtime_error(SystemText("GetTempFileName failed. ", errno));
  FTempFileName = std::move(path);
}

TOutputFile::~TOutputFile() { Abandon(); }

void TOutputFile::Close() {
  if (FFd < 0) return;
  if (::fsync(FFd) != 0 && errno != EINVAL)
    throw std::runtime_error(FileErrorText("Cannot write file", FTempFileName, errno));
  const int fd = std::exchange(FFd, -1);
  if (::close(fd) != 0) throw std::runtime_error(FileErrorText("Cannot close file", FTempFileName, errno));
}

bool TOutputFile::Commit(std::string& errorText) {
  Close();
  if (!ReplaceOutput(errorText)) return false;
  FTempFileName.clear();
  errorText.clear();
  return true;
}

void TOutputFile::Abandon() noexcept {
  if (FFd >= 0) ::close(std::exchange(FFd, -1));
  if (!FTempFileName.empty()) ::unlink(FTempFileName.c_str());
  FTempFileName.clear();
}

bool TOutputFile::ReplaceOutput(std::string& errorText) {
  const std::string failed = "Unable to rename \"" + FTempFileName + "\" to \"" + FOutputFileName + "\"";
  if (FTempFileName.empty() || !PathExists(FTempFileName)) {
    errorText = "File does not exist: \"" + FTempFileName + "\"";
    return false;
  }
  ::chmod(FTempFileName.c_str(), OutputMode(FOutputFileName));
  // One rename replaces the old output, so it is never missing or half-written.
  if (::rename(FTempFileName.c_str(), FOutputFileName.c_str()) != 0) {
    if (errno != EXDEV) {
      errorText = failed;
      return false;
    }
    // Another file system: copy next to the output first, then rename there.
    TCopyNextToOutput copy(FOutputFileName);
    if (!copy.Created() || !copy.FillAndRename(FTempFileName, FOutputFileName)) {
      errorText = failed;
      return false;
    }
    ::unlink(FTempFileName.c_str());
  }
  SyncDirectory(DirectoryOf(FOutputFileName));
  return true;
}

}  // namespace dunmarrow
