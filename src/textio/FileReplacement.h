// A file written anew beside its target and renamed over it in one step, so the target is
// never missing or half-written: until Commit succeeds it keeps its old content, and the
// temporary file goes whenever the replacement fails or is abandoned.
//
//   TFileReplacement file;
//   if (const int err = file.Create(path, ".XXXXXX")) fail(file.FailedStep(), err);
//   if (const int err = file.Write(text)) fail(...);   // or write to file.Fd()
//   if (const int err = file.Commit()) fail(file.FailedStep(), err);
//
// The conversion's output (engine/OutputFile.h) has a careful writer of its own, for a
// private temporary folder, links and outputs on other devices; this one serves the small
// files written in place: settings, lists, a line writer's target. One object is used by
// one thread.
#ifndef DUNMARROW_TEXTIO_FILEREPLACEMENT_H_
#define DUNMARROW_TEXTIO_FILEREPLACEMENT_H_

#include <sys/types.h>

#include <string>
#include <string_view>

#include "textio/FileDescriptor.h"

namespace dunmarrow {

// The process umask, read without changing it (from /proc) where the system allows: other
// threads may be creating files meanwhile.
mode_t CurrentUmask();

class TFileReplacement {
 public:
  // The step a failure came from.
  enum class TStep { fsNone, fsCreate, fsWrite, fsSync, fsClose, fsRename };

  TFileReplacement() = default;
  // Abandons a replacement that was not committed.
  ~TFileReplacement() { Abandon(); }
  TFileReplacement(const TFileReplacement&) = delete;
  TFileReplacement& operator=(const TFileReplacement&) = delete;

  // Creates the temporary file `target` + `suffix`, empty and only for this object: a
  // suffix ending in "XXXXXX" has them replaced to make a name no other file has; any
  // other suffix names the file exactly, and a file of that name is removed first (it is
  // then created exclusively, so a link planted there is never followed). 0, or the errno.
  int Create(const std::string& target, std::string_view suffix);
  // The temporary file while the replacement is under way, else -1.
  int Fd() const { return FHandle.Get(); }
  bool Active() const { return static_cast<bool>(FHandle); }
  const std::string& Target() const { return FTarget; }
  const std::string& TempFileName() const { return FTempFileName; }

  // Writes all of `data` to the temporary file: 0, or the errno (the replacement stays
  // under way; abandon it).
  int Write(std::string_view data);
  // Gives the file the usual permissions (0666 less the umask), flushes it to the disk,
  // closes it and renames it over the target: 0, or the errno of the step that failed
  // (FailedStep), after which the temporary file is gone and the target as it was.
  int Commit();
  // Closes and removes the temporary file; the target stays as it was. Does nothing
  // when nothing is under way.
  void Abandon();

  TStep FailedStep() const { return FFailedStep; }

 private:
  int Fail(TStep step, int err);

  std::string FTarget;
  std::string FTempFileName;
  TFileDescriptor FHandle;
  TStep FFailedStep = TStep::fsNone;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_TEXTIO_FILEREPLACEMENT_H_
