// One search from its start to its outcome: the loop of a search. The values come from
// TSearchValues, the displays and the result file are TSearchReporter's; here is the order of
// their effects (a result line before the log line that names it, the closing lines before the
// end notice), which keeps a search's files and logs byte for byte the same.
#include "solver/SearchSession.h"

#include <algorithm>
#include <vector>

#include "files/FileExport.h"
#include "platform/Errors.h"
#include "solver/AnnealingStepper.h"
#include "solver/Chart.h"
#include "solver/CmaEsStepper.h"
#include "solver/GradientStepper.h"
#include "solver/LevenbergMarquardtStepper.h"
#include "solver/NelderMeadStepper.h"
#include "solver/StopRule.h"

namespace {

// An error message as one log line.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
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
    case saCmaEs:
      return std::make_unique<TCmaEsStepper>(setup.Ranges, setup.StartPoint, setup.Population,
                                             setup.Economy.StopTolerance, setup.Seed);
    case saLevenbergMarquardt:
      return std::make_unique<TLevenbergMarquardtStepper>(setup.Ranges, setup.StartPoint,
                                                          setup.Seed, setup.Differences);
  }
  throw ERangeError("Unknown search algorithm " + std::to_string(setup.Algorithm) +
                    "; choose 0 (numerical gradient descent), 1 (Nelder-Mead), 2 (simulated "
                    "annealing), 3 (CMA-ES) or 4 (Levenberg–Marquardt).");
}

TSearchSession::TSearchSession(TSearchSetup setup, TMainWindowLink* mainWindow)
    : FSetup(std::move(setup)),
      FMainWindow(mainWindow),
      FSign(FSetup.Minimise ? 1.0L : -1.0L),
      FReport(*this, FSetup.MaxEpochs),
      // Made here, started on the search thread: the watchdog may end it from the moment the
      // search thread runs, so the kernel object must be there before.
      FValues(FSetup.MakeKernel(), FSetup, FReport) {}

TSearchSession::~TSearchSession() {
  StopSearch();
  {
    std::lock_guard lock(FWatchdogMutex);
    FWatchdog.reset();
  }
  FReport.FlushQuietly();
  FValues.Kernel().ShutDown(FSetup.KernelGrace);
}

void TSearchSession::EndKernelAfterGrace() {
  std::lock_guard lock(FWatchdogMutex);
  if (FWatchdog) return;
  FWatchdog = std::make_unique<TKernelWatchdog>(FSetup.KernelGrace, [this] {
    if (Finished()) return;
    FKernelAborted = true;
    // The kernel object lives as long as the session and Kill is safe from any thread; a
    // kernel not yet started has nothing to end (the search thread sees the abort).
    FValues.Kernel().Kill();
  });
}

TSearchOutcome TSearchSession::Outcome() const {
  std::lock_guard lock(FMutex);
  TSearchOutcome outcome = FOutcome;
  FValues.CopyCountsTo(outcome);
  return outcome;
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
    if (EndStartUp()) return EndCancelledStartUp();
    // The search never began: the error is the start's, shown by whoever started it, and the
    // log keeps only its header.
    SetOutcome(TOutcomeKind::BadSetup, ErrorText(std::current_exception()));
    EndSearch(false);
    return;
  }
  // A cancel that came as the start-up ended has cancelled the kernel's exchanges too.
  if (EndStartUp()) return EndCancelledStartUp();
  try {
    const std::unique_ptr<TStepper> stepper = MakeStepper(FSetup);
    RunEpochs(*stepper);
  } catch (...) {
    const bool kernelFault =
        FValues.KernelFailed() || FKernelAborted || FValues.KernelValueUnusable();
    ReportError(std::current_exception(),
                kernelFault ? TOutcomeKind::KernelError : TOutcomeKind::SearchError);
  }
  EndSearch(true);
}

void TSearchSession::CancelSearch() {
  Terminate();
  std::lock_guard lock(FStartUpMutex);
  if (!FStartingUp) return;
  // A kernel that never answers its first request would otherwise hold the cancel for as long
  // as its start-up may take.
  FStartUpCancelled = true;
  FValues.Kernel().Cancel();
}

bool TSearchSession::EndStartUp() {
  std::lock_guard lock(FStartUpMutex);
  FStartingUp = false;
  return FStartUpCancelled;
}

