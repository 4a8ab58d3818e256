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
#include "engine/NDJParser.h"
#include "textio/RecordReader.h"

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
  void Start(const std::string& fileName);
  // The longest line the next discovery accepts, in bytes (0, the default: no limit); a
  // longer line fails it with the conversion's message. Set while no discovery is active.
  void SetMaxLineSize(std::int64_t bytes) { FMaxLineSize = bytes; }
  // What arrays give, as for the conversion (engine/NDJParser.h). Set while no discovery
  // is active.
  void SetArrays(TArrayMode mode, const std::string& unwindPath) {
    FArrayMode = mode;
    FUnwindPath = unwindPath;
  }
  // How the file's records are read, as the preview and the run read them.
  void SetRecordFormat(TRecordFormat format) { FRecordFormat = std::move(format); }
  // The character filter the lines go through, as the conversion's do (null: none).
  void SetCharFilter(std::shared_ptr<const TCharFilter> filter) { FCharFilter = std::move(filter); }
  bool Active() const { return FThread != nullptr; }
  // Requests a stop and serves the window thread's events until the worker ended.
  void StopAndWait();

  // The last discovery's outcome, file, names (when completed) and error text (when
  // failed); valid from Ended until the next Start.
  TOutcome Outcome() const { return FOutcome; }
  const std::string& FileName() const { return FFileName; }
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
  TArrayMode FArrayMode = TArrayMode::amText;
  std::string FUnwindPath;
  std::string FFileName;
  TOutcome FOutcome = TOutcome::doStopped;
  std::vector<std::string> FNames;
  TColumnStats FStats;
  std::string FError;
  std::int64_t FMaxLineSize = 0;
  TRecordFormat FRecordFormat;
  std::shared_ptr<const TCharFilter> FCharFilter;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_APP_COLUMNDISCOVERYRUN_H_
