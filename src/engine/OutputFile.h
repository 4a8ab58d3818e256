// The output file of a conversion, written through a private temporary file.
//
// Creating a TOutputFile makes a new, empty, owner-only temporary file; the conversion
// writes through its descriptor. Commit puts the data on disk and moves it over the
// output in one rename, so the output is never missing or half-written. Abandon (or
// destroying the object without a successful Commit) closes and deletes the temporary
// file and leaves the output as it was.
//
//   TOutputFile output(outputFileName, tempDirectory);   // throws on failure
//   TLineWriter writer(output.Descriptor(), false, false, output.TempFileName());
//   writer.SetWrittenHook([&output](std::size_t n) { output.Wrote(n); });
//   ... write, writer.Close() ...
//   std::string error;
//   if (!output.Commit(error)) report(error);              // output unchanged
//
// The temporary file lives beside the output, in the folder of the file replaced, so
// that the commit is one rename on the same file system and the data is written once.
// The temporary folder holds it instead when one is given as `tempDirectory` (used as it
// is, never created), and when the output's folder cannot take a new file (one the user
// may not write into, or a folder that does not exist): then the private folder
// "Brackwater" of the user's temporary folder (TMPDIR, else /tmp) is used, which is
// created owner-only on first use and refused when it is not a directory or can be
// written by others; when "Brackwater" belongs to another user, "Brackwater-<uid>" is
// used instead. A folder is opened once and every later step works relative to that
// descriptor, so the folder cannot be swapped for a link in between.
//
// Where the file system allows, the temporary file has no name at all (O_TMPFILE) until
// the commit links it into place, so a run that is killed leaves nothing behind.
// Otherwise it is named: ".<output name>.dunmarrow-<pid>-XXXXXX.tmp" beside the output
// (hidden, owner-only), "dunmarrow-<pid>-XXXXXX.tmp" in a temporary folder. A run holds
// a lock on its temporary file; the next run removes such named files of processes that
// are gone and whose lock is free, beside its output and in the private folder.
//
// An existing output that is a device, a FIFO or a socket is opened and written
// directly, with no temporary file and no rename (it is never replaced by a regular
// file). An output that is a symbolic link keeps the link: the file it leads to is
// replaced, or created when the link leads to no file yet. A replaced output keeps its permission
// bits, less set-user-ID, set-group-ID and sticky; a new one gets the usual ones under the umask.
// One object is used by one thread.
#ifndef DUNMARROW_ENGINE_OUTPUTFILE_H_
#define DUNMARROW_ENGINE_OUTPUTFILE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dunmarrow {

// What stands in the way of writing an output file, found before anything is read.
enum class TOutputProblem {
  opNone,       // the output may be written
  opEmptyName,  // no output file name
  opIsSource,   // the output is the source file itself: writing it would destroy it
  opIsFolder,   // the output is a folder
};

// Looks at `outputFileName` before a conversion of `sourceFileName`: an empty name, a
// regular file that is the source itself (same device and inode, whatever the names or
// links that lead to it) and a folder are refused with a text naming them in
// `errorText`. `sourceFd`, when not -1, is the open source (standard input) and stands
// for `sourceFileName`. A missing source or output is no problem here.
TOutputProblem CheckOutputFile(std::string_view sourceFileName, std::string_view outputFileName, std::string& errorText,
                               int sourceFd = -1);

// The same look for an output written to the open descriptor `outputFd` (standard
// output): a regular file that is the source itself (`> source`, `>> source`) is refused
// with opIsSource and a text naming the source; anything else is opNone.
TOutputProblem CheckOutputDescriptor(std::string_view sourceFileName, int outputFd, std::string& errorText,
                                     int sourceFd = -1);

// True when `path` exists and is a character or block device, a FIFO or a socket: such
// an output is written directly.
bool IsDirectOutput(const std::string& path);

// Thrown by TOutputFile when its stop flag was set while it waited for the reader of a
// FIFO output: a stop, not a failure.
class EOutputStopped : public std::runtime_error {
 public:
  EOutputStopped() : std::runtime_error("Stopped while waiting for a reader of the output") {}
};