void TSearchSession::EndCancelledStartUp() {
  SetOutcome(TOutcomeKind::Cancelled, kStartUpCancelledMessage);
  try {
    FReport.Log(
        DateTimeText(Now(), CurrentLocale()) + ": SEARCH CANCELLED: " + kStartUpCancelledMessage,
        true);
  } catch (...) {
    // A display that fails cannot show it either.
  }
  // A cancelled kernel is not asked to shut down: it is ended at once. The closing lines and
  // the summary end the log as after any search.
  EndSearch(true);
}

void TSearchSession::SetUp() {
  TKernel& kernel = FValues.Kernel();
  kernel.Start();
  // Cancelled meanwhile: the result file stays as it was.
  if (Terminated()) throw ESearchAborted("the start-up was cancelled.");
  // Room for every line of the search, so the data lines reach the file in one flush at its
  // end: the epochs, and the simplex searches' extra lines.
  const bool simplex = FSetup.Algorithm == saNelderMead || FSetup.Algorithm == saSimulatedAnnealing;
  const int64_t lines = int64_t{FSetup.MaxEpochs} + (simplex ? 5 : 0);
  FReport.OpenResultFile(FSetup.ResultFile, FSetup.Ranges, FSetup.AppVersion, lines);
  const std::string hostName = kernel.HostName();
  FReport.AddResultComment(hostName);
  FReport.AddResultComment(kernel.AppVersion());
  if (const std::string notice = kernel.StartNotice(); !notice.empty()) FReport.Log(notice, true);
  FValues.SetUp(FSetup.SharedBy, hostName);
}

