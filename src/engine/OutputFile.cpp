#include "engine/OutputFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/SourceIdentity.h"
#include "textio/FileDescriptor.h"
#include "textio/FileError.h"
#include "textio/FileReplacement.h"

namespace dunmarrow {
namespace {

constexpr std::string_view kTempSubFolder = "Brackwater";
constexpr std::string_view kTempPrefix = "dunmarrow-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr int kNameAttempts = 100;
// As many links in a row as the system itself follows before it gives up with ELOOP.
constexpr int kMaxLinkHops = 40;

std::atomic<bool> gUnnamedTempFiles{true};
std::atomic<int> gBesideOutputError{0};

// "WHAT CAUSE: "PATH" WHY": a failure of the temporary folder, naming it; `why` says more
// where the system's cause alone would not tell (a folder refused as unsafe).
std::runtime_error FolderError(std::string_view what, int err, std::string_view folder, std::string_view why = {}) {
  return std::runtime_error(std::string(what) + std::strerror(err) + ": \"" + std::string(folder) + "\"" +
                            std::string(why));
}

std::string Quoted(std::string_view path) { return "\"" + std::string(path) + "\""; }

std::string RenameErrorText(std::string_view from, std::string_view to, int err) {
  return "Unable to rename " + Quoted(from) + " to " + Quoted(to) + ". " + std::strerror(err);
}

void SplitPath(const std::string& path, std::string& dir, std::string& name) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    dir = ".";
    name = path;
  } else {
    dir = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
  }
}

