#include "engine/SourceRecords.h"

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

}  // namespace dunmarrow