void TSearchSession::RunEpochs(TStepper& stepper) {
  if (FSetup.MaxEpochs < 1) {
    throw ERangeError("The maximum number of epochs is " + std::to_string(FSetup.MaxEpochs) +
                      "; a search needs at least 1.");
  }
  const TDateTime start = Now();
  FReport.InitHistory();
  FValues.SetEpoch(0);
  const long double startValue = stepper.Begin(*this);
  FReport.SetHistoryEntry(0, FSign * startValue);
  TStopRule stopRule(FSetup.Economy);
  stopRule.Start(startValue);

  TOutcomeKind kind = TOutcomeKind::EpochLimit;
  std::string message;
  for (int32_t j = 0;; ++j) {
    FValues.SetEpoch(j + 1);
    const TEpochReport report = stepper.Step(*this, j);
    if (report.Stopped) {
      kind = TOutcomeKind::ZeroGradient;
      message = report.StopReason;
      break;
    }
    ReportEpoch(stepper, report, j, start);
    // A search that converged on its last epoch still says so.
    if (!report.Converged && j + 1 >= FSetup.MaxEpochs) break;
    const bool ruled = !report.Converged && stopRule.Observe(report);
    if (report.Converged || ruled) {
      kind = TOutcomeKind::Converged;
      message = ruled ? stopRule.Reason(stepper.ExtentName()) : report.StopReason;
      // In place of the simplex searches' empty live line, below the gradient search's position.
      FReport.Log(DateTimeText(Now(), CurrentLocale()) +
                      (ruled ? ": STOPPING RULE: " : ": CONVERGED: ") + message,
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
  FReport.FlushResultFile();
  SetOutcome(kind, message);
}

void TSearchSession::ReportEpoch(const TStepper& stepper, const TEpochReport& report, int32_t epoch,
                                 TDateTime start) {
  FReport.SetEpoch(epoch, FSign * report.Value);
  FReport.RedrawChart();
  if (FReport.HasLog()) {
    std::string line = FReport.PositionLine(stepper.PositionLabel(), *report.ShownPoint,
                                            FValues.CostOf(*report.ShownPoint, report.ShownValue)) +
                       report.PositionNote;
    if (stepper.PositionReplacesStatusLine()) {
      FReport.Log(std::move(line), false);
      FReport.Log("", true);  // the next epoch's live status line
    } else {
      FReport.Log(std::move(line), true);
    }
  }
  FReport.ReportProgressAndEta(epoch, start);
  AddResultLine(*report.Point, report.Value, epoch + 1);
}

void TSearchSession::AddResultLine(const TDataVector& point, long double value, int32_t epoch) {
  const long double cost = FValues.CostOf(point, value);
  FReport.AddResultLine(ResultLineText(point, cost));
  const int32_t epochsDone = FReport.Epoch() + 1;
  std::lock_guard lock(FMutex);
  FOutcome.Epochs = epochsDone;
  if (!FOutcome.HasBest || value < FOutcome.BestValue) {
    FOutcome.HasBest = true;
    FOutcome.BestEpoch = epoch;
    FOutcome.BestPoint = point;
    FOutcome.BestCost = cost;
    FOutcome.BestValue = value;
  }
}

void TSearchSession::ReportError(const std::exception_ptr& error, TOutcomeKind kind) {
  std::string text = ErrorText(error);
  if (FKernelAborted) text = "The kernel stopped answering and was ended: " + text;
  SetOutcome(kind, text);
  // The user must see why the search stopped, and the results of the finished epochs must not
  // wait for the session's end to reach the file.
  const auto logError = [this](const std::string& message) {
    try {
      for (const std::string& line : ErrorLogLines(DateTimeText(Now(), CurrentLocale()), message)) {
        FReport.Log(line, true);
      }
    } catch (...) {
      // A display that fails cannot show it either.
    }
  };
  logError(text);
  if (!FReport.ResultFileOpen()) return;
  try {
    FReport.FlushResultFile();
  } catch (const std::exception& e) {
    // The error that ended the search may be this very flush failing.
    if (e.what() != text) logError(e.what());
  }
}

void TSearchSession::EndSearch(bool logClosingLines) {
  if (logClosingLines) FinishArchive();
  if (logClosingLines) {
    try {
      FReport.Log(kSearchSeparator, true);
      FReport.Log(DateTimeText(Now(), CurrentLocale()) + ": SEARCH TERMINATED", true);
      // Below the closing lines, for a log that shows it (the headless runner prints it apart).
      if (FReport.HasLog()) {
        FReport.LogSummary(SummaryLines(Outcome(), ParameterNames(FSetup.Ranges)));
      }
    } catch (...) {
      // The main window must be released whatever happened to the log.
    }
  }
  // Whatever ended the search, its progress and time of arrival no longer say anything.
  FReport.SetProgress(0);
  FReport.SetEta("");
  // A kernel ended by the watchdog is not asked again. One that failed (a reply that is not a
  // number, say) gets a short "shutdown", so it may release what it holds; a crashed or hung
  // one is not asked (see TKernel::ShutDown) and ends at once as before.
  if (FKernelAborted) {
    FValues.Kernel().Kill();
  } else {
    FValues.Kernel().ShutDown(FValues.KernelFailed()
                                  ? std::min(FSetup.KernelGrace, kFailedKernelShutdownGrace)
                                  : FSetup.KernelGrace);
  }
  Synchronize([this] {
    if (FMainWindow != nullptr) FMainWindow->SearchEnded();
  });
}

// Every evaluation of the search is in the archive before the search says it has ended.
void TSearchSession::FinishArchive() {
  std::string error;
  if (FValues.FlushArchive(std::chrono::steady_clock::time_point::max(), &error)) return;
  {
    std::lock_guard lock(FMutex);
    if (FOutcome.Ended()) {
      FOutcome.Kind = TOutcomeKind::SearchError;
      FOutcome.Message = OneLine(error);
    }
  }
  try {
    FReport.Log(DateTimeText(Now(), CurrentLocale()) + ": ERROR: " + OneLine(error), true);
  } catch (...) {
    // A display that fails cannot show it either.
  }
}

bool TSearchSession::FlushResults(const std::atomic<bool>* cancel,
                                  std::chrono::steady_clock::time_point deadline,
                                  const std::function<void(const std::string&)>& onFailure) {
  const bool archived = FValues.FlushArchive(deadline);
  return FReport.FlushResults(cancel, deadline, onFailure) && archived;
}

// --- what the stepper asks for ----------------------------------------------------------------

long double TSearchSession::Value(const TDataVector& point) {
  CheckAbort();
  return FValues.Value(point);
}

void TSearchSession::Values(std::span<const TDataVector> points, std::span<long double> values,
                            const TBatchNotes& notes) {
  CheckAbort();
  FValues.Values(points, values, notes);
}

void TSearchSession::ResidualValues(std::span<const TDataVector> points,
                                    std::span<long double> values,
                                    std::span<std::vector<double>> residuals,
                                    const TBatchNotes& notes) {
  CheckAbort();
  FValues.ResidualValues(points, values, residuals, notes);
}

void TSearchSession::CheckAbort() {
  if (FKernelAborted) throw ESearchAborted("the search was stopped.");
}
