/*
 * Runs several searches at once over one shared kernel and presents them to the window as a single
 * search. The constructor builds a session for each start, together with small adapters that stand
 * in for the window and carry the start's progress, repaint requests and end notice back to the
 * run. Execute launches the sessions, sleeps until StartEnded queues an index, logs that start,
 * and after the last one writes the table and the closing summary. Outcome, the chart and the
 * table ask the sessions afresh instead of keeping a stored total. FMutex guards the queue of
 * ended starts, FProgressMutex the fractions done.
 */
#include "solver/MultiStartSearch.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>

#include "kernel/SharedKernel.h"
#include "platform/FileSystem.h"
#include "platform/Formatting.h"

namespace {

// Pads with zeros on the left, so that file names sort in start order: 7 at width 3 gives 007. A
// number already wider than the width is kept whole.
std::string DigitsOf(int value, std::size_t width) {
  std::string text = std::to_string(value);
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

}  // namespace

std::string StartResultFile(const std::string& resultFile, int start, int starts) {
  if (IsNullDevice(resultFile)) return resultFile;
  const std::filesystem::path path(resultFile);
  // The width follows the number of starts, not this start's own number, so all names of one run
  // are equally long: start 7 of 12 gets 007, start 7 of 1000 gets 0007.
  const std::size_t width = std::max<std::size_t>(3, std::to_string(starts).size());
  return (path.parent_path() /
          (path.stem().string() + "-" + DigitsOf(start, width) + path.extension().string()))
      .string();
}

std::string StartsSummaryFile(const std::string& resultFile) {
  if (IsNullDevice(resultFile)) return resultFile;
  const std::filesystem::path path(resultFile);
  return (path.parent_path() / (path.stem().string() + "-summary" + path.extension().string()))
      .string();
}

// --- what one start sees of the window ---------------------------------------------------------

class TMultiStartSearch::TStartProgress : public TProgressBar {
 public:
  TStartProgress(TMultiStartSearch& run, std::size_t index) : FRun(run), FIndex(index) {}
  int32_t Min() const override { return 0; }
  int32_t Max() const override { return 10000; }
  // Positions arrive on the scale 0 to 10000 that Min and Max announce, so 2500 becomes the
  // fraction 0.25. The real bar's range is applied later, in ShowProgress.
  void SetPosition(int32_t position) override { FRun.ShowProgress(FIndex, position / 10000.0); }

 private:
  TMultiStartSearch& FRun;
  std::size_t FIndex;
};

// Forwards to the run's chart box, looked up at each call because it is bound after construction.
// BindDisplays hands this adapter out only when there is a box, which is why the pointer is not
// tested here.
class TMultiStartSearch::TStartChart : public TPaintBox {
 public:
  explicit TStartChart(TMultiStartSearch& run) : FRun(run) {}
  int32_t Width() const override { return FRun.FChartBox->Width(); }
  int32_t Height() const override { return FRun.FChartBox->Height(); }
  TCanvas& Canvas() override { return FRun.FChartBox->Canvas(); }
  // Every start's curve is drawn with the others, never alone.
  bool ScheduleRepaint() override {
    // When the box cannot schedule a repaint, the whole chart is painted at once on the calling
    // thread. The answer is true either way, since the repaint has been taken care of.
    if (!FRun.FChartBox->ScheduleRepaint()) FRun.PaintChart();
    return true;
  }

 private:
  TMultiStartSearch& FRun;
};

class TMultiStartSearch::TStartEnd : public TMainWindowLink {
 public:
  TStartEnd(TMultiStartSearch& run, std::size_t index) : FRun(run), FIndex(index) {}
  void SearchEnded() override { FRun.StartEnded(FIndex); }

