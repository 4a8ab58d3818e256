/*
 * Holds one descriptor for a source and builds each reading of its records on it; whole readings
 * share that descriptor's file offset, so starting another moves the position under an earlier one
 * still in use.
 */
#include "engine/SourceFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "textio/FileAccess.h"
#include "textio/FileError.h"
#include "textio/SourceDecoder.h"

namespace dunmarrow {

TSourceFile::TSourceFile(int fd, const std::string& fileName) : FName(fileName) {
  if (fd >= 0) {
    FFd = fd;
    FName = "standard input";
    return;
  }
  FOwned.Reset(OpenForReading(fileName));  // a folder is refused
  FFd = FOwned.Get();
  struct stat st {};
  FRegular = ::fstat(FFd, &st) == 0 && S_ISREG(st.st_mode);
}

std::unique_ptr<TSourceRecords> TSourceFile::OpenRecords(const TReadOptions& options, const std::atomic<bool>* stop,
                                                         const TByteSourceOpener& opener) {
  // A part is read at its offsets, again from its start every time.
  if (options.parts > 0) return TSourceRecords::OpenPart(FFd, false, FName, options, stop);
  // The count starts at 0, so the first whole reading skips the seek, which a pipe would refuse;
  // the second finds 1 and rewinds.
  if (FReaders++ > 0 && ::lseek(FFd, 0, SEEK_SET) != 0)
    throw EFileError(FileErrorText("Cannot read file", FName, errno));
  auto decoder = opener ? TSourceReader::Open(opener(FFd, FName), FName, stop) : TSourceReader::Open(FFd, FName, stop);
  return std::make_unique<TSourceRecords>(std::move(decoder), options, stop);
}

}  // namespace dunmarrow
