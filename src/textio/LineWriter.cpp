#include "textio/LineWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "textio/FileAccess.h"
#include "textio/FileDescriptor.h"
#include "textio/Utf8.h"

namespace dunmarrow {
namespace {

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

TLineWriter::TLineWriter(const std::string& fileName, bool append, const std::string& tempFileExt)
    : FOwnsFd(true), FFileName(fileName) {
  const std::string& path = fileName;
  if (!tempFileExt.empty()) {
    // The replacement owns the descriptor; a constructor that throws removes the file.
    if (const int err = FReplacement.Create(fileName, tempFileExt))
      throw EFileError(FileErrorText("Cannot create file", fileName + tempFileExt, err));
    FFd = FReplacement.Fd();
    FOwnsFd = false;
    if (append && FileExists(fileName)) CopyFileInto(fileName, FFd, FReplacement.TempFileName());
  } else if (append && FileExists(fileName)) {
    FFd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (FFd < 0) throw EFileError(FileErrorText("Cannot open file", path, errno));
  } else {
    FFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (FFd < 0) throw EFileError(FileErrorText("Cannot create file", path, errno));
  }
  InitWriter();
  const off_t end = ::lseek(FFd, 0, SEEK_END);
  FStreamPosition = end > 0 ? end : 0;
}

TLineWriter::TLineWriter(int fd, bool ownsFd, bool append, std::string displayName)
    : FFd(fd), FOwnsFd(ownsFd), FFileName(std::move(displayName)) {
  InitWriter();
  struct stat st {};
  if (!append && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
      const int err = errno;
      if (ownsFd) ::close(fd);  // the destructor does not run for a failed constructor
      throw EFileError(FileErrorText("Cannot write file", FFileName, err));
    }
  }
  const off_t pos = ::lseek(fd, 0, SEEK_CUR);
  FStreamPosition = pos > 0 ? pos : 0;  // a pipe counts as a fresh stream
}

TLineWriter::TLineWriter(std::vector<std::string>& lines, bool append) : FLines(&lines) {
  InitWriter();
  if (!append) lines.clear();
}

TLineWriter::~TLineWriter() {
  // Reaching here without Close() means the writing was abandoned (an exception is on its
  // way): keep the target as it was rather than replace it with a partial file.
  if (FReplacement.Active()) {
    FFd = -1;
    FReplacement.Abandon();
    return;
  }
  try {
    Close();
  } catch (const EFileError&) {
    // Nothing can be reported from a destructor; callers that care call Close().
  }
}

void TLineWriter::InitWriter() {
  FLastWriteTime = std::time(nullptr);
  if (FLines == nullptr) FBuffer.reserve(kBufferSize + 4096);
}

void TLineWriter::WriteAll(const char* data, std::size_t size) {
  if (!FError.empty()) throw EFileError(FError);
  if (const int err = dunmarrow::WriteAll(FFd, data, size)) {
    FError = FileErrorText("Cannot write file", FFileName, err);
    throw EFileError(FError);
  }
  FStreamPosition += static_cast<std::int64_t>(size);
  if (FWrittenHook) FWrittenHook(size);
}

void TLineWriter::WriteBytes(std::string_view bytes) {
  if (FStopped) return;
  if (FBuffer.size() + bytes.size() > kBufferSize) {
    Flush();
    if (bytes.size() > kBufferSize) {  // a very long line goes straight through
      if (FWriteBOM && FStreamPosition == 0) WriteAll(kUtf8Preamble.data(), kUtf8Preamble.size());
      while (!bytes.empty()) {
        if (FStopFlag != nullptr && FStopFlag->load(std::memory_order_relaxed)) {
          FStopped = true;
          FError = "Writing \"" + FFileName + "\" was stopped.";
          return;
        }
        const std::size_t piece = std::min(bytes.size(), kLongWritePiece);
        WriteAll(bytes.data(), piece);
        bytes.remove_prefix(piece);
      }
      return;
    }
  }
  FBuffer.append(bytes);
}

void TLineWriter::WriteLine(std::string_view s) {
  if (FLines != nullptr) {
    FLines->emplace_back(s);
    ++FLineIndex;
  } else if (FFd >= 0) {
    if (FBuffer.size() + s.size() + FLineBreak.size() <= kBufferSize) {
      FBuffer.append(s);
      FBuffer.append(FLineBreak);
    } else {
      WriteBytes(s);
      WriteBytes(FLineBreak);
    }
    ++FLineIndex;
    if (FAutoFlush) Flush();
  }
}

void TLineWriter::WriteText(std::string_view text) {
  if (FFd < 0) return;
  WriteBytes(text);
  if (FAutoFlush) Flush();
}

void TLineWriter::WriteLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) WriteLine(line);
}

void TLineWriter::Flush() {
  if (FFd < 0) return;
  if (!FError.empty()) throw EFileError(FError);
  if (FBuffer.empty()) return;
  if (FWriteBOM && FStreamPosition == 0) WriteAll(kUtf8Preamble.data(), kUtf8Preamble.size());
  WriteAll(FBuffer.data(), FBuffer.size());
  FBuffer.clear();
  FLastWriteTime = std::time(nullptr);
}

void TLineWriter::Close() {
  FLines = nullptr;
  if (FFd < 0) {
    // A writer that failed keeps failing: a retried Close must not look like success.
    if (!FError.empty()) throw EFileError(FError);
    return;
  }
  try {
    Flush();
  } catch (...) {
    FBuffer.clear();
    if (FOwnsFd) ::close(FFd);
    FFd = -1;
    FReplacement.Abandon();
    throw;
  }
  const int fd = FFd;
  FFd = -1;
  if (FOwnsFd && ::close(fd) != 0) {
    FError = FileErrorText("Cannot close file", FFileName, errno);
    throw EFileError(FError);
  }
  if (FReplacement.Active()) {
    const std::string temp = FReplacement.TempFileName();
    // One rename replaces the target, so it is never missing or half-written. When a step
    // fails the target keeps its old content and the temporary file goes.
    if (const int err = FReplacement.Commit()) {
      switch (FReplacement.FailedStep()) {
        case TFileReplacement::TStep::fsRename:
          FError = "Unable to rename \"" + temp + "\" to \"" + FFileName + "\". " + std::strerror(err);
          break;
        case TFileReplacement::TStep::fsClose:
          FError = FileErrorText("Cannot close file", FFileName, err);
          break;
        default:
          FError = FileErrorText("Cannot write file", FFileName, err);
          break;
      }
      throw EFileError(FError);
    }
  }
}

}  // namespace dunmarrow