 private:
  TMultiStartSearch& FRun;
  std::size_t FIndex;
};

// Session comes last so that it is destroyed first, while the adapters it was given pointers to
// still exist. Keep that order when adding members.
struct TMultiStartSearch::TStart {
  TStart(TMultiStartSearch& run, std::size_t index)
      : Progress(run, index), Chart(run), End(run, index) {}
  double Fraction = 0.0;  // of its epochs, 1 once ended; under FProgressMutex
  TStartProgress Progress;
  TStartChart Chart;
  TStartEnd End;
  std::unique_ptr<TSearchSession> Session;
};

// --- the run -----------------------------------------------------------------------------------

TMultiStartSearch::TMultiStartSearch(const TSearchSetup& setup, int starts,
                                     TMainWindowLink* mainWindow)
    : FSetup(setup), FMainWindow(mainWindow) {
  // The kernel is made once here; the lambda below keeps the share alive by its captured pointer,
  // and each session's MakeKernel call yields only a thin TSharedKernel on it.
  const auto share = std::make_shared<TKernelShare>(setup.MakeKernel(), starts);
  for (int i = 0; i < starts; ++i) {
    auto start = std::make_unique<TStart>(*this, static_cast<std::size_t>(i));
    TSearchSetup own = setup;
    own.ResultFile = StartResultFile(setup.ResultFile, i + 1, starts);
    own.Seed = setup.Seed + static_cast<uint32_t>(i);
    own.SharedBy = starts;
    // Each start gets just its own archive entry. The setup must therefore hold at least as many
    // entries as there are starts; at() throws otherwise.
    if (setup.Archive.On()) own.Archive.Searches = {setup.Archive.Searches.at(i)};
    own.MakeKernel = [share] { return std::make_unique<TSharedKernel>(share); };
    // The session keeps the address of End. It stays valid when the start is moved into FStarts,
    // because only the unique_ptr moves and the TStart remains where it was allocated.
    start->Session = std::make_unique<TSearchSession>(std::move(own), &start->End);
    FStarts.push_back(std::move(start));
  }
}

// The stop belongs in this destructor: Execute uses FStarts and the mutexes, which are already
// gone by the time a base class destructor runs.
TMultiStartSearch::~TMultiStartSearch() { StopSearch(); }

const TSearchSession& TMultiStartSearch::StartSearch(int index) const {
  // An index out of range throws; a negative one turns into a huge unsigned value and throws as
  // well.
  return *FStarts.at(static_cast<std::size_t>(index))->Session;
}

void TMultiStartSearch::BindDisplays(TPaintBox* chartBox, TLogList* logBox,
                                     TProgressBar* progressBar, TTextPanel* etaPanel) {
  FChartBox = chartBox;
  FLogBox = logBox;
  FProgressBar = progressBar;
  FEtaPanel = etaPanel;
  // The starts log nothing of their own: their position lines would run into each other.
  for (const std::unique_ptr<TStart>& start : FStarts) {
    // The progress adapter is needed if either the bar or the time of arrival is shown, as
    // ShowProgress feeds both. The starts get no panel of their own, because the time of arrival
    // is worked out for the run as a whole.
    start->Session->BindDisplays(chartBox ? &start->Chart : nullptr, nullptr,
                                 progressBar || etaPanel ? &start->Progress : nullptr, nullptr);
  }
}

void TMultiStartSearch::CancelSearch() {
  // Execute does not test for termination: it still waits for the end notice of each start, so a
  // cancelled run also gets its start lines, table and summary.
  Terminate();
  for (const std::unique_ptr<TStart>& start : FStarts) start->Session->CancelSearch();
}

void TMultiStartSearch::EndKernelAfterGrace() {
  for (const std::unique_ptr<TStart>& start : FStarts) start->Session->EndKernelAfterGrace();
}

void TMultiStartSearch::Execute() {
  // Set before the first session starts, because ShowProgress reads it from other threads and this
  // write is not under FProgressMutex.
  FBegin = Now();
  for (const std::unique_ptr<TStart>& start : FStarts) {
    start->Session->SetDispatcher(&Dispatcher());
    start->Session->Start();
  }
  // Counts logged starts, not wake-ups, as one wake-up may bring several ends. The loop finishes
  // only if each start reports its end exactly once.
  for (std::size_t logged = 0; logged < FStarts.size();) {
    std::vector<std::size_t> ended;
    {
      std::unique_lock lock(FMutex);
      FEnded.wait(lock, [this] { return !FEndedStarts.empty(); });
      // The queue is emptied by a swap so that the lock is released before logging. Logging goes
      // through Synchronize to the user-interface thread, which may itself be waiting for FMutex
      // in StartEnded; holding the lock across it could block both threads.
      ended.swap(FEndedStarts);
    }
    for (const std::size_t index : ended) {
      // The end notice comes from the session itself, so its thread is waited for before its
      // outcome is read for the log.
      FStarts[index]->Session->WaitFor();
      LogStartLine(index);
      ++logged;
    }
  }
  WriteSummary();
  Log(kSearchSeparator);
  Log(DateTimeText(Now(), CurrentLocale()) + ": SEARCH TERMINATED");
  LogSummary();
  // The displays are reset before the main window hears of the end, all in one call on the
  // user-interface thread.
  Synchronize([this] {
    if (FProgressBar) FProgressBar->SetPosition(FProgressBar->Min());
    if (FEtaPanel) FEtaPanel->SetText("");
    if (FMainWindow) FMainWindow->SearchEnded();
  });
}

// User-interface thread, from the start's own end notice.
void TMultiStartSearch::StartEnded(std::size_t index) {
  // A start that converged, failed or was cancelled early would otherwise hold the run's progress
  // below full. This runs before FMutex is taken, so the two mutexes are not nested.
  ShowProgress(index, 1.0);
  std::lock_guard lock(FMutex);
  FEndedStarts.push_back(index);
  FEnded.notify_all();
}

// The starts' progress together, and the time of arrival from it.
void TMultiStartSearch::ShowProgress(std::size_t index, double fraction) {
  // Held while the displays are updated too, so that positions reach the bar in the order they
  // were computed and an older total cannot overwrite a newer one.
  std::lock_guard lock(FProgressMutex);
  FStarts[index]->Fraction = fraction;
  double done = 0.0;
  for (const std::unique_ptr<TStart>& start : FStarts) done += start->Fraction;
  // The plain mean over the starts: fractions 1, 0.5, 0.5 and 0 give 0.5, which on a bar from 10
  // to 110 is position 60.
  const double overall = done / static_cast<double>(FStarts.size());
  if (FProgressBar) {
    const int32_t min = FProgressBar->Min();
    const int32_t max = FProgressBar->Max();
    FProgressBar->SetPosition(static_cast<int32_t>(std::llrint((max - min) * overall)) + min);
  }
  // Zero is excluded because the elapsed time is divided by the fraction. With 30 minutes gone at
  // 0.25, the estimated total is 120 minutes, counted from FBegin.
  if (FEtaPanel && overall > 0.0 && overall < 1.0) {
    const std::chrono::duration<long double, std::nano> elapsed = Now() - FBegin;
    const auto eta = FBegin + std::chrono::duration_cast<TDateTime::duration>(elapsed / overall);
    FEtaPanel->SetText(DateTimeText(eta, CurrentLocale()));
  }
}

// The whole run's, as a single search shows its own below the closing lines.
void TMultiStartSearch::LogSummary() {
  if (FLogBox == nullptr) return;
  const std::vector<std::string> lines = SummaryLines(Outcome(), ParameterNames(FSetup.Ranges));
  // The lines are captured by reference, which relies on Synchronize returning only after the
  // function has run; the same holds for the text in Log.
  Synchronize([this, &lines] {
    for (const std::string& line : lines) FLogBox->AddSummaryLine(line);
  });
}

void TMultiStartSearch::Log(const std::string& text) {
  if (FLogBox == nullptr) return;
  Synchronize([this, &text] { FLogBox->AddLine(text); });
}

void TMultiStartSearch::LogStartLine(std::size_t index) {
  const TSearchSession& session = *FStarts[index]->Session;
  const TSearchOutcome outcome = session.Outcome();
  std::string line = DateTimeText(Now(), CurrentLocale()) + ": start " + std::to_string(index + 1) +
                     " of " + std::to_string(FStarts.size()) + " (seed " +
                     std::to_string(session.Setup().Seed) + ") ended: " + OutcomeText(outcome.Kind);
  if (!outcome.Message.empty()) line += " (" + outcome.Message + ")";
  line += " after " + std::to_string(outcome.Epochs) + " epochs";
  if (outcome.HasBest) line += ", best cost " + FloatToText(outcome.BestCost);
  Log(line);
}

// The outcomes are in start order, so a position in this list is also an index into FStarts. While
// searches run it is a snapshot that the next call may not repeat.
std::vector<TSearchOutcome> TMultiStartSearch::StartOutcomes() const {
  std::vector<TSearchOutcome> outcomes;
  for (const std::unique_ptr<TStart>& start : FStarts) {
    outcomes.push_back(start->Session->Outcome());
  }
  return outcomes;
}

std::size_t TMultiStartSearch::BestStart() const { return BestOf(StartOutcomes()); }

// The first start of the best line; the first start when none wrote one.
std::size_t TMultiStartSearch::BestOf(const std::vector<TSearchOutcome>& outcomes) {
  // With no starts this still returns 0, so callers that index with the result need at least one
  // start. The strict comparison keeps the earlier of equals: values 5, 3, 3 give index 1.
  std::size_t best = 0;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (IsBetter(outcomes[i], outcomes[best])) best = i;
  }
  return best;
}

