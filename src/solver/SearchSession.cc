// One search from its start to its outcome. Over 400 lines because it is the one place where the
// stepper's requests, the kernel, the look-ahead store, the result file, the history, the
// displays and the cancel meet, and the order of their effects (a result line before the log
// line that names it, the closing lines before the end notice) is what keeps a search's files
// and logs byte for byte the same; split, that order would be spread over several files.
#include "solver/SearchSession.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "files/FileExport.h"
#include "platform/Errors.h"
#include "solver/AnnealingStepper.h"
#include "solver/Chart.h"
#include "solver/GradientStepper.h"
#include "solver/NelderMeadStepper.h"
#include "solver/StopRule.h"

namespace {

TDateTime Now() { return std::chrono::system_clock::now(); }

// An error message as one log line.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

std::string ErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return OneLine(e.what());
  } catch (...) {
  }
  return "unknown error";
}

// A point as messages show it: (x1, x2, ...) in the number text of the result file.
std::string PointText(const TDataVector& point) {
  std::string text = "(";
  for (std::size_t i = 0; i < point.size(); ++i) {
    if (i > 0) text += ", ";
    text += FloatToText(point[i]);
  }
  return text + ")";
}

// The search ends at once; raised by CheckAbort once the kernel has been ended.
class ESearchAborted : public EKalibrixError {
 public:
  using EKalibrixError::EKalibrixError;
};

}  // namespace

std::unique_ptr<TStepper> MakeStepper(const TSearchSetup& setup) {
  switch (setup.Algorithm) {
    case saNumericalGradientDescent:
      return std::make_unique<TGradientStepper>(setup.Ranges, setup.StartPoint, setup.Seed);
    case saNelderMead:
      return std::make_unique<TNelderMeadStepper>(setup.Ranges, setup.MaxEpochs, setup.Seed);
    case saSimulatedAnnealing:
      return std::make_unique<TAnnealingStepper>(setup.Ranges, setup.MaxEpochs, setup.Seed);
  }
  throw ERangeError("Unknown search algorithm " + std::to_string(setup.Algorithm) +
                    "; choose 0 (numerical gradient descent), 1 (Nelder-Mead) or 2 (simulated "
                    "annealing).");
}

TSearchSession::TSearchSession(TSearchSetup setup, TMainWindowLink* mainWindow)
    : FSetup(std::move(setup)),
      FMainWindow(mainWindow),
      FSign(FSetup.Minimise ? 1.0L : -1.0L),
      FStore(FSetup.Economy.ReuseEvaluations) {
  // Made here, started on the search thread: the watchdog may end it from the moment the search
  // thread runs, so the kernel object must be there before.
  FKernel = FSetup.MakeKernel();
}

TSearchSession::~TSearchSession() {
  StopSearch();
  {
    std::lock_guard lock(FWatchdogMutex);
    FWatchdog.reset();
  }
  if (FResultWriter) {
    try {
      FResultWriter->Flush();
    } catch (const std::exception&) {
      // Nowhere left to report it: the search already reported every error it met.
    }
  }
  if (FKernel) FKernel->ShutDown(FSetup.KernelGrace);
}

void TSearchSession::EndKernelAfterGrace() {
  std::lock_guard lock(FWatchdogMutex);
  if (FWatchdog) return;
  FWatchdog = std::make_unique<TKernelWatchdog>(FSetup.KernelGrace, [this] {
    if (Finished()) return;
    FKernelAborted = true;
    // The kernel object lives as long as the session and Kill is safe from any thread; a
    // kernel not yet started has nothing to end (the search thread sees the abort).
    FKernel->Kill();
  });
}

void TSearchSession::BindDisplays(TPaintBox* chartBox, TLogList* logBox, TProgressBar* progressBar,
                                  TTextPanel* etaPanel) {
  FChartBox = chartBox;
  FLogBox = logBox;
  FProgressBar = progressBar;
  FEtaPanel = etaPanel;
  // Read here, on the user-interface thread: the search thread then tells a position that
  // changes the bar from one that does not without asking the bar.
  if (FProgressBar != nullptr) FProgressRange = {FProgressBar->Min(), FProgressBar->Max()};
}

TDataVector TSearchSession::History() const {
  std::lock_guard lock(FMutex);
  return FHistory;
}

int32_t TSearchSession::Epoch() const {
  std::lock_guard lock(FMutex);
  return FEpoch;
}

TSearchOutcome TSearchSession::Outcome() const {
  std::lock_guard lock(FMutex);
  return FOutcome;
}

