#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "kernel/Kernel.h"
#include "model/DataStructures.h"
#include "platform/Formatting.h"
#include "platform/Thread.h"
#include "solver/Displays.h"
#include "solver/EconomySettings.h"
#include "solver/EvaluationStore.h"
#include "solver/KernelWatchdog.h"
#include "solver/Search.h"
#include "solver/SearchAlgorithm.h"
#include "solver/SearchOutcome.h"
#include "solver/Stepper.h"

class TResultWriter;

// Makes the kernel of a search, not yet started. Called on the search thread, which lives as
// long as the kernel (a kernel process is told to end when the thread that started it ends).
using TKernelMaker = std::function<std::unique_ptr<TKernel>()>;

// Everything a search needs, decided before it starts.
struct TSearchSetup {
  TSearchAlgorithm Algorithm = saNelderMead;
  TParametersRange Ranges;
  int32_t MaxEpochs = 0;
  bool Minimise = true;
  TDataVector StartPoint;  // the gradient search's start; empty: a random point
  uint32_t Seed = 0;       // the start state of the search's random generator
  std::string ResultFile;
  std::string AppVersion;  // written into the result file's first line
  TKernelMaker MakeKernel;
  // How long the search may take to end after the user has insisted, before its kernel is ended.
  std::chrono::milliseconds KernelGrace = kKernelGracePeriod;
  // How many searches share the kernel's instances (several starts): each evaluates ahead only
  // with its share of them.
  int SharedBy = 1;
  // The stopping rule and the evaluation cache; off by default.
  TEconomySettings Economy;
};

// The stepper of the chosen algorithm.
std::unique_ptr<TStepper> MakeStepper(const TSearchSetup& setup);

// One search: owns its thread, its kernel, its result writer, the cost history the chart draws,
// the bound displays and the watchdog, runs "step, then report" and ends with an outcome.
//
// Life: made (suspended) on the user-interface thread, bound to the displays, Start'ed. The
// search thread starts the kernel, rewrites the result file, runs the epochs and ends with the
// closing lines, the kernel ended and the main window told. The object outlives its thread, so
// that the chart can still be painted; destroying it stops a running search first.
//
// Threads: the displays are used only through the dispatcher: reports are posted without waiting,
// in order, and the end-of-search notice waits until the main window has taken it. CancelSearch,
// EndKernelAfterGrace, History, Epoch, PaintChart and Outcome may be called from the user-interface
// thread while the search runs.
class TSearchSession : public TSearch, private TStepContext {
 public:
  TSearchSession(TSearchSetup setup, TMainWindowLink* mainWindow);
  // Stops a running search (StopSearch), then releases the kernel and the result writer.
  ~TSearchSession() override;

  // The four window references; any may be null (its reports are then skipped). Set before
  // Start, together with the dispatcher (SetDispatcher) they are served through.
  void BindDisplays(TPaintBox* chartBox, TLogList* logBox, TProgressBar* progressBar,
                    TTextPanel* etaPanel) override;

  // "Cancel search": the search ends after its running epoch. Never waits.
  void CancelSearch() override { Terminate(); }
  // The user insisted: unless the search ends within the grace period, its kernel is ended,
  // which ends the pending evaluation and so the search. A second call does nothing.
  void EndKernelAfterGrace() override;

  // Draws the chart on the chart box, holding the history still meanwhile. User-interface
  // thread.
  void PaintChart() override;
  void PaintChartOn(TPaintBox& box, const TChartOptions& options) const override;

  const TSearchSetup& Setup() const override { return FSetup; }
  const TParametersRange& Ranges() const { return FSetup.Ranges; }
  TDataVector History() const override;  // a copy, safe while the search runs
  int32_t Epoch() const override;
  long double ChartMin() const { return FChartMin; }
  long double ChartMax() const { return FChartMax; }
  // How the search ended; meaningful once Finished().
  TSearchOutcome Outcome() const override;

  // Result lines not yet in the file (a write failed: the disk is full, the file cannot be
  // written). Any thread.
  int PendingResultLines() const override;
  // Retries writing them until they are written (true), `*cancel` is set or `deadline` has
  // passed; onFailure hears each new reason once. Any thread, also while the search thread is
  // stuck in a kernel call: the result writer is safe from two threads.
  bool FlushResults(const std::atomic<bool>* cancel, std::chrono::steady_clock::time_point deadline,
                    const std::function<void(const std::string&)>& onFailure = {}) override;

 protected:
  void Execute() override;

 private:
  // The thread's three phases.
  void SetUp();
  void RunEpochs(TStepper& stepper);
  void EndSearch(bool logClosingLines);
  void LogSummary();

