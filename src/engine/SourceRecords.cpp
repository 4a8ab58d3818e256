/*
 * Builds the chain that turns a source's bytes into records: a TSourceReader supplies lines, a
 * TRecordReader takes records from them, and a parser serves column discovery. The Open functions
 * and OpenPart put different bytes at the bottom of the chain, and all end in the one constructor,
 * which sets up the line reader before the record format is settled. DiscoverSourceColumns runs
 * such a chain over several sources in turn to fill one set of columns.
 */
#include "engine/SourceRecords.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "textio/ByteSource.h"
#include "textio/FileAccess.h"
#include "textio/FileError.h"

namespace dunmarrow {

std::unique_ptr<TSourceRecords> TSourceRecords::Open(const std::string& fileName, const TReadOptions& options,
                                                     const std::atomic<bool>* stop) {
  // Passing true hands the new descriptor to OpenPart, which closes it on failure or leaves that
  // to the part's source.
  if (options.parts > 0) return OpenPart(OpenForReading(fileName), true, fileName, options, stop);
  return std::make_unique<TSourceRecords>(TSourceReader::Open(fileName, stop), options, stop);
}

std::unique_ptr<TSourceRecords> TSourceRecords::Open(int fd, const std::string& displayName,
                                                     const TReadOptions& options, const std::atomic<bool>* stop) {
  return std::make_unique<TSourceRecords>(TSourceReader::Open(fd, displayName, stop), options, stop);
}

namespace {

// A part's range of an open descriptor, which it closes at the end when it owns it.
class TPartSource : public TFileRangeSource {
 public:
  TPartSource(int fd, bool ownsFd, TByteRange range, const std::string& name)
      : TFileRangeSource(fd, range.begin, range.end, name), FFd(fd), FOwnsFd(ownsFd) {}
  ~TPartSource() override {
    if (FOwnsFd) ::close(FFd);
  }
  // A copy would close the same descriptor a second time, perhaps after its number had been given
  // to another file.
  TPartSource(const TPartSource&) = delete;
  TPartSource& operator=(const TPartSource&) = delete;

 private:
  int FFd;
  bool FOwnsFd;
};

}  // namespace

std::unique_ptr<TSourceRecords> TSourceRecords::OpenPart(int fd, bool ownsFd, const std::string& displayName,
                                                         const TReadOptions& options, const std::atomic<bool>* stop) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // errno is saved first because close may overwrite it.
    const int error = errno;
    if (ownsFd) ::close(fd);
    throw EFileError(FileErrorText("Cannot read file", displayName, error));
  }
  TByteRange range;
  try {
    range = LinePartRange(fd, st.st_size, options.part, options.parts, displayName);
  } catch (...) {
    // No object owns the descriptor yet, so a throw while the range is sought has to close it
    // here.
    if (ownsFd) ::close(fd);
    throw;
  }
  auto bytes = std::make_unique<TPartSource>(fd, ownsFd, range, displayName);
  TReadOptions lines = options;
  // A part may start in the middle of the file, where the shape of the whole cannot be judged, so
  // the format is fixed as NDJSON.
  lines.format = TRecordFormat{TInputFormat::ifNDJSON, ""};
  return std::make_unique<TSourceRecords>(TSourceReader::OpenPlain(std::move(bytes), displayName, stop), lines, stop);
}

// Gives the reason a source cannot be read in parts, or an empty string when none is found.
std::string TSourceRecords::PartError(const std::string& fileName, const TReadOptions& options) {
  const std::string quoted = "\"" + fileName + "\"";
  struct stat st {};
  // The type is checked before opening, since opening a pipe that has no writer can block. A
  // failed stat is left for Open to deal with.
  if (::stat(fileName.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return quoted + " is not a regular file and cannot be entered in the middle";
  TReadOptions whole = options;
  // With parts still set, Open would go to OpenPart, which fixes the format as NDJSON, and IsJson
  // below could not tell what the source really holds.
  whole.part = whole.parts = 0;
  const std::unique_ptr<TSourceRecords> source = Open(fileName, whole);
  if (source->Decoder().Format() != TSourceFormat::sfPlain)
    return quoted + " is " + std::string(SourceFormatName(source->Decoder().Format())) +
           " and cannot be entered in the middle; only a plain NDJSON file can be read in parts";
  if (source->IsJson())
    return quoted +
           " is JSON (an array or documents), whose records cannot be found from the middle; only NDJSON "
           "can be read in parts (--input=ndjson reads a source so)";
  return {};
}

TSourceRecords::TSourceRecords(std::unique_ptr<TSourceReader> decoder, const TReadOptions& options,
                               const std::atomic<bool>* stop)
    : FOptions(options), FDecoder(std::move(decoder)) {
  // A source without line breaks (a device, a runaway file) fails at the limit instead
  // of growing a line without end; the shape is decided under the same limit.
  TLineReader& reader = FDecoder->Reader();
  reader.SetMaxLineSize(FOptions.maxLineSize);
  reader.SetCharFilter(FOptions.charFilter);
  FRecords = std::make_unique<TRecordReader>(reader, FOptions.format);
  // This has to follow the record reader, whose IsJson decides how the options apply to the
  // parser.
  FOptions.ApplyTo(FParser, FRecords->IsJson());
  if (stop != nullptr) FParser.SetStopFlag(stop);
}

bool TSourceRecords::Discover(TColumnDiscovery& columns, TDiscoveryLines* held,
                              const std::function<bool()>& afterRecord) {
  // Given columns take the place of discovery: no record is read, `held` stays as it was and
  // `afterRecord` is not called, so the conversion still finds every record ahead of it.
  if (!FOptions.givenColumns.empty()) {
    for (const std::string& name : FOptions.givenColumns) columns.AddName(name);
    return true;
  }
  return DiscoverColumns(*FRecords, FOptions.DiscoveryRecords(), FParser, columns, held, afterRecord);
}

void TSourceRecords::FinishIfEnded() {
  // Discovery may stop at its record limit with lines left, and then the end of the source has not
  // been reached and cannot be checked.
  if (Reader().EndOfLines()) FDecoder->Finish();
}

std::vector<TSourceColumns> DiscoverSourceColumns(const std::vector<std::string>& names, const TReadOptions& options,
                                                  TColumnDiscovery& columns,
                                                  const std::function<bool(TSourceRecords&)>& afterRecord) {
  std::vector<TSourceColumns> found;
  for (const std::string& name : names) {
    const std::unique_ptr<TSourceRecords> source = name == "-"
                                                       ? TSourceRecords::Open(STDIN_FILENO, "standard input", options)
                                                       : TSourceRecords::Open(name, options);
    // An empty std::function throws when called, so the wrapper answers true in its place.
    const bool read = source->Discover(columns, nullptr, [&] { return !afterRecord || afterRecord(*source); });
    // A compressed source that ended before the lines were used up may have been cut off.
    source->FinishIfEnded();
    // A source whose discovery was stopped is still recorded before the loop ends, so the result
    // can be shorter than `names`: stopped in the second of three, it holds two entries.
    found.push_back({source->Reader().FileName(), source->IsJson(), source->Records().Records()});
    if (!read) break;
  }
  return found;
}

}  // namespace dunmarrow
