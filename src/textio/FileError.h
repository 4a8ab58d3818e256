// The errors of reading and writing files: EFileError names the file and the system's
// description of the cause, ELineTooLongError a line or record over a reader's limit, and
// FileErrorText words them the same way everywhere.
//
//   if (fd < 0) throw EFileError(FileErrorText("Cannot open file", path, errno));
#ifndef DUNMARROW_TEXTIO_FILEERROR_H_
#define DUNMARROW_TEXTIO_FILEERROR_H_

#include <stdexcept>
#include <string>
#include <string_view>

namespace dunmarrow {

// A file could not be opened, read, written or closed. The message names the file and
// the system's description of the cause.
class EFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A line of the source is longer than the reader's limit (TLineReader::SetMaxLineSize).
// The message names the line, the file and the limit.
class ELineTooLongError : public EFileError {
 public:
  using EFileError::EFileError;
};

// "Cannot open file "PATH". DESCRIPTION" and its siblings, with strerror(err).
std::string FileErrorText(std::string_view what, std::string_view path, int err);

}  // namespace dunmarrow

#endif  // DUNMARROW_TEXTIO_FILEERROR_H_
