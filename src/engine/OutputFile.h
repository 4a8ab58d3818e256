// The output file of a conversion, written through a private temporary file.
//
// Creating a TOutputFile makes a new, empty, owner-only temporary file; the conversion
// writes through its descriptor. Commit puts the data on disk, closes the file and moves
// it over the output in one rename, so the output is never missing or half-written.
// Abandon (or destroying the object without a successful Commit) closes and deletes the
// temporary file and leaves the output as it was.
//
//   TOutputFile output(outputFileName, tempDirectory);   // throws on failure
//   TLineWriter writer(output.Descriptor(), false, false, output.TempFileName());
//   ... write, writer.Close() ...
//   std::string error;
//   if (!output.Commit(error)) report(error);              // output unchanged
//
// The temporary file lives in `tempDirectory` when one is given (used as it is, cut to
// 259 characters, never created), else in the private folder "Brackwater" of the user's
// temporary folder (TMPDIR, else /tmp), which is created owner-only on first use and
// refused when it is not a directory, belongs to another user or can be written by
// others. A replaced output keeps its permissions; a new one gets the usual ones under
// the umask. One object is used by one thread.
#ifndef DUNMARROW_ENGINE_OUTPUTFILE_H_
#define DUNMARROW_ENGINE_OUTPUTFILE_H_

#include <string>
#include <string_view>

namespace dunmarrow {

class TOutputFile {
 public:
  // Create: the temporary file for `outputFileName`. Throws std::runtime_error with
  // "CreateDirectory failed. " or "GetTempFileName failed. " and the cause.
  TOutputFile(std::string_view outputFileName, std::string_view tempDirectory);
  // Abandons the temporary file unless Commit succeeded.
  ~TOutputFile();
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  // Write through: the temporary file's descriptor (owned here; -1 once closed) and path.
  int Descriptor() const { return FFd; }
  const std::string& TempFileName() const { return FTempFileName; }
  const std::string& OutputFileName() const { return FOutputFileName; }

  // Puts the written data on disk and closes the temporary file; Commit does it when it
  // was not done before. Throws std::runtime_error ("Cannot write file ...", "Cannot
  // close file ...") on failure; the temporary file is then still abandoned in the end.
  void Close();

  // Commit: Close, then move the temporary file over the output. True once the output
  // holds the new data. False with `errorText` ("File does not exist: ..." or "Unable to
  // rename ... to ...") when the move fails: the output is unchanged and the temporary
  // file is deleted when this object is abandoned or destroyed. Throws as Close does.
  bool Commit(std::string& errorText);

  // Closes and deletes the temporary file; the output is untouched. Does nothing after
  // a successful Commit or an earlier Abandon. Never fails (errors are ignored).
  void Abandon() noexcept;

 private:
  // Moves the closed temporary file over the output; false with `errorText`.
  bool ReplaceOutput(std::string& errorText);

  std::string FOutputFileName;
  std::string FTempFileName;  // empty once committed or abandoned
  int FFd = -1;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_ENGINE_OUTPUTFILE_H_
