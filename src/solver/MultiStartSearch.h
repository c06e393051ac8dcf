#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "solver/Search.h"
#include "solver/SearchSession.h"

// The name of start i's result file (1-based) among `starts`: results/foo.txt becomes
// results/foo-001.txt, with as many digits as the largest start needs (at least three). The null
// device stays itself, here and for the summary.
std::string StartResultFile(const std::string& resultFile, int start, int starts);
// The name of the summary file: results/foo.txt becomes results/foo-summary.txt.
std::string StartsSummaryFile(const std::string& resultFile);

// Several independent searches of one setup over shared kernel instances: each start is an
// ordinary search with its own random generator, seeded seed + i - 1 for start i, and its own
// ordinary, resumable result file, so each start's file is the one a single search with its seed
// writes, whatever the instances and the scheduling. The starts run at once; the log shows one
// line per finished start and ends with a table of them all, best first, which the summary file
// holds too; the chart draws every start's curve, the best start's in front.
//
// Threads: its own thread starts the starts and waits for them; each start runs on a thread of
// its own and reports through the same dispatcher.
class TMultiStartSearch : public TSearch {
 public:
  // setup: as for a single search (its ResultFile and Seed those of the whole run), with a
  // kernel that takes evaluations from several threads at once (a pool).
  TMultiStartSearch(const TSearchSetup& setup, int starts, TMainWindowLink* mainWindow);
  ~TMultiStartSearch() override;

  void BindDisplays(TPaintBox* chartBox, TLogList* logBox, TProgressBar* progressBar,
                    TTextPanel* etaPanel) override;
  void CancelSearch() override;
  void EndKernelAfterGrace() override;
  void PaintChart() override;
  void PaintChartOn(TPaintBox& box, const TChartOptions& options) const override;
  TDataVector History() const override;
  int32_t Epoch() const override;
  // A start that failed makes the outcome its own; otherwise the best start's, with the
  // evaluations of all starts.
  TSearchOutcome Outcome() const override;
  int PendingResultLines() const override;
  std::vector<TPendingResults> PendingResults() const override;
  bool FlushResults(const std::atomic<bool>* cancel, std::chrono::steady_clock::time_point deadline,
                    const std::function<void(const std::string&)>& onFailure = {}) override;
  const TSearchSetup& Setup() const override { return FSetup; }

  int Starts() const { return static_cast<int>(FStarts.size()); }
  // The search of start `index` (0-based).
  const TSearchSession& StartSearch(int index) const;

 protected:
  void Execute() override;

 private:
  struct TStart;
  // The window as one start sees it: its progress goes into the run's, its chart into the
  // run's chart, its end to the run.
  class TStartProgress;
  class TStartChart;
  class TStartEnd;

  void StartEnded(std::size_t index);
  // Sets start `index`'s fraction done and shows the run's.
  void ShowProgress(std::size_t index, double fraction);
  void LogStartLine(std::size_t index);
  void WriteSummary();
  std::vector<TSearchOutcome> StartOutcomes() const;
  // The index of the start with the best cost so far.
  std::size_t BestStart() const;
  static std::size_t BestOf(const std::vector<TSearchOutcome>& outcomes);
  static bool IsBetter(const TSearchOutcome& a, const TSearchOutcome& b);
  std::vector<std::string> SummaryRows(const std::vector<std::size_t>& order) const;
  void Log(const std::string& text);
  void LogSummary();

  TSearchSetup FSetup;
  TMainWindowLink* FMainWindow;
  std::vector<std::unique_ptr<TStart>> FStarts;
  TPaintBox* FChartBox = nullptr;
  TLogList* FLogBox = nullptr;
  TProgressBar* FProgressBar = nullptr;
  TTextPanel* FEtaPanel = nullptr;
  TDateTime FBegin;
  // The starts' progress: a display safe to use from any thread is reported to from the
  // starts' own threads, while their ends arrive on the user-interface thread.
  std::mutex FProgressMutex;

  mutable std::mutex FMutex;
  std::condition_variable FEnded;
  std::vector<std::size_t> FEndedStarts;  // in the order they ended, not yet logged
  std::size_t FEndedCount = 0;
};