// A start with a result line before one without; then the lower value.
bool TMultiStartSearch::IsBetter(const TSearchOutcome& a, const TSearchOutcome& b) {
  // Two starts without a result line compare false both ways and so count as equal, which keeps
  // this a valid ordering for the sort in WriteSummary.
  if (a.HasBest != b.HasBest) return a.HasBest;
  return a.HasBest && a.BestValue < b.BestValue;
}

std::vector<std::string> TMultiStartSearch::SummaryRows(
    const std::vector<std::size_t>& order) const {
  std::string heading = "start\tseed\tepochs\tevaluations\toutcome\tbest cost";
  for (const TParameterRange& range : FSetup.Ranges) heading += '\t' + range.Name;
  std::vector<std::string> rows = {heading};
  for (const std::size_t index : order) {
    const TSearchSession& session = *FStarts[index]->Session;
    const TSearchOutcome outcome = session.Outcome();
    // The row keeps the start's own number, whatever its place in the table. A dash stands for a
    // missing cost so that the column is not left blank.
    std::string row = std::to_string(index + 1) + '\t' + std::to_string(session.Setup().Seed) +
                      '\t' + std::to_string(outcome.Epochs) + '\t' +
                      std::to_string(outcome.Evaluations) + '\t' + OutcomeText(outcome.Kind) +
                      '\t' + (outcome.HasBest ? FloatToText(outcome.BestCost) : "-");
    for (const long double coordinate : outcome.BestPoint) row += '\t' + FloatToText(coordinate);
    rows.push_back(row);
  }
  return rows;
}

