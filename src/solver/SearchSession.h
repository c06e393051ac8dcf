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
#include "solver/KernelWatchdog.h"
#include "solver/Search.h"
#include "solver/SearchAlgorithm.h"
#include "solver/SearchOutcome.h"
#include "solver/SearchReporter.h"
#include "solver/SearchSetup.h"
#include "solver/SearchValues.h"
#include "solver/Stepper.h"

// The stepper of the chosen algorithm.
std::unique_ptr<TStepper> MakeStepper(const TSearchSetup& setup);

// One search: owns its thread, its value answering (kernel and store, TSearchValues), its
// reports (displays, result file and history, TSearchReporter) and the watchdog, runs "step,
// then report" and ends with an outcome.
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
                    TTextPanel* etaPanel) override {
    FReport.BindDisplays(chartBox, logBox, progressBar, etaPanel);
  }

  // "Cancel search": the search ends after its running epoch. Never waits. Before the first
  // epoch (the kernel still starting) the kernel's waits are cancelled and the search ends at
  // once, saying so in the log.
  void CancelSearch() override;
  // The user insisted: unless the search ends within the grace period, its kernel is ended,
  // which ends the pending evaluation and so the search. A second call does nothing.
  void EndKernelAfterGrace() override;

  // Draws the chart on the chart box, holding the history still meanwhile. User-interface
  // thread.
  void PaintChart() override { FReport.PaintChart(); }
  void PaintChartOn(TPaintBox& box, const TChartOptions& options) const override {
    FReport.PaintChartOn(box, options);
  }

  const TSearchSetup& Setup() const override { return FSetup; }
  const TParametersRange& Ranges() const { return FSetup.Ranges; }
  TDataVector History() const override { return FReport.History(); }  // a copy
  int32_t Epoch() const override { return FReport.Epoch(); }
  // How the search ended; meaningful once Finished().
  TSearchOutcome Outcome() const override;

  // Result lines not yet in the file (a write failed: the disk is full, the file cannot be
  // written). Any thread.
  int PendingResultLines() const override { return FReport.PendingResultLines(); }
  // Retries writing them until they are written (true), `*cancel` is set or `deadline` has
  // passed; onFailure hears each new reason once. Any thread, also while the search thread is
  // stuck in a kernel call: the result writer is safe from two threads.
  // The evaluations written to the archive are committed too, within the deadline.
  std::vector<TPendingResults> PendingResults() const override { return FReport.PendingResults(); }
  bool FlushResults(const std::atomic<bool>* cancel, std::chrono::steady_clock::time_point deadline,
                    const std::function<void(const std::string&)>& onFailure = {}) override;

 protected:
  void Execute() override;

 private:
  // The thread's three phases.
  void SetUp();
  void RunEpochs(TStepper& stepper);
  void EndSearch(bool logClosingLines);
  // True when a cancel came while the kernel was starting; from now on cancels wait for an epoch.
  bool EndStartUp();
  void EndCancelledStartUp();
  void FinishArchive();

  void ReportEpoch(const TStepper& stepper, const TEpochReport& report, int32_t epoch,
                   TDateTime start);
  // The result line of a point, which may be the best so far.
  void AddResultLine(const TDataVector& point, long double value, int32_t epoch);
  void ReportError(const std::exception_ptr& error, TOutcomeKind kind);
  void SetOutcome(TOutcomeKind kind, const std::string& message);

  // TStepContext: values from FValues, log lines to FReport.
  long double Value(const TDataVector& point) override;
  void Values(std::span<const TDataVector> points, std::span<long double> values,
              const TBatchNotes& notes) override;
  void ResidualValues(std::span<const TDataVector> points, std::span<long double> values,
                      std::span<std::vector<double>> residuals, const TBatchNotes& notes) override;
  void AddLogLine(const std::string& text) override { FReport.Log(text, true); }
  void ReplaceLogLine(const std::string& text) override { FReport.Log(text, false); }
  void DeleteLogLine() override { FReport.DeleteLogLine(); }
  void CheckAbort() override;
  std::size_t AheadBudget() const override { return FValues.AheadBudget(); }
  void Expect(std::vector<TDataVector> points) override { FValues.Expect(std::move(points)); }

  TSearchSetup FSetup;
  TMainWindowLink* FMainWindow;
  long double FSign = 1.0L;  // +1 minimising, -1 maximising
  TSearchReporter FReport;
  TSearchValues FValues;

  mutable std::mutex FMutex;      // guards FOutcome
  TSearchOutcome FOutcome;        // all but the counts, which FValues keeps

  std::atomic<bool> FKernelAborted{false};  // the watchdog ended the kernel
  std::mutex FStartUpMutex;
  bool FStartingUp = true;         // the kernel is starting; the first epoch has not begun
  bool FStartUpCancelled = false;  // a cancel came meanwhile
  std::mutex FWatchdogMutex;
  std::unique_ptr<TKernelWatchdog> FWatchdog;
};

// The end-of-search separator line: 54 hyphens.
inline const std::string kSearchSeparator(54, '-');
