// The source of one conversion: standard input (or another open descriptor), read once,
// or a named file, opened here and held through one descriptor, so that a regular file
// can be read again from its start whatever happens to its name meanwhile, and its
// identity compared at the end (engine/SourceIdentity.h).
//
//   TSourceFile file(-1, "events.ndjson");
//   auto records = file.OpenRecords(read, &stop, {});   // engine/SourceRecords.h
//   ...
//   if (file.CanReadAgain()) records = file.OpenRecords(read, &stop, {});  // from its start
#ifndef DUNMARROW_ENGINE_SOURCEFILE_H_
#define DUNMARROW_ENGINE_SOURCEFILE_H_

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/JobOptions.h"
#include "engine/SourceRecords.h"
#include "textio/ByteSource.h"
#include "textio/FileDescriptor.h"

namespace dunmarrow {

class TSourceFile {
 public:
  // Makes the byte source a reading goes through from the open descriptor (positioned at
  // the start, not to be closed) and the source's name, in place of the descriptor
  // itself: a test's source that fails on cue.
  using TByteSourceOpener = std::function<std::unique_ptr<TByteSource>(int fd, const std::string& name)>;

  // `fd` >= 0: that open descriptor, named "standard input", not closed here. Otherwise
  // opens `fileName`; throws EFileError naming it when it cannot be opened or is a folder.
  TSourceFile(int fd, const std::string& fileName);
  TSourceFile(const TSourceFile&) = delete;
  TSourceFile& operator=(const TSourceFile&) = delete;

  // A regular file, which can be read again from its start.
  bool CanReadAgain() const { return FRegular; }
  // The records from the start of the source, read with `options` (through `opener` when
  // it is set); the first call reads where the descriptor stands. With options.parts,
  // only that part of the file, read at its offsets (the opener is not used then).
  // Throws EFileError.
  std::unique_ptr<TSourceRecords> OpenRecords(const TReadOptions& options, const std::atomic<bool>* stop,
                                              const TByteSourceOpener& opener);
  int Descriptor() const { return FFd; }
  // The name messages give the source: its file name, or "standard input".
  const std::string& Name() const { return FName; }
  // The name that must still lead to the source at the end: empty for standard input.
  std::string_view Path() const { return FOwned ? std::string_view(FName) : std::string_view(); }

 private:
  TFileDescriptor FOwned;  // the descriptor of a named file
  int FFd = -1;
  bool FRegular = false;
  int FReaders = 0;
  std::string FName;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_ENGINE_SOURCEFILE_H_