int TSearchSession::PendingResultLines() const {
  std::lock_guard lock(FMutex);
  return FResultWriter ? FResultWriter->PendingCount() : 0;
}

bool TSearchSession::FlushResults(const std::atomic<bool>* cancel,
                                  std::chrono::steady_clock::time_point deadline,
                                  const std::function<void(const std::string&)>& onFailure) {
  TResultWriter* writer = nullptr;
  {
    std::lock_guard lock(FMutex);
    writer = FResultWriter.get();  // lives as long as the session
  }
  if (writer == nullptr) return true;
  return writer->FlushUntilWritten(cancel, deadline, TResultWriter::DefaultFlushInterval,
                                   onFailure);
}

void TSearchSession::SetOutcome(TOutcomeKind kind, const std::string& message) {
  std::lock_guard lock(FMutex);
  FOutcome.Kind = kind;
  FOutcome.Message = message;
}

// --- the search thread ------------------------------------------------------------------------

void TSearchSession::Execute() {
  try {
    SetUp();
  } catch (...) {
    // The search never began: the error is the start's, shown by whoever started it, and the
    // log keeps only its header.
    SetOutcome(TOutcomeKind::BadSetup, ErrorText(std::current_exception()));
    EndSearch(false);
    return;
  }
  try {
    const std::unique_ptr<TStepper> stepper = MakeStepper(FSetup);
    RunEpochs(*stepper);
  } catch (...) {
    const bool kernelFault = FKernelFailed || FKernelAborted || FKernelValueUnusable;
    ReportError(std::current_exception(),
                kernelFault ? TOutcomeKind::KernelError : TOutcomeKind::SearchError);
  }
  EndSearch(true);
}

void TSearchSession::SetUp() {
  FKernel->Start();
  auto writer = std::make_unique<TResultWriter>(
      FSetup.ResultFile, ParameterNamesText(FSetup.Ranges), FSetup.AppVersion);
  {
    std::lock_guard lock(FMutex);
    FResultWriter = std::move(writer);
  }
  // Room for every line of the search, so the data lines reach the file in one flush at its
  // end: the epochs, and the simplex searches' extra lines.
  const int64_t lines = FSetup.Algorithm == saNumericalGradientDescent
                            ? int64_t{FSetup.MaxEpochs}
                            : int64_t{FSetup.MaxEpochs} + 5;
  FResultWriter->SetBufferLimit(static_cast<int>(std::clamp<int64_t>(lines, 0, INT_MAX)));
  FResultWriter->AddComment(FKernel->HostName());
  FResultWriter->AddComment(FKernel->AppVersion());
  const int share = FKernel->Instances() / std::max(1, FSetup.SharedBy);
  FAheadBudget = static_cast<std::size_t>(std::max(0, share - 1));
}

void TSearchSession::RunEpochs(TStepper& stepper) {
  if (FSetup.MaxEpochs < 1) {
    throw ERangeError("The maximum number of epochs is " + std::to_string(FSetup.MaxEpochs) +
                      "; a search needs at least 1.");
  }
  const TDateTime start = Now();
  InitHistory();
  const long double startValue = stepper.Begin(*this);
  SetHistoryEntry(0, FSign * startValue);
  TStopRule stopRule(FSetup.Economy);
  stopRule.Start(startValue);

  TOutcomeKind kind = TOutcomeKind::EpochLimit;
  std::string message;
  for (int32_t j = 0;; ++j) {
    const TEpochReport report = stepper.Step(*this, j);
    if (report.Stopped) {
      kind = TOutcomeKind::ZeroGradient;
      message = report.StopReason;
      break;
    }
    ReportEpoch(stepper, report, j, start);
    if (j + 1 >= FSetup.MaxEpochs) break;
    if (stopRule.Observe(report)) {
      kind = TOutcomeKind::Converged;
      message = stopRule.Reason(stepper.ExtentName());
      // In place of the simplex searches' empty live line, below the gradient search's position.
      Log(DateTimeText(Now(), CurrentLocale()) + ": STOPPING RULE: " + message,
          !stepper.PositionReplacesStatusLine());
      break;
    }
    if (Terminated()) {
      kind = TOutcomeKind::Cancelled;
      break;
    }
  }
  if (const std::optional<TValuedPoint> last = stepper.LastLine()) {
    AddResultLine(last->Point, last->Value, Epoch() + 2);
  }
  FinishEpochs();
  SetOutcome(kind, message);
}

