#include "solver/Solver.h"

#include <chrono>
#include <cmath>
#include <exception>

#include "files/FileExport.h"
#include "files/FileImport.h"
#include "solver/Chart.h"
#include "solver/KernelWatchdog.h"

namespace {

TDateTime Now() { return std::chrono::system_clock::now(); }

// An error message as one log line.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

}  // namespace

TSolver::TSolver(const std::string& kernelFileName, const std::string& staticArguments,
                 TKernelInterface kernelInterface, const std::string& paramDefinitionFileName,
                 const std::string& resultFileName, const std::string& appVersion,
                 TMainWindowLink* mainWindow) {
  {
    TParameterDefinitionFileParser parser;
    parser.ReadFile(paramDefinitionFileName);
    FRanges = parser.Ranges();
    FParameterCount = static_cast<int32_t>(FRanges.size());
  }
  FEvaluator = TCostFunctionEvaluator::Create(kernelFileName, staticArguments, kernelInterface);
  CreateResultWriter(resultFileName, appVersion);
  FEps = MachineEpsilon();
  FMainWindow = mainWindow;
}

TSolver::TSolver(const TParametersRange& ranges, TCostFunction costFunction,
                 const std::string& resultFileName, const std::string& appVersion,
                 TMainWindowLink* mainWindow)
    : FParameterCount(static_cast<int32_t>(ranges.size())), FRanges(ranges) {
  FEvaluator = TCostFunctionEvaluator::CreateInProcess(std::move(costFunction));
  CreateResultWriter(resultFileName, appVersion);
  FEps = MachineEpsilon();
  FMainWindow = mainWindow;
}

// A failing constructor needs nothing of its own: the members already made release themselves
// (the evaluator shuts the kernel down) and no thread was started.
void TSolver::CreateResultWriter(const std::string& resultFileName, const std::string& appVersion) {
  FResultWriter =
      std::make_unique<TResultWriter>(resultFileName, ParameterNamesText(FRanges), appVersion);
  FResultWriter->AddComment(FEvaluator->GetHostName());
  FResultWriter->AddComment(FEvaluator->GetAppVersion());
}

TSolver::~TSolver() {
  StopThread();
  ReleaseOwned();
}

void TSolver::StopThread() {
  if (Started() && Finished()) {
    WaitFor();  // joins
    return;
  }
  Terminate();
  // A thread started with its termination request set skips its body: no search, no closing
  // lines, no notification.
  if (!Started()) Start();
  // Closing the window must not wait for ever on a kernel that stopped answering: after the
  // grace period the kernel is ended, which ends its pending evaluation and so the search.
  const TKernelWatchdog watchdog(*this);
  WaitFor();
}

void TSolver::ReleaseOwned() {
  FEvaluator.reset();
  if (FResultWriter) {
    try {
      FResultWriter->Flush();
    } catch (const std::exception&) {
      // Nowhere left to report it: the lines could not be written and go with the writer.
    }
    FResultWriter.reset();
  }
}

void TSolver::AbortKernel() {
  FKernelAborted = true;
  if (FEvaluator) FEvaluator->Abort();
}

void TSolver::BindDisplays(TPaintBox* chartBox, TLogList* logBox, TProgressBar* progressBar,
                           TTextPanel* etaPanel) {
  FChartBox = chartBox;
  FLogBox = logBox;
  FProgressBar = progressBar;
  FEtaPanel = etaPanel;
}

TDataVector TSolver::History() const {
  std::lock_guard lock(FHistoryMutex);
  return FHistory;
}

int32_t TSolver::Epoch() const {
  std::lock_guard lock(FHistoryMutex);
  return FEpoch;
}

std::string TSolver::SearchError() const {
  std::lock_guard lock(FHistoryMutex);
  return FSearchError;
}

double TSolver::MachineEpsilon() {
  // W. J. Cody's MACHAR, the part that finds eps. volatile keeps every intermediate result a
  // double, whatever the compiler would keep in wider registers.
  volatile double a = 1.0;
  volatile double temp = 0.0;
  volatile double temp1 = 0.0;
  const double one = 1.0;
  const double zero = 0.0;
  do {  // a := the smallest power of two where adding one is no longer exact
    a = a + a;
    temp = a + one;
    temp1 = temp - a;
  } while (temp1 - one == zero);
  volatile double b = one;
  int radix = 0;
  do {  // the radix: the first power of two that changes a when added
    b = b + b;
    temp = a + b;
    radix = static_cast<int>(temp - a);
  } while (radix == 0);
  const double beta = radix;
  int digits = 0;  // digits of the radix in the significand
  b = one;
  do {
    ++digits;
    b = b * beta;
    temp = b + one;
    temp1 = temp - b;
  } while (temp1 - one == zero);
  a = one;
  for (int i = 0; i < digits + 3; ++i) a = a / beta;  // beta^-(digits + 3)
  while (true) {
    temp = one + a;
    if (temp - one != zero) break;
    a = a * beta;
  }
  return a;
}

void TSolver::Log(const std::string& text, bool newLine) {
  if (FLogBox == nullptr) return;
  FMessage = text;
  FNewLine = newLine;
  Synchronize([this] {
    if (FNewLine) {
      FLogBox->AddLine(FMessage);
    } else {
      FLogBox->ReplaceLastLine(FMessage);
    }
  });
}

