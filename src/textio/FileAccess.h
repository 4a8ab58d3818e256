// Files reached by their names: opened for reading, copied into an open descriptor, told
// apart from the pipes, sockets and devices that may wait for input without end. Every
// failure throws EFileError naming the file and the cause (textio/FileError.h).
//
//   const TFileDescriptor in(OpenForReading(path));   // "Cannot open file ..." for a folder too
//   CopyFileInto(path, out.Get(), outName);
//   if (IsStreamFile(path)) ...;   // do not read it just to show a preview
#ifndef DUNMARROW_TEXTIO_FILEACCESS_H_
#define DUNMARROW_TEXTIO_FILEACCESS_H_

#include <string>

namespace dunmarrow {

// Opens `fileName` for reading (close-on-exec) and returns its descriptor, which the
// caller owns. Throws EFileError ("Cannot open file ..."), for a folder too.
int OpenForReading(const std::string& fileName);

// True when `fileName` names a pipe, a socket or a device (links followed): reading it
// may wait for input without end, so a window must not read it to show a preview.
bool IsStreamFile(const std::string& fileName);

// Copies the whole file `from` to the open descriptor `toFd` (named `toName` in errors)
// from its current position. Throws EFileError naming the file and the cause.
void CopyFileInto(const std::string& from, int toFd, const std::string& toName);

}  // namespace dunmarrow

#endif  // DUNMARROW_TEXTIO_FILEACCESS_H_
