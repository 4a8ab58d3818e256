#include "engine/SourceRecords.h"

#include <unistd.h>

#include <utility>

namespace dunmarrow {

std::unique_ptr<TSourceRecords> TSourceRecords::Open(const std::string& fileName, const TReadOptions& options,
                                                     const std::atomic<bool>* stop) {
  return std::make_unique<TSourceRecords>(TSourceReader::Open(fileName, stop), options, stop);
}

std::unique_ptr<TSourceRecords> TSourceRecords::Open(int fd, const std::string& displayName,
                                                     const TReadOptions& options, const std::atomic<bool>* stop) {
  return std::make_unique<TSourceRecords>(TSourceReader::Open(fd, displayName, stop), options, stop);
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
  FOptions.ApplyTo(FParser, FRecords->IsJson());
  if (stop != nullptr) FParser.SetStopFlag(stop);
}

bool TSourceRecords::Discover(TColumnDiscovery& columns, TDiscoveryLines* held,
                              const std::function<bool()>& afterRecord) {
  return DiscoverColumns(*FRecords, FOptions.DiscoveryRecords(), FParser, columns, held, afterRecord);
}

void TSourceRecords::FinishIfEnded() {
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
    const bool read = source->Discover(columns, nullptr, [&] { return !afterRecord || afterRecord(*source); });
    // A compressed source that ended before the lines were used up may have been cut off.
    source->FinishIfEnded();
    found.push_back({source->Reader().FileName(), source->IsJson(), source->Records().Records()});
    if (!read) break;
  }
  return found;
}

}  // namespace dunmarrow