// The table of the starts, best first (starts without a result line last), in the log and in
// the summary file.
void TMultiStartSearch::WriteSummary() {
  const std::vector<TSearchOutcome> outcomes = StartOutcomes();
  std::vector<std::size_t> order(FStarts.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorts indices, not outcomes, so that rows can still be traced to their starts; being stable,
  // it leaves ties in start order. If start 1 has no line, start 2 has value 4 and start 3 value
  // 2, the order is 2, 1, 0.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return IsBetter(outcomes[a], outcomes[b]);
  });
  const std::vector<std::string> rows = SummaryRows(order);
  for (const std::string& row : rows) Log(row);
  const std::string file = StartsSummaryFile(FSetup.ResultFile);
  std::string text = "# Summary of " + std::to_string(FStarts.size()) +
                     " starts, created by Kalibrix v" + FSetup.AppVersion + "\r\n";
  // Only the heading row gets the comment mark, like the title line above it; the rows below stay
  // bare tab-separated data.
  for (std::size_t i = 0; i < rows.size(); ++i) text += (i == 0 ? "# " : "") + rows[i] + "\r\n";
  // A failed write is logged and goes no further, so that Execute still reaches its closing lines
  // and tells the main window of the end.
  try {
    ReplaceFileContent(file, text);
  } catch (const std::exception& e) {
    Log(DateTimeText(Now(), CurrentLocale()) + ": ERROR: " + e.what());
  }
}

void TMultiStartSearch::PaintChart() {
  if (FChartBox) PaintChartOn(*FChartBox, {});
}