// The permissions a new output gets: those of the file it replaces without set-user-ID,
// set-group-ID and sticky, else the usual ones for a new file under the current umask
// (the temporary file itself is owner-only).
mode_t OutputMode(const std::string& outputFileName) {
  struct stat st {};
  if (::stat(outputFileName.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 0777;
  return 0666 & ~CurrentUmask();
}

// A fresh name for a temporary file of this process: dunmarrow-<pid>-XXXXXX.tmp, or,
// beside the file `stem`, the hidden .<stem>.dunmarrow-<pid>-XXXXXX.tmp; a stem too long
// for a name of NAME_MAX bytes is shortened, never inside a UTF-8 character.
std::string NewTempName(std::string_view stem = {}) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 random(std::random_device{}());
  std::string name(kTempPrefix);
  name += std::to_string(::getpid());
  name += '-';
  for (int i = 0; i < 6; ++i) name += kChars[random() % (sizeof kChars - 1)];
  name += kTempSuffix;
  if (stem.empty()) return name;
  const std::size_t room = NAME_MAX - 2 - name.size();
  if (stem.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem = stem.substr(0, cut);
  }
  return "." + std::string(stem) + "." + name;
}

// The process id in a name made by NewTempName, or 0 when it is not one.
pid_t PidOfTempName(std::string_view name) {
  if (name.size() < kTempPrefix.size() + kTempSuffix.size() + 8 || name.substr(0, kTempPrefix.size()) != kTempPrefix ||
      name.substr(name.size() - kTempSuffix.size()) != kTempSuffix)
    return 0;
  name.remove_prefix(kTempPrefix.size());
  name.remove_suffix(kTempSuffix.size());
  if (name.size() < 8 || name[name.size() - 7] != '-') return 0;
  name.remove_suffix(7);
  if (name.empty() || name.size() > 9) return 0;
  pid_t pid = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// The process id in a hidden name made by NewTempName beside a file, or 0.
pid_t PidOfHiddenTempName(std::string_view name) {
  const std::string marker = "." + std::string(kTempPrefix);
  const auto at = name.rfind(marker);
  if (name.size() < 2 || name[0] != '.' || at == std::string_view::npos || at < 2) return 0;
  return PidOfTempName(name.substr(at + 1));
}

// Holds a lock on the temporary file `fd` while this process has it open: a later run
// takes a file whose lock is free for a leftover, whatever the process ids say (another
// PID namespace, another machine on a shared folder). Best effort: a file system without
// locks leaves the process id alone to tell.
void HoldLock(int fd) {
  if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);
}

// Removes from `folderFd` the named temporary files left by runs of this user whose
// process is gone (killed, crashed, power cut) and which no process holds locked: in a
// temporary folder those named by NewTempName, beside an output (`beside`) the hidden
// ones.
void RemoveStaleTempFiles(int folderFd, bool beside) {
  const int fd = ::dup(folderFd);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const pid_t pid = beside ? PidOfHiddenTempName(entry->d_name) : PidOfTempName(entry->d_name);
    if (pid <= 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
    struct stat st {};
    if (::fstatat(folderFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) stale.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  for (const std::string& name : stale) {
    // Opened for writing: an exclusive lock on a network file system needs it.
    const int file = ::openat(folderFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0) continue;
    struct stat st {};
    if (::fstat(file, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::flock(file, LOCK_EX | LOCK_NB) == 0)
      ::unlinkat(folderFd, name.c_str(), 0);
    ::close(file);
  }
}

// The user's temporary folder, ending in '/': TMPDIR, else /tmp.
std::string UserTempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  if (base.back() != '/') base.push_back('/');
  return base;
}

// Removes the leftovers of dead processes from the private folders that exist and are
// safe to use, without creating or refusing any: for a run that does not need them.
void RemoveStaleTempFilesFromPrivateFolders() {
  const std::string base = UserTempFolder() + std::string(kTempSubFolder);
  for (const std::string& path : {base, base + "-" + std::to_string(::geteuid())}) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
      RemoveStaleTempFiles(fd, false);
    ::close(fd);
  }
}

// Opens the private folder `base`/`name`, creating it owner-only. -1 when it belongs to
// another user and `fallBack` allows trying another name; throws on any other failure.
int OpenPrivateFolder(const std::string& path, bool fallBack) {
  const std::string failed = "CreateDirectory failed. ";
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throw FolderError(failed, errno, path);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throw FolderError(failed, errno, path);
  // A folder refused for what it is rather than for a failed call gets the nearest
  // system cause too, so every message has the cause, the folder and why.
  if (st.st_uid != ::geteuid()) {
    if (fallBack) return -1;
    throw FolderError(failed, EPERM, path, " belongs to another user");
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || S_ISLNK(st.st_mode)) throw FolderError(failed, ELOOP, path, " is a symbolic link");
    if (errno == ENOTDIR) throw FolderError(failed, ENOTDIR, path, " exists and is not a directory");
    throw FolderError(failed, errno, path);
  }
  // From here on only the descriptor counts: the path may have been swapped meanwhile.
  const auto refuse = [&](int err, std::string_view why = {}) {
    ::close(fd);
    return FolderError(failed, err, path, why);
  };
  if (::fstat(fd, &st) != 0) throw refuse(errno);
  if (st.st_uid != ::geteuid()) {
    if (fallBack) {
      ::close(fd);
      return -1;
    }
    throw refuse(EPERM, " belongs to another user");
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) throw refuse(EPERM, " can be written by other users");
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) throw refuse(errno);
  return fd;
}

