#include "app/ColumnDiscoveryRun.h"

#include <exception>
#include <memory>

#include <QCoreApplication>
#include <QThread>

#include "engine/ColumnDiscovery.h"
#include "engine/Limits.h"
#include "engine/NDJParser.h"
#include "engine/ProgressState.h"
#include "textio/LineReader.h"
#include "textio/RecordReader.h"
#include "textio/SourceDecoder.h"

namespace dunmarrow {

TColumnDiscoveryRun::TColumnDiscoveryRun(TProgressState& state) : FState(state) {}

TColumnDiscoveryRun::~TColumnDiscoveryRun() { StopAndWait(); }

void TColumnDiscoveryRun::Start(const std::string& fileName) {
  if (Active()) return;
  FFileName = fileName;
  FNames.clear();
  FError.clear();
  FOutcome = TOutcome::doStopped;
  FThread = QThread::create([this] { Discover(); });
  // `finished` is emitted on the worker as its body returns; queued, it reaches this
  // object on the window thread, where the thread is waited for and freed.
  connect(
      FThread, &QThread::finished, this,
      [this] {
        FThread->wait();
        delete FThread;
        FThread = nullptr;
        emit Ended();
      },
      Qt::QueuedConnection);
  FThread->start();
}

void TColumnDiscoveryRun::StopAndWait() {
  if (!Active()) return;
  FState.SetTerminated(true);
  while (Active()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void TColumnDiscoveryRun::Discover() {
  try {
    FState.SetStatus("Discovering the columns of the whole file...");
    // Through the decoder the run reads with, so that a compressed or UTF-16/32 source
    // gives the columns of its text; the progress counts the source's own bytes.
    const std::unique_ptr<TSourceReader> source = TSourceReader::Open(FFileName, &FState.TerminatedFlag());
    TLineReader& reader = source->Reader();
    reader.SetMaxLineSize(FMaxLineSize);
    reader.SetCharFilter(FCharFilter);
    FState.SetMax(source->Size());
    TNDJParser parser(kMaxColumns);
    parser.SetArrayMode(FArrayMode);
    parser.SetUnwindPath(FUnwindPath);
    TColumnDiscovery columns;
    TRecordReader records(reader, FRecordFormat);
    FStats.Clear();
    const bool whole = DiscoverColumns(records, kDiscoverAllLines, parser, columns, nullptr, [&] {
      FStats.Add(parser, columns);
      FState.SetPosition(source->Position());
      FState.SetProcessed(records.Records());
      return !FState.Terminated();
    });
    // A stop while the reader waited ends its input early: still a stop.
    if (!whole || FState.Terminated()) return;
    // A cut-off or corrupt archive ends its text early: a failure, not the file's columns.
    if (reader.EndOfLines()) source->Finish();
    FNames = columns.Names();
    FState.SetPosition(FState.Max());
    FOutcome = TOutcome::doCompleted;
  } catch (const std::exception& error) {
    FError = error.what();
    FOutcome = TOutcome::doFailed;
  }
}

}  // namespace dunmarrow