void TSearchSession::ReportEpoch(const TStepper& stepper, const TEpochReport& report, int32_t epoch,
                                 TDateTime start) {
  SetEpoch(epoch, FSign * report.Value);
  RedrawChart();
  if (FLogBox != nullptr) {
    std::string line =
        PositionLine(stepper.PositionLabel(), *report.ShownPoint, FSign * report.ShownValue);
    if (stepper.PositionReplacesStatusLine()) {
      Log(std::move(line), false);
      Log("", true);  // the next epoch's live status line
    } else {
      Log(std::move(line), true);
    }
  }
  ReportProgressAndEta(epoch, start);
  AddResultLine(*report.Point, report.Value, epoch + 1);
}

void TSearchSession::AddResultLine(const TDataVector& point, long double value, int32_t epoch) {
  FResultWriter->AddLine(ResultLineText(point, FSign * value));
  std::lock_guard lock(FMutex);
  FOutcome.Epochs = FEpoch + 1;
  if (!FOutcome.HasBest || value < FBestValue) {
    FOutcome.HasBest = true;
    FOutcome.BestEpoch = epoch;
    FOutcome.BestPoint = point;
    FOutcome.BestCost = FSign * value;
    FBestValue = value;
  }
}

void TSearchSession::FinishEpochs() {
  FResultWriter->Flush();
  SetProgress(0);
  SetEta("");
}

void TSearchSession::ReportError(const std::exception_ptr& error, TOutcomeKind kind) {
  std::string text = ErrorText(error);
  if (FKernelAborted) text = "The kernel stopped answering and was ended: " + text;
  SetOutcome(kind, text);
  // The user must see why the search stopped, and the results of the finished epochs must not
  // wait for the session's end to reach the file.
  const auto logError = [this](const std::string& line) {
    try {
      Log(DateTimeText(Now(), CurrentLocale()) + ": ERROR: " + line, true);
    } catch (...) {
      // A display that fails cannot show it either.
    }
  };
  logError(text);
  if (!FResultWriter) return;
  try {
    FResultWriter->Flush();
  } catch (const std::exception& e) {
    // The error that ended the search may be this very flush failing.
    if (OneLine(e.what()) != text) logError(OneLine(e.what()));
  }
}

void TSearchSession::EndSearch(bool logClosingLines) {
  if (logClosingLines) {
    try {
      Log(kSearchSeparator, true);
      Log(DateTimeText(Now(), CurrentLocale()) + ": SEARCH TERMINATED", true);
      LogSummary();
    } catch (...) {
      // The main window must be released whatever happened to the log.
    }
  }
  // A kernel that failed is not asked again: it is ended at once, so no stray process outlives
  // the search. Any other ending asks it to end in an orderly way.
  if (FKernel) {
    if (FKernelFailed || FKernelAborted) {
      FKernel->Kill();
    } else {
      FKernel->ShutDown(FSetup.KernelGrace);
    }
  }
  Synchronize([this] {
    if (FMainWindow != nullptr) FMainWindow->SearchEnded();
  });
}

// Below the closing lines, for a log that shows it (the headless runner prints it apart).
void TSearchSession::LogSummary() {
  if (FLogBox == nullptr) return;
  const std::vector<std::string> lines = SummaryLines(Outcome(), ParameterNames(FSetup.Ranges));
  Synchronize([this, &lines] {
    for (const std::string& line : lines) FLogBox->AddSummaryLine(line);
  });
}

// --- what the stepper asks for ----------------------------------------------------------------

long double TSearchSession::Value(const TDataVector& point) {
  CheckAbort();
  long double cost = 0.0L;
  if (!TakeStored(point, cost)) EvaluateRound({point}, std::span<long double>(&cost, 1));
  FExpected.clear();
  {
    std::lock_guard lock(FMutex);
    ++FOutcome.Evaluations;
  }
  return SignedValue(point, cost);
}