class TOutputFile {
 public:
  // Create: the temporary file for `outputFileName`, or the output itself when it is
  // written directly. Throws std::runtime_error with "CreateDirectory failed. " or
  // "GetTempFileName failed. " and the cause and folder, or "Cannot create file ..."
  // for an output that is a folder, a device that cannot be opened or a loop of
  // symbolic links. A FIFO output
  // with no reader yet is waited for; `stopFlag` (may be null) ends the wait with
  // EOutputStopped.
  TOutputFile(std::string_view outputFileName, std::string_view tempDirectory,
              const std::atomic<bool>* stopFlag = nullptr);
  // Abandons the temporary file unless Commit succeeded.
  ~TOutputFile();
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  // Write through: the descriptor (owned here; -1 once closed) and the name to use in
  // messages: the temporary file's path (for an unnamed file, the name it is linked
  // under when committed) or the output's when it is written directly.
  int Descriptor() const { return FFd; }
  const std::string& TempFileName() const { return FTempFileName; }
  const std::string& OutputFileName() const { return FOutputFileName; }
  // True when the output is written directly (a device, FIFO or socket).
  bool Direct() const { return FDirect; }
  // True when the temporary file has no name in the file system.
  bool Unnamed() const { return FUnnamed; }
  // True when the temporary file is in the folder of the file it replaces.
  bool BesideOutput() const { return FBeside; }

  // Tells that `bytes` more were written through Descriptor(): every few megabytes the
  // system is asked to start writing the new stretch of a temporary file to disk, so
  // that the final sync finds little left to do. Costs nothing but an addition in
  // between; call it per buffer written, not per line.
  void Wrote(std::size_t bytes);

  // Puts the written data on disk; Commit does it when it was not done before. Throws
  // std::runtime_error ("Cannot write file ...") on failure; the temporary file is then
  // still abandoned in the end.
  void Close();

  // Commit: Close, then move the temporary file over the output. True once the output
  // holds the new data. False with `errorText` ("File does not exist: ...", "Unable to
  // rename ... to .... CAUSE", or "Unable to copy the temporary file to ...: CAUSE" when
  // a temporary folder is on another file system than the output) when the move fails: the output is unchanged and
  // the temporary file is deleted when this object is abandoned or destroyed. Throws as
  // Close does.
  bool Commit(std::string& errorText);

  // Closes and deletes the temporary file; the output is untouched. Does nothing after
  // a successful Commit or an earlier Abandon. Never fails (errors are ignored).
  void Abandon() noexcept;

  // For tests: false makes later temporary files named ones, as on a file system that
  // has no unnamed files. Process-wide; true by default.
  static void SetUnnamedTempFiles(bool allowed);
  // For tests: a non-zero `err` makes every later attempt to create the temporary file
  // in the output's folder fail with that errno, as in a folder the user may not write
  // into. Process-wide; 0 by default.
  static void SetBesideOutputError(int err);

  // The stretch of written data whose write to disk is started at once.
  static constexpr std::int64_t kWriteBackStretch = 8 << 20;

 private:
  bool OpenDirect(const std::atomic<bool>* stopFlag);
  void CreateTempFile(std::string_view tempDirectory);
  bool CreateBesideOutput();
  bool ReplaceOutput(std::string& errorText);
  bool CopyNextToOutput(std::string& errorText);

  std::string FOutputFileName;
  std::string FTargetName;    // the file replaced: the output, or where its link leads
  std::string FTempFileName;  // empty once committed or abandoned
  std::string FFolderName;    // the temporary folder as shown in messages, ending in '/'
  std::string FLinkName;      // the temporary file's name inside its folder
  int FFolderFd = -1;         // the temporary folder
  int FFd = -1;               // open for writing; -1 once closed
  int FHeldFd = -1;           // the temporary file, kept open after Close until the end
  bool FUnnamed = false;
  bool FNamed = false;  // a file FLinkName exists in the folder and is ours to delete
  bool FDirect = false;
  bool FBeside = false;           // FFolderFd is the folder of FTargetName
  std::string FTargetLeaf;        // FTargetName's name inside its folder, when FBeside
  std::int64_t FWritten = 0;      // bytes written through FFd
  std::int64_t FWriteBackTo = 0;  // where the write to disk was last started up to
  bool FWriteBack = true;         // false once the system said it cannot start one
};

}  // namespace dunmarrow

#endif  // DUNMARROW_ENGINE_OUTPUTFILE_H_