// Gives the open file `fd` the name `name` in the folder `folderFd`.
bool LinkInto(int fd, int folderFd, const std::string& name) {
  if (::linkat(fd, "", folderFd, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno != ENOENT && errno != EPERM && errno != EINVAL) return false;
  // Without the right to link by descriptor, through its entry in /proc.
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, proc, folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Links the unnamed file `fd` into `folderFd` under a fresh name (hidden beside the
// file `stem`, when given); the name, or empty.
std::string LinkUnderNewName(int fd, int folderFd, std::string_view stem) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = NewTempName(stem);
    if (LinkInto(fd, folderFd, name)) return name;
    if (errno != EEXIST) return {};
  }
  return {};
}

// An unnamed file in `folderFd`, -1 with errno when the file system has none (or they
// are off: EOPNOTSUPP) or the folder takes no new file.
int OpenUnnamed(int folderFd) {
  if (!gUnnamedTempFiles.load()) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const int fd = ::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  HoldLock(fd);
  return fd;
}

// A new named file in `folderFd` (hidden beside the file `stem`, when given); its name
// in `name`, -1 with errno on failure.
int CreateNamed(int folderFd, std::string_view stem, std::string& name) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    name = NewTempName(stem);
    const int fd = ::openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    HoldLock(fd);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Where the output `link`, a symbolic link, leads when that file does not exist (yet):
// its target, relative to the link's folder, followed through further links; the last
// name, which may be missing. Throws, naming the output, for a loop or a chain too long,
// and when a link cannot be read.
std::string DanglingLinkTarget(const std::string& link) {
  std::string path = link;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) throw std::runtime_error(FileErrorText("Cannot create file", link, errno));
    if (static_cast<std::size_t>(n) >= target.size())
      throw std::runtime_error(FileErrorText("Cannot create file", link, ENAMETOOLONG));
    target.resize(static_cast<std::size_t>(n));
    const auto slash = path.find_last_of('/');
    path = target.starts_with('/') || slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  }
  throw std::runtime_error(FileErrorText("Cannot create file", link, ELOOP));
}

// Copies all of `from` (read from its start) to `to`; false with errno.
bool CopyData(int from, int to) {
  std::vector<char> buf(1 << 20);
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ReadSome(from, buf.data(), buf.size(), offset);
    if (n <= 0) return n == 0;
    offset += n;
    if (const int err = WriteAll(to, buf.data(), static_cast<std::size_t>(n))) {
      errno = err;
      return false;
    }
  }
}

void SyncFolder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: the rename is already done
  ::close(fd);
}

}  // namespace

TOutputProblem CheckOutputFile(std::string_view sourceFileName, std::string_view outputFileName, std::string& errorText,
                               int sourceFd) {
  errorText.clear();
  if (outputFileName.empty()) {
    errorText = "The output file name is empty";
    return TOutputProblem::opEmptyName;
  }
  const std::string output(outputFileName);
  struct stat out {};
  if (::stat(output.c_str(), &out) != 0) return TOutputProblem::opNone;
  if (S_ISDIR(out.st_mode)) {
    errorText = FileErrorText("Cannot create file", output, EISDIR);
    return TOutputProblem::opIsFolder;
  }
  // Only a regular file is destroyed by being replaced; a device or FIFO that is both
  // source and output is read and written as it is.
  if (!S_ISREG(out.st_mode)) return TOutputProblem::opNone;
  struct stat src {};
  const bool known =
      sourceFd >= 0 ? ::fstat(sourceFd, &src) == 0 : ::stat(std::string(sourceFileName).c_str(), &src) == 0;
  if (known && src.st_dev == out.st_dev && src.st_ino == out.st_ino) {
    errorText = "The output file " + Quoted(output) + " is the source file " +
                Quoted(sourceFd >= 0 ? std::string_view("standard input") : sourceFileName) +
                "; writing it would destroy the source";
    return TOutputProblem::opIsSource;
  }
  return TOutputProblem::opNone;
}

TOutputProblem CheckOutputDescriptor(std::string_view sourceFileName, int outputFd, std::string& errorText,
                                     int sourceFd) {
  errorText.clear();
  if (!OutputIsSource(outputFd, sourceFileName, sourceFd)) return TOutputProblem::opNone;
  errorText = "Standard output is the source file " +
              Quoted(sourceFd >= 0 ? std::string_view("standard input") : sourceFileName) +
              "; writing it would destroy the source";
  return TOutputProblem::opIsSource;
}