void TSearchSession::Values(std::span<const TDataVector> points, std::span<long double> values,
                            const TBatchNotes& notes) {
  CheckAbort();
  FExpected.clear();
  std::vector<long double> costs(points.size());
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!TakeStored(points[i], costs[i])) missing.push_back(i);
  }
  {
    std::lock_guard lock(FMutex);
    FOutcome.Evaluations += static_cast<int64_t>(points.size());
  }
  if (FKernel->Instances() == 1) {
    // One instance evaluates one point after the other, each with its status line.
    for (const std::size_t i : missing) {
      if (notes.Before) Log(notes.Before(i), false);
      // The cache may know it by now: the batch held the point twice.
      if (!TakeStored(points[i], costs[i])) {
        EvaluateRound({points[i]}, std::span<long double>(&costs[i], 1));
      }
      values[i] = SignedValue(points[i], costs[i]);
      if (notes.After) Log(notes.After(i), false);
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (!std::binary_search(missing.begin(), missing.end(), i)) {
        values[i] = SignedValue(points[i], costs[i]);
      }
    }
    return;
  }
  if (!missing.empty()) {
    if (notes.Before) Log(notes.Before(missing.front()), false);
    std::vector<TDataVector> batch;
    for (const std::size_t i : missing) batch.push_back(points[i]);
    std::vector<long double> batchCosts(batch.size());
    EvaluateRound(std::move(batch), batchCosts);
    for (std::size_t k = 0; k < missing.size(); ++k) costs[missing[k]] = batchCosts[k];
    if (notes.After) Log(notes.After(missing.back()), false);
  }
  for (std::size_t i = 0; i < points.size(); ++i) values[i] = SignedValue(points[i], costs[i]);
}

void TSearchSession::EvaluateRound(std::vector<TDataVector> points, std::span<long double> costs) {
  // Values evaluated ahead for outcomes that did not come are of no use any more.
  FStore.DropUnused();
  const std::size_t asked = points.size();
  for (TDataVector& expected : FExpected) {
    if (points.size() - asked >= FAheadBudget) break;
    if (FStore.Holds(expected) ||
        std::find(points.begin(), points.end(), expected) != points.end()) {
      continue;
    }
    points.push_back(std::move(expected));
  }
  FExpected.clear();
  std::vector<long double> all(points.size());
  try {
    FKernel->Evaluate(points, all);
  } catch (...) {
    FKernelFailed = true;
    throw;
  }
  std::copy(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(asked), costs.begin());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const bool ahead = i >= asked;
    if (ahead || FStore.Reuses()) FStore.Put(points[i], all[i], ahead);
  }
  std::lock_guard lock(FMutex);
  FOutcome.KernelCalls += static_cast<int64_t>(points.size());
  FOutcome.AheadEvaluations += static_cast<int64_t>(points.size() - asked);
}

bool TSearchSession::TakeStored(const TDataVector& point, long double& cost) {
  bool ahead = false;
  if (!FStore.Take(point, cost, &ahead)) return false;
  std::lock_guard lock(FMutex);
  ++(ahead ? FOutcome.AheadUsed : FOutcome.CacheHits);
  return true;
}

long double TSearchSession::SignedValue(const TDataVector& point, long double cost) {
  if (std::isnan(cost)) {
    // Not a number compares false with everything, which would freeze the simplex or loop the
    // line search: it counts as the worst value there is.
    {
      std::lock_guard lock(FMutex);
      ++FOutcome.NotANumber;
    }
    if (!FNaNReported) {
      FNaNReported = true;
      LogAboveStatusLine("the kernel's cost at " + PointText(point) +
                         " is NAN; such points count as the worst possible cost");
    }
    return std::numeric_limits<long double>::infinity();
  }
  const long double value = cost * FSign;
  if (value == -std::numeric_limits<long double>::infinity()) {
    FKernelValueUnusable = true;
    throw EKalibrixError("the kernel's cost at " + PointText(point) + " is " + FloatToText(cost) +
                         ", which no other cost can beat; the search cannot compare it. Make "
                         "the kernel return a finite cost there.");
  }
  return value;
}

void TSearchSession::DeleteLogLine() {
  if (FLogBox == nullptr) return;
  FStatusLineKnown = false;
  Dispatcher().Post([logBox = FLogBox] { logBox->DeleteLastLine(); });
}

void TSearchSession::CheckAbort() {
  if (FKernelAborted) throw ESearchAborted("the search was stopped.");
}

// --- reports ----------------------------------------------------------------------------------
//
// Reports are posted to the displays without waiting for them: the dispatcher carries them out
// in the order posted, and the end-of-search notice, which waits, comes after all of them. So
// each report owns copies of what it shows. A report that would show what the display already
// shows is not posted at all.

void TSearchSession::Log(std::string text, bool newLine) {
  if (FLogBox == nullptr) return;
  FStatusLine = text;
  FStatusLineKnown = true;
  Dispatcher().Post([logBox = FLogBox, text = std::move(text), newLine] {
    if (newLine) {
      logBox->AddLine(text);
    } else {
      logBox->ReplaceLastLine(text);
    }
  });
}