void TSolver::DeleteLastLogLine() {
  if (FLogBox == nullptr) return;
  Synchronize([this] { FLogBox->DeleteLastLine(); });
}

void TSolver::SetProgress(double fraction) {
  if (FProgressBar == nullptr) return;
  FProgress = fraction;
  Synchronize([this] {
    const int32_t min = FProgressBar->Min();
    const int32_t max = FProgressBar->Max();
    // llrint rounds halves to even.
    FProgressBar->SetPosition(static_cast<int32_t>(std::llrint((max - min) * FProgress)) + min);
  });
}

void TSolver::SetEta(const std::string& text) {
  if (FEtaPanel == nullptr) return;
  FMessage = text;
  Synchronize([this] { FEtaPanel->SetText(FMessage); });
}

void TSolver::RedrawChart() {
  if (FChartBox == nullptr) return;
  Synchronize([this] {
    if (!FChartBox->ScheduleRepaint()) PaintChart();
  });
}

void TSolver::PaintChart() {
  if (FChartBox == nullptr) return;
  // The search thread may write the history meanwhile; it waits for the painting instead (only
  // for the moment of one write), which is cheaper than copying a long history every epoch.
  std::lock_guard lock(FHistoryMutex);
  ::PaintChart(*FChartBox, FHistory, FEpoch, FChartMin, FChartMax);
}

void TSolver::InitHistory(int32_t epochLimit) {
  std::lock_guard lock(FHistoryMutex);
  FHistory.assign(static_cast<size_t>(std::max<int64_t>(0, int64_t{epochLimit} + 1)), 0.0L);
}

void TSolver::SetHistoryEntry(int32_t index, long double cost) {
  std::lock_guard lock(FHistoryMutex);
  FHistory.at(static_cast<size_t>(index)) = cost;
}

void TSolver::SetEpoch(int32_t epoch) {
  std::lock_guard lock(FHistoryMutex);
  FEpoch = epoch;
}

std::string TSolver::PositionLine(const std::string& label, const TDataVector& point,
                                  long double cost) const {
  const TLocaleSettings& locale = CurrentLocale();
  std::string line = DateTimeText(Now(), locale) + label;
  for (const long double coordinate : point) {
    line += FixedText(coordinate, locale.DecimalSeparator) + "|";
  }
  line.back() = ')';
  return line + " Val: " + FixedText(cost, locale.DecimalSeparator);
}

void TSolver::ReportProgressAndEta(int32_t epoch, int32_t epochLimit, TDateTime start) {
  SetProgress(static_cast<double>(epoch + 1) / epochLimit);
  if (epoch <= 0) return;
  // Divided by the epoch index, not by the number of epochs done: that is the estimate users
  // have always seen.
  const std::chrono::duration<long double, std::nano> elapsed = Now() - start;
  const auto eta = start + std::chrono::duration_cast<TDateTime::duration>(
                               elapsed * static_cast<long double>(epochLimit) / epoch);
  SetEta(DateTimeText(eta, CurrentLocale()));
}

void TSolver::AddResultLine(const TDataVector& point, long double cost) {
  FResultWriter->AddLine(ResultLineText(point, cost));
}

void TSolver::FinishSearchLoop() {
  FResultWriter->Flush();
  SetProgress(0);
  SetEta("");
}

long double TSolver::EvaluateSigned(const TDataVector& point) {
  return FEvaluator->Evaluate(point, static_cast<double>(FSign));
}

void TSolver::RunSearchAndEnd(const std::function<void()>& search) {
  std::exception_ptr error;
  try {
    search();
  } catch (...) {
    error = std::current_exception();
    ReportSearchError(error);
    // A kernel that failed is not asked again: it is ended (and reaped) now, so no stray or
    // zombie process outlives the search, and the solver's destruction does not wait on it.
    if (FEvaluator) FEvaluator->Abort();
  }
  EndOfSearch();
  // Kept by the thread object as its fatal exception.
  if (error) std::rethrow_exception(error);
}

void TSolver::ReportSearchError(const std::exception_ptr& error) {
  std::string text = "unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = OneLine(e.what());
  } catch (...) {
  }
  if (FKernelAborted) text = "The kernel stopped answering and was ended: " + text;
  {
    std::lock_guard lock(FHistoryMutex);
    FSearchError = text;
  }
  // The user must see why the search stopped, and the results of the finished epochs must not
  // wait for the solver's destruction to reach the file.
  LogErrorLine(text);
  try {
    FResultWriter->Flush();
  } catch (const std::exception& e) {
    LogErrorLine(OneLine(e.what()));
  }
}

void TSolver::LogErrorLine(const std::string& text) {
  try {
    Log(DateTimeText(Now(), CurrentLocale()) + ": ERROR: " + text, true);
  } catch (...) {
    // A display that fails cannot show it either.
  }
}

void TSolver::EndOfSearch() {
  try {
    Log(kSearchSeparator, true);
    Log(DateTimeText(Now(), CurrentLocale()) + ": SEARCH TERMINATED", true);
  } catch (...) {
    // The main window must be released whatever happened to the log.
  }
  Synchronize([this] {
    if (FMainWindow != nullptr) FMainWindow->SearchEnded();
  });
}