void TMultiStartSearch::PaintChartOn(TPaintBox& box, const TChartOptions& options) const {
  const std::size_t best = BestStart();
  std::vector<TDataVector> histories;
  std::vector<TChartCurve> curves;
  // The curves point into this vector, so it must not reallocate while they are collected. The
  // loop adds exactly one history per start, which is the capacity reserved.
  histories.reserve(FStarts.size());
  // One pass more than there are starts: the best is skipped at its own place and taken in the
  // extra pass. With three starts and best index 1, the drawing order is 0, 2, 1.
  for (std::size_t i = 0; i <= FStarts.size(); ++i) {
    if (i == best) continue;
    // The best start last, so that its curve lies on top.
    const std::size_t index = i == FStarts.size() ? best : i;
    const TSearchSession& session = *FStarts[index]->Session;
    const int32_t epoch = session.Epoch();  // first: the history copied after it reaches it
    histories.push_back(session.History());
    curves.push_back({&histories.back(), epoch, index == best ? clBlue : clLightBlue});
  }
  long double chartMin = 0.0L;
  long double chartMax = 0.0L;
  PaintCharts(box, curves, chartMin, chartMax, options);
}

TDataVector TMultiStartSearch::History() const { return FStarts[BestStart()]->Session->History(); }

int32_t TMultiStartSearch::Epoch() const { return FStarts[BestStart()]->Session->Epoch(); }

TSearchOutcome TMultiStartSearch::Outcome() const {
  const std::vector<TSearchOutcome> outcomes = StartOutcomes();
  const std::size_t best = BestOf(outcomes);
  // Best point, cost and epochs come from the best start; the counters below are cleared first,
  // since this copy already holds that start's own and the sum would count them twice.
  TSearchOutcome total = outcomes[best];
  if (total.HasBest) total.BestStart = static_cast<int>(best) + 1;
  total.Evaluations = total.KernelCalls = total.AheadEvaluations = total.AheadUsed = 0;
  total.CacheHits = total.NotANumber = total.ArchiveAnswers = 0;
  total.RetriedTries = total.FailedEvaluations = 0;
  // The run ended as its first start that did not end normally.
  const auto failed = std::find_if(outcomes.begin(), outcomes.end(),
                                   [](const TSearchOutcome& outcome) { return !outcome.Ended(); });
  if (failed != outcomes.end()) {
    total.Kind = failed->Kind;
    total.Message = failed->Message;
  }
  for (const TSearchOutcome& outcome : outcomes) {
    total.Evaluations += outcome.Evaluations;
    total.KernelCalls += outcome.KernelCalls;
    total.AheadEvaluations += outcome.AheadEvaluations;
    total.AheadUsed += outcome.AheadUsed;
    total.CacheHits += outcome.CacheHits;
    total.NotANumber += outcome.NotANumber;
    total.ArchiveAnswers += outcome.ArchiveAnswers;
    total.RetriedTries += outcome.RetriedTries;
    total.FailedEvaluations += outcome.FailedEvaluations;
  }
  return total;
}

int TMultiStartSearch::PendingResultLines() const {
  int pending = 0;
  for (const std::unique_ptr<TStart>& start : FStarts) {
    pending += start->Session->PendingResultLines();
  }
  return pending;
}

std::vector<TPendingResults> TMultiStartSearch::PendingResults() const {
  std::vector<TPendingResults> pending;
  for (const std::unique_ptr<TStart>& start : FStarts) {
    for (TPendingResults& results : start->Session->PendingResults()) {
      pending.push_back(std::move(results));
    }
  }
  return pending;
}

bool TMultiStartSearch::FlushResults(const std::atomic<bool>* cancel,
                                     std::chrono::steady_clock::time_point deadline,
                                     const std::function<void(const std::string&)>& onFailure) {
  bool written = true;
  for (const std::unique_ptr<TStart>& start : FStarts) {
    // The call stands on the right of &= so that it is made even after an earlier start failed to
    // write. The deadline is one fixed point in time for all, so time spent on one start is lost
    // to those after it.
    written &= start->Session->FlushResults(cancel, deadline, onFailure);
  }
  return written;
}