// A line that stays, put above the live status line so that the next status does not
// overwrite it.
void TSearchSession::LogAboveStatusLine(const std::string& text) {
  if (!FStatusLineKnown) {
    Log(text, true);
    return;
  }
  const std::string status = FStatusLine;
  Log(text, false);
  Log(status, true);
}

void TSearchSession::SetProgress(double fraction) {
  if (FProgressBar == nullptr) return;
  // llrint rounds halves to even.
  const auto position =
      static_cast<int32_t>(std::llrint((FProgressRange.second - FProgressRange.first) * fraction) +
                           FProgressRange.first);
  if (position == FShownProgress) return;
  FShownProgress = position;
  Dispatcher().Post([bar = FProgressBar, position] { bar->SetPosition(position); });
}

void TSearchSession::SetEta(const std::string& text) {
  if (FEtaPanel == nullptr || text == FShownEta) return;
  FShownEta = text;
  Dispatcher().Post([panel = FEtaPanel, text] { panel->SetText(text); });
}

void TSearchSession::RedrawChart() {
  if (FChartBox == nullptr) return;
  // One redraw waiting is enough: it draws the history as it is when it runs. Taking the flag
  // with an exchange makes the history written before the last request visible to it.
  if (FChartRedrawPending.exchange(true)) return;
  Dispatcher().Post([this] {
    FChartRedrawPending.exchange(false);
    if (!FChartBox->ScheduleRepaint()) PaintChart();
  });
}

void TSearchSession::PaintChart() {
  if (FChartBox == nullptr) return;
  // The search thread may write the history meanwhile; it waits for the painting instead (only
  // for the moment of one write), which is cheaper than copying a long history every epoch.
  std::lock_guard lock(FMutex);
  ::PaintChart(*FChartBox, FHistory, FEpoch, FChartMin, FChartMax);
}

void TSearchSession::PaintChartOn(TPaintBox& box, const TChartOptions& options) const {
  std::lock_guard lock(FMutex);
  long double chartMin = 0.0L;
  long double chartMax = 0.0L;
  ::PaintChart(box, FHistory, FEpoch, chartMin, chartMax, options);
}

const std::string& TSearchSession::TTimeText::Of(TDateTime when) {
  // The text names the second, and the millisecond only tells whether it is midnight exactly:
  // within one millisecond it cannot change.
  const auto millisecond = std::chrono::floor<std::chrono::milliseconds>(when);
  if (!FKnown || millisecond != FMillisecond) {
    FText = DateTimeText(when, CurrentLocale());
    FMillisecond = millisecond;
    FKnown = true;
  }
  return FText;
}

std::string TSearchSession::PositionLine(const std::string& label, const TDataVector& point,
                                         long double cost) {
  const char separator = CurrentLocale().DecimalSeparator;
  std::string line = FNowText.Of(Now());
  line += label;
  for (const long double coordinate : point) {
    line += FixedText(coordinate, separator);
    line += '|';
  }
  line.back() = ')';
  line += " Val: ";
  line += FixedText(cost, separator);
  return line;
}

void TSearchSession::ReportProgressAndEta(int32_t epoch, TDateTime start) {
  const int32_t epochLimit = FSetup.MaxEpochs;
  SetProgress(static_cast<double>(epoch + 1) / epochLimit);
  if (FEtaPanel == nullptr || epoch <= 0) return;
  // From the epoch index rather than the epochs done: the estimate leans late, which someone
  // waiting for a result prefers to one that leans early.
  const std::chrono::duration<long double, std::nano> elapsed = Now() - start;
  const auto eta = start + std::chrono::duration_cast<TDateTime::duration>(
                               elapsed * static_cast<long double>(epochLimit) / epoch);
  SetEta(FEtaText.Of(eta));
}

void TSearchSession::InitHistory() {
  std::lock_guard lock(FMutex);
  FHistory.assign(static_cast<size_t>(std::max<int64_t>(0, int64_t{FSetup.MaxEpochs} + 1)), 0.0L);
}

void TSearchSession::SetHistoryEntry(int32_t index, long double cost) {
  std::lock_guard lock(FMutex);
  FHistory.at(static_cast<size_t>(index)) = cost;
}

void TSearchSession::SetEpoch(int32_t epoch, long double cost) {
  std::lock_guard lock(FMutex);
  FEpoch = epoch;
  FHistory.at(static_cast<size_t>(epoch) + 1) = cost;
}