  void ReportEpoch(const TStepper& stepper, const TEpochReport& report, int32_t epoch,
                   TDateTime start);
  void AddResultLine(const TDataVector& point, long double value, int32_t epoch);
  void FinishEpochs();
  void ReportError(const std::exception_ptr& error, TOutcomeKind kind);

  // TStepContext
  long double Value(const TDataVector& point) override;
  void Values(std::span<const TDataVector> points, std::span<long double> values,
              const TBatchNotes& notes) override;
  void AddLogLine(const std::string& text) override { Log(text, true); }
  void ReplaceLogLine(const std::string& text) override { Log(text, false); }
  void DeleteLogLine() override;
  void CheckAbort() override;

  std::size_t AheadBudget() const override { return FAheadBudget; }
  void Expect(std::vector<TDataVector> points) override { FExpected = std::move(points); }

  // One exchange with the kernel: the points, and the expected ones there is room for, which
  // wait in the store until asked for. costs receives the costs of `points`.
  void EvaluateRound(std::vector<TDataVector> points, std::span<long double> costs);
  // The cost of a point evaluated ahead, or asked for before when the cache is on; counted.
  bool TakeStored(const TDataVector& point, long double& cost);
  // A kernel cost turned into the value the stepper minimises.
  long double SignedValue(const TDataVector& point, long double cost);

  // Reports to the displays, posted through the dispatcher without waiting (see the .cc file).
  void Log(std::string text, bool newLine);
  void LogAboveStatusLine(const std::string& text);
  void SetProgress(double fraction);
  void SetEta(const std::string& text);
  void RedrawChart();
  std::string PositionLine(const std::string& label, const TDataVector& point, long double cost);
  void ReportProgressAndEta(int32_t epoch, TDateTime start);

  // DateTimeText of the last time asked for, kept while the time stays in one millisecond.
  class TTimeText {
   public:
    const std::string& Of(TDateTime when);

   private:
    bool FKnown = false;
    std::chrono::sys_time<std::chrono::milliseconds> FMillisecond;
    std::string FText;
  };

  // FHistory and FEpoch are read by the chart painting on the user-interface thread while the
  // search thread writes them: write them only through these.
  void InitHistory();
  void SetHistoryEntry(int32_t index, long double cost);
  void SetEpoch(int32_t epoch, long double cost);  // the epoch done and its history entry
  void SetOutcome(TOutcomeKind kind, const std::string& message);

  TSearchSetup FSetup;
  TMainWindowLink* FMainWindow;
  long double FSign = 1.0L;  // +1 minimising, -1 maximising
  // Made with the session, kept until it goes: the watchdog may end it at any moment.
  std::unique_ptr<TKernel> FKernel;
  std::unique_ptr<TResultWriter> FResultWriter;

  TPaintBox* FChartBox = nullptr;
  TLogList* FLogBox = nullptr;
  TProgressBar* FProgressBar = nullptr;
  TTextPanel* FEtaPanel = nullptr;
  std::string FStatusLine;  // the log's last line as this search last set it
  bool FStatusLineKnown = false;
  // What the displays were last told; a report that would change nothing is not posted.
  std::pair<int32_t, int32_t> FProgressRange{0, 0};  // the bar's minimum and maximum
  std::optional<int32_t> FShownProgress;
  std::optional<std::string> FShownEta;
  std::atomic<bool> FChartRedrawPending{false};
  TTimeText FNowText;  // the position lines' time
  TTimeText FEtaText;

  mutable std::mutex FMutex;  // guards FHistory, FEpoch, FOutcome and the FResultWriter pointer
  TDataVector FHistory;       // true costs: [0] the start, [e + 1] the best after epoch e
  int32_t FEpoch = 0;
  long double FChartMin = 0.0L;
  long double FChartMax = 0.0L;
  TSearchOutcome FOutcome;
  long double FBestValue = 0.0L;  // the signed value of the best result line
  bool FNaNReported = false;

  TEvaluationStore FStore;  // costs evaluated ahead until asked for, or all of them (cache)
  std::vector<TDataVector> FExpected;  // the stepper's hint for the next exchange
  std::size_t FAheadBudget = 0;        // spare instances of this search

  std::atomic<bool> FKernelFailed{false};   // an evaluation raised: the kernel is ended
  std::atomic<bool> FKernelAborted{false};  // the watchdog ended the kernel
  bool FKernelValueUnusable = false;        // a cost no other can beat: ended in an orderly way
  std::mutex FWatchdogMutex;
  std::unique_ptr<TKernelWatchdog> FWatchdog;
};

// The end-of-search separator line: 54 hyphens.
inline const std::string kSearchSeparator(54, '-');