bool IsDirectOutput(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

void TOutputFile::SetUnnamedTempFiles(bool allowed) { gUnnamedTempFiles.store(allowed); }

void TOutputFile::SetBesideOutputError(int err) { gBesideOutputError.store(err); }

TOutputFile::TOutputFile(std::string_view outputFileName, std::string_view tempDirectory,
                         const std::atomic<bool>* stopFlag)
    : FOutputFileName(outputFileName) {
  struct stat st {};
  if (::stat(FOutputFileName.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw std::runtime_error(FileErrorText("Cannot create file", FOutputFileName, EISDIR));
    if (!S_ISREG(st.st_mode) && OpenDirect(stopFlag)) return;
  }
  // An output reached through a symbolic link: the file it leads to is replaced and the
  // link kept (a link into /dev or /proc is never itself replaced by a regular file). A
  // link to a file that does not exist yet leads to where that file is created.
  FTargetName = FOutputFileName;
  struct stat link {};
  if (::lstat(FOutputFileName.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char* target = ::realpath(FOutputFileName.c_str(), nullptr)) {
      FTargetName = target;
      std::free(target);
    } else {
      FTargetName = DanglingLinkTarget(FOutputFileName);
    }
  }
  CreateTempFile(tempDirectory);
}

TOutputFile::~TOutputFile() { Abandon(); }

// Opens a device, FIFO or socket output for writing. False when it turned out to be a
// regular file after all (replaced meanwhile): that one goes through a temporary file.
bool TOutputFile::OpenDirect(const std::atomic<bool>* stopFlag) {
  // A FIFO without a reader cannot be opened yet: it is tried again until a reader
  // comes or the stop flag is set, so a stop is never stuck in the wait.
  // (A socket cannot be opened at all: the system's error says so.)
  struct stat before {};
  const bool fifo = ::stat(FOutputFileName.c_str(), &before) == 0 && S_ISFIFO(before.st_mode);
  int fd;
  for (;;) {
    fd = ::open(FOutputFileName.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (fifo ? O_NONBLOCK : 0));
    if (fd >= 0 || !fifo || (errno != ENXIO && errno != EINTR)) break;
    if (stopFlag != nullptr && stopFlag->load()) throw EOutputStopped();
    ::usleep(20000);
  }
  if (fd < 0) throw std::runtime_error(FileErrorText("Cannot create file", FOutputFileName, errno));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    throw std::runtime_error(FileErrorText("Cannot create file", FOutputFileName, err));
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  FFd = fd;
  FDirect = true;
  FTempFileName = FOutputFileName;
  return true;
}

// Creates the temporary file in the folder of the file replaced. False, with nothing
// created, when that folder cannot take a new file (not writable, read-only, missing):
// the temporary folder serves instead.
bool TOutputFile::CreateBesideOutput() {
  std::string dir, name;
  SplitPath(FTargetName, dir, name);
  if (name.empty() || name == "." || name == "..") return false;
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return false;
  int fd = -1;
  if (const int err = gBesideOutputError.load()) {
    errno = err;
  } else {
    fd = OpenUnnamed(dirFd);
    if (fd >= 0) {
      FUnnamed = true;
      FLinkName = NewTempName(name);  // the name it would be linked under; shown in messages
    } else if (errno != EACCES && errno != EPERM && errno != EROFS) {
      fd = CreateNamed(dirFd, name, FLinkName);  // a file system without unnamed files
      FNamed = fd >= 0;
    }
  }
  if (fd < 0) {
    ::close(dirFd);
    FLinkName.clear();
    return false;
  }
  FFd = fd;
  FFolderFd = dirFd;
  FBeside = true;
  FTargetLeaf = name;
  const auto slash = FTargetName.find_last_of('/');
  FFolderName = slash == std::string::npos ? std::string() : FTargetName.substr(0, slash + 1);
  FTempFileName = FFolderName + FLinkName;
  RemoveStaleTempFiles(FFolderFd, true);
  return true;
}

void TOutputFile::CreateTempFile(std::string_view tempDirectory) {
  std::string folder;
  if (tempDirectory.empty() && CreateBesideOutput()) {
    RemoveStaleTempFilesFromPrivateFolders();
    return;
  }
  if (!tempDirectory.empty()) {
    // The chosen folder, as it is: not created, and a link to a folder is the user's
    // choice.
    folder = tempDirectory;
    FFolderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FFolderFd < 0) throw FolderError("GetTempFileName failed. ", errno, folder);
  } else {
    folder = UserTempFolder() + std::string(kTempSubFolder);
    FFolderFd = OpenPrivateFolder(folder, true);
    if (FFolderFd < 0) {
      // Someone else's "Brackwater": this user's own one beside it.
      folder += "-" + std::to_string(::geteuid());
      FFolderFd = OpenPrivateFolder(folder, false);
    }
    RemoveStaleTempFiles(FFolderFd, false);
  }
  FFolderName = folder;
  if (FFolderName.back() != '/') FFolderName.push_back('/');

  FFd = OpenUnnamed(FFolderFd);
  if (FFd >= 0) {
    FUnnamed = true;
    FLinkName = NewTempName();  // the name it would be linked under; shown in messages
  } else {
    FFd = CreateNamed(FFolderFd, {}, FLinkName);
    if (FFd < 0) {
      const int err = errno;
      ::close(std::exchange(FFolderFd, -1));
      throw FolderError("GetTempFileName failed. ", err, folder);
    }
    FNamed = true;
  }
  FTempFileName = FFolderName + FLinkName;
}

void TOutputFile::Wrote(std::size_t bytes) {
  FWritten += static_cast<std::int64_t>(bytes);
  if (FWritten - FWriteBackTo < kWriteBackStretch || !FWriteBack || FDirect || FFd < 0) return;
  // Only started here: the sync in Close waits for it and reports what failed.
  if (::sync_file_range(FFd, FWriteBackTo, FWritten - FWriteBackTo, SYNC_FILE_RANGE_WRITE) != 0 &&
      (errno == ENOSYS || errno == EINVAL || errno == ESPIPE))
    FWriteBack = false;  // the file system cannot: the final sync does it all
  FWriteBackTo = FWritten;
}

void TOutputFile::Close() {
  if (FFd < 0) return;
  if (::fsync(FFd) != 0) {
    const int err = errno;
    // Pipes, terminals and the like have nothing to put on disk.
    const bool nothingToSync = err == EINVAL || (FDirect && (err == ENOTSUP || err == EROFS || err == ENOTTY));
    if (!nothingToSync) throw std::runtime_error(FileErrorText("Cannot write file", FTempFileName, err));
  }
  const int fd = std::exchange(FFd, -1);
  if (FDirect) {
    if (::close(fd) != 0) throw std::runtime_error(FileErrorText("Cannot close file", FTempFileName, errno));
    return;
  }
  FHeldFd = fd;  // an unnamed file lives only as long as its descriptor
}

bool TOutputFile::Commit(std::string& errorText) {
  Close();
  if (FDirect) {
    FTempFileName.clear();
    FDirect = false;
    errorText.clear();
    return true;
  }
  if (!ReplaceOutput(errorText)) return false;
  FTempFileName.clear();
  errorText.clear();
  Abandon();  // releases the descriptors; nothing is left to delete
  return true;
}

void TOutputFile::Abandon() noexcept {
  if (FFd >= 0) ::close(std::exchange(FFd, -1));
  if (FHeldFd >= 0) ::close(std::exchange(FHeldFd, -1));
  if (FNamed && FFolderFd >= 0) ::unlinkat(FFolderFd, FLinkName.c_str(), 0);
  FNamed = false;
  if (FFolderFd >= 0) ::close(std::exchange(FFolderFd, -1));
  FTempFileName.clear();
  FDirect = false;
}

bool TOutputFile::ReplaceOutput(std::string& errorText) {
  const auto failed = [&](int err) {
    errorText = RenameErrorText(FTempFileName, FOutputFileName, err);
    return false;
  };
  if (FTempFileName.empty() || FHeldFd < 0) {
    errorText = "File does not exist: " + Quoted(FTempFileName);
    return false;
  }
  if (FNamed) {
    // The name must still lead to the file written, not to one put in its place.
    struct stat named {
    }, held{};
    if (::fstatat(FFolderFd, FLinkName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || ::fstat(FHeldFd, &held) != 0 ||
        named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
      FNamed = false;  // not ours to delete any more
      errorText = "File does not exist: " + Quoted(FTempFileName);
      return false;
    }
  }
  if (::fchmod(FHeldFd, OutputMode(FTargetName)) != 0 || ::fsync(FHeldFd) != 0) return failed(errno);
  if (FUnnamed) {
    // Beside the output under a hidden name: a link cannot replace a file, a rename can.
    const std::string name = LinkUnderNewName(FHeldFd, FFolderFd, FBeside ? FTargetLeaf : std::string());
    if (name.empty()) return failed(errno);
    FLinkName = name;
    FNamed = true;
    FTempFileName = FFolderName + FLinkName;
  }
  // One rename replaces the old output, so it is never missing or half-written.
  if (FBeside ? ::renameat(FFolderFd, FLinkName.c_str(), FFolderFd, FTargetLeaf.c_str()) == 0
              : ::renameat(FFolderFd, FLinkName.c_str(), AT_FDCWD, FTargetName.c_str()) == 0) {
    FNamed = false;
  } else {
    if (errno != EXDEV || FBeside) return failed(errno);
    // Another file system: a copy next to the output first, then a rename there.
    if (!CopyNextToOutput(errorText)) return false;
    // The copy replaced the output; the temporary file goes with Abandon.
  }
  if (FBeside) {
    ::fsync(FFolderFd);  // best effort: the rename is already done
  } else {
    std::string dir, name;
    SplitPath(FTargetName, dir, name);
    SyncFolder(dir);
  }
  return true;
}

// Copies the temporary file into the output's folder and renames it over the output.
// The copy has no name until it is complete and on disk where the file system allows,
// so a run killed while copying leaves no partial file beside the output. The message
// tells a failed copy (a full disk, say) from a failed rename of the finished copy.
bool TOutputFile::CopyNextToOutput(std::string& errorText) {
  const auto copyFailed = [&](int err) {
    errorText = "Unable to copy the temporary file to " + Quoted(FOutputFileName) + ": " + std::strerror(err);
    return false;
  };
  std::string dir, name;
  SplitPath(FTargetName, dir, name);
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return copyFailed(errno);
  std::string copyName;
  bool named = false;
  int fd = OpenUnnamed(dirFd);
  if (fd < 0) {
    fd = CreateNamed(dirFd, name, copyName);
    named = fd >= 0;
  }
  bool copied = fd >= 0 && CopyData(FHeldFd, fd) && ::fchmod(fd, OutputMode(FTargetName)) == 0 && ::fsync(fd) == 0;
  if (copied && !named) {
    copyName = LinkUnderNewName(fd, dirFd, name);
    named = copied = !copyName.empty();
  }
  const bool renamed = copied && ::renameat(dirFd, copyName.c_str(), dirFd, name.c_str()) == 0;
  const int err = errno;
  if (!copied) {
    copyFailed(err);
  } else if (!renamed) {
    errorText =
        RenameErrorText(FTargetName.substr(0, FTargetName.size() - name.size()) + copyName, FOutputFileName, err);
  }
  if (!renamed && named) ::unlinkat(dirFd, copyName.c_str(), 0);
  if (fd >= 0) ::close(fd);
  ::close(dirFd);
  return renamed;
}

}  // namespace dunmarrow
