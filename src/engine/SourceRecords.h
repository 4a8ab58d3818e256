// The one way into a source for everything that reads its records: the conversion job,
// the window's source preview and whole-file discovery, and `columns`. TSourceRecords
// opens a source (a file by name, an open descriptor such as standard input, or a
// decoder the caller opened) through its decoder (textio/SourceDecoder.h), gives the
// reader the line size limit and the character filter of the reading options, decides
// the source's shape (textio/RecordReader.h), holds a parser set up for those records,
// and discovers the columns from the first of them.
//
//   auto source = TSourceRecords::Open("events.ndjson", read, &stop);
//   TColumnDiscovery columns;
//   source->Discover(columns, nullptr, [&] { return !stop; });
//   source->FinishIfEnded();  // a truncated archive throws its error here
//
// One thread uses it at a time.
#ifndef DUNMARROW_ENGINE_SOURCERECORDS_H_
#define DUNMARROW_ENGINE_SOURCERECORDS_H_

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/ColumnDiscovery.h"
#include "engine/JobOptions.h"
#include "engine/Limits.h"
#include "engine/NDJParser.h"
#include "textio/RecordReader.h"
#include "textio/SourceDecoder.h"

namespace dunmarrow {

class TSourceRecords {
 public:
  // Opens the file `fileName`. Throws EFileError naming it and the cause. `stop` (may be
  // null) is the flag the reading and the parser stop at.
  static std::unique_ptr<TSourceRecords> Open(const std::string& fileName, const TReadOptions& options,
                                              const std::atomic<bool>* stop = nullptr);
  // Reads the open descriptor `fd` (standard input, say; not closed), `displayName` in
  // messages.
  static std::unique_ptr<TSourceRecords> Open(int fd, const std::string& displayName, const TReadOptions& options,
                                              const std::atomic<bool>* stop = nullptr);
  // Part options.part of options.parts of the open regular file `fd` (closed at the end
  // only when `ownsFd`), read as plain NDJSON lines whatever its first bytes: the caller
  // made sure the file is one (PartError). The reading's size and position are those of
  // the part.
  static std::unique_ptr<TSourceRecords> OpenPart(int fd, bool ownsFd, const std::string& displayName,
                                                  const TReadOptions& options, const std::atomic<bool>* stop = nullptr);
  // Why the file `fileName` cannot be read in parts, as a sentence: not a regular file,
  // compressed or UTF-16/32, or JSON by its start (as `options` read it); empty when it
  // can. Throws EFileError when it cannot be opened or read.
  static std::string PartError(const std::string& fileName, const TReadOptions& options);
  // Over `decoder`, which the caller opened (never null); its reader is given the limit
  // and the filter of `options` here, before the shape is decided from its first bytes.
  TSourceRecords(std::unique_ptr<TSourceReader> decoder, const TReadOptions& options,
                 const std::atomic<bool>* stop = nullptr);
  TSourceRecords(const TSourceRecords&) = delete;
  TSourceRecords& operator=(const TSourceRecords&) = delete;

  TSourceReader& Decoder() { return *FDecoder; }
  TLineReader& Reader() { return FDecoder->Reader(); }
  TRecordReader& Records() { return *FRecords; }
  bool IsJson() const { return FRecords->IsJson(); }
  // A parser with the array options of the reading, for these records.
  TNDJParser& Parser() { return FParser; }
  const TReadOptions& Options() const { return FOptions; }

  // Reads the discovery records (the options' count, or every one; none when the columns
  // are given), parses each with
  // Parser() and adds its names to `columns`; `held`, when given, keeps them for the
  // conversion (engine/ColumnDiscovery.h). `afterRecord` runs after each record and
  // stops the reading by returning false. False when stopped.
  bool Discover(TColumnDiscovery& columns, TDiscoveryLines* held, const std::function<bool()>& afterRecord = {});
  // Whether the array to unwind named none of the discovery records' arrays (so no
  // column was made for its elements); false when there is none or no record was read.
  bool UnwindMatchesNothing(const TColumnDiscovery& columns) const {
    return !FOptions.unwind.empty() && FRecords->Records() > 0 && !columns.HasUnwindArray();
  }
  // After the records ran out: a decoder that ended early for a fault (a truncated or
  // corrupt archive) throws its EFileError. Nothing when the reader has lines left.
  void FinishIfEnded();

 private:
  TReadOptions FOptions;
  std::unique_ptr<TSourceReader> FDecoder;
  std::unique_ptr<TRecordReader> FRecords;
  TNDJParser FParser{kMaxColumns};
};

// What discovering one of several sources found (DiscoverSourceColumns).
struct TSourceColumns {
  std::string name;  // as messages give it ("standard input" for "-")
  bool json = false;
  std::int64_t records = 0;  // records read
};

// Discovers the columns of the sources `names` ("-": standard input, not closed) one
// after another into `columns`, the first records of each as `options` says, as a
// conversion of them all discovers them; `afterRecord` runs after each record with its
// source and stops by returning false. Throws EFileError naming a source that cannot be
// read (a compressed one cut off included).
std::vector<TSourceColumns> DiscoverSourceColumns(const std::vector<std::string>& names, const TReadOptions& options,
                                                  TColumnDiscovery& columns,
                                                  const std::function<bool(TSourceRecords&)>& afterRecord = {});

}  // namespace dunmarrow

#endif  // DUNMARROW_ENGINE_SOURCERECORDS_H_
