// TColumnDiscoveryRun: the columns of a whole source file, discovered on a worker thread
// by the rule the conversion job uses, so that the main window's preview and column
// panel can offer every column of the file. The worker reports into a progress state
// (status, bytes read, lines read) and stops within one line once its Terminated flag is
// set; when it has ended, Ended is emitted on the window thread and the outcome can be
// read. One discovery at a time; the run must outlive its worker (StopAndWait).
//
//   TColumnDiscoveryRun run(progress.State());
//   QObject::connect(&run, &TColumnDiscoveryRun::Ended, [&] { use(run.Names()); });
//   run.Start("/data/events.ndjson");
#ifndef DUNMARROW_APP_COLUMNDISCOVERYRUN_H_
#define DUNMARROW_APP_COLUMNDISCOVERYRUN_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QObject>

#include "engine/ColumnDiscovery.h"
#include "engine/JobOptions.h"

class QThread;

namespace dunmarrow {

class TProgressState;

class TColumnDiscoveryRun : public QObject {
  Q_OBJECT

 public:
  enum class TOutcome { doCompleted, doStopped, doFailed };

  explicit TColumnDiscoveryRun(TProgressState& state);
  // Stops and waits for a discovery still running.
  ~TColumnDiscoveryRun() override;

  // Starts reading `fileName` on a worker thread (the progress state has just been
  // reset for a run), decompressed or decoded as the run reads it. Does nothing while one
  // is active.
  void Start(const std::string& fileName) { Start(std::vector<std::string>{fileName}); }
  // The same over several files, one after another: the columns of all of them, in
  // order of first appearance, as a conversion of them all discovers them.
  void Start(const std::vector<std::string>& fileNames);
  // How the file is read, as the preview and the run read it (engine/JobOptions.h); the
  // discovery reads every record whatever its count says. Set while no discovery is
  // active.
  void SetReadOptions(TReadOptions options) { FReadOptions = std::move(options); }
  bool Active() const { return FThread != nullptr; }
  // Requests a stop and serves the window thread's events until the worker ended.
  void StopAndWait();

  // The last discovery's outcome, file, names (when completed) and error text (when
  // failed); valid from Ended until the next Start.
  TOutcome Outcome() const { return FOutcome; }
  const std::string& FileName() const { return FFileNames.front(); }
  const std::vector<std::string>& Names() const { return FNames; }
  // What each of those columns holds over the whole file.
  const TColumnStats& Stats() const { return FStats; }
  const std::string& Error() const { return FError; }

 signals:
  void Ended();

 private:
  void Discover();

  TProgressState& FState;
  QThread* FThread = nullptr;
  std::vector<std::string> FFileNames;
  TOutcome FOutcome = TOutcome::doStopped;
  std::vector<std::string> FNames;
  TColumnStats FStats;
  std::string FError;
  TReadOptions FReadOptions;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_APP_COLUMNDISCOVERYRUN_H_
