#include "app/ColumnDiscoveryRun.h"

#include <exception>
#include <memory>

#include <QCoreApplication>
#include <QThread>

#include "engine/ColumnDiscovery.h"
#include "engine/ProgressState.h"
#include "engine/SourceRecords.h"

namespace dunmarrow {

TColumnDiscoveryRun::TColumnDiscoveryRun(TProgressState& state) : FState(state) {}

TColumnDiscoveryRun::~TColumnDiscoveryRun() { StopAndWait(); }

void TColumnDiscoveryRun::Start(const std::vector<std::string>& fileNames) {
  if (Active() || fileNames.empty()) return;
  FFileNames = fileNames;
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
    TReadOptions read = FReadOptions;
    read.discoverAll = true;
    TColumnDiscovery columns;
    FStats.Clear();
    std::int64_t before = 0;   // bytes of the files read before this one
    std::int64_t records = 0;  // and their records
    for (const std::string& fileName : FFileNames) {
      const std::unique_ptr<TSourceRecords> source = TSourceRecords::Open(fileName, read, &FState.TerminatedFlag());
      FState.SetMax(before + source->Decoder().Size());
      const bool whole = source->Discover(columns, nullptr, [&] {
        FStats.Add(source->Parser(), columns);
        FState.SetPosition(before + source->Decoder().Position());
        FState.SetProcessed(records + source->Records().Records());
        return !FState.Terminated();
      });
      // A stop while the reader waited ends its input early: still a stop.
      if (!whole || FState.Terminated()) return;
      // A cut-off or corrupt archive ends its text early: a failure, not the file's columns.
      source->FinishIfEnded();
      before += source->Decoder().Size();
      records += source->Records().Records();
    }
    FNames = columns.Names();
    FState.SetPosition(FState.Max());
    FOutcome = TOutcome::doCompleted;
  } catch (const std::exception& error) {
    FError = error.what();
    FOutcome = TOutcome::doFailed;
  }
}

}  // namespace dunmarrow
