#include "cli/Runner.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>

#include "Version.h"
#include "cli/ConsoleDisplays.h"
#include "cli/HardStop.h"
#include "cli/Interrupts.h"
#include "control/ConfigFile.h"
#include "control/SearchControl.h"
#include "control/SummaryJson.h"
#include "files/EvaluationArchive.h"
#include "platform/Dispatcher.h"
#include "platform/DynamicLibrary.h"
#include "platform/FileSystem.h"
#include "platform/Formatting.h"
#include "solver/ArchiveChart.h"
#include "solver/Chart.h"
#include "solver/SvgCanvas.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kProgram = "kalibrix-run: ";

// After the second interrupt the runner waits the kernel's grace period and this much more for
// the search to end by itself.
constexpr auto kHardStopMargin = 1s;

// Runs `work` when it goes.
class TScopeExit {
 public:
  explicit TScopeExit(std::function<void()> work) : FWork(std::move(work)) {}
  ~TScopeExit() { FWork(); }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

 private:
  std::function<void()> FWork;
};

// The chart picture: the main window's chart area, somewhat larger.
constexpr int32_t kChartWidth = 640;
constexpr int32_t kChartHeight = 400;

// Questions go to the terminal when there is one; errors to stderr.
class TConsolePrompts : public TSearchPrompts {
 public:
  TConsolePrompts(TConsoleScreen& screen, bool overwrite)
      : FScreen(screen), FOverwrite(overwrite) {}

  bool Confirm(const std::string& question) override {
    if (FOverwrite) return true;
    if (!::isatty(STDIN_FILENO)) return false;
    FScreen.ClearLive();
    // Nothing has been read or created yet, so Ctrl-C may end the program here as usual.
    const TInterruptWatcher::TDefaultBehaviour plainCtrlC;
    std::fputs((question + ". Overwrite it? [y/N] ").c_str(), stderr);
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    answer.erase(std::remove_if(answer.begin(), answer.end(), ::isspace), answer.end());
    std::transform(answer.begin(), answer.end(), answer.begin(), ::tolower);
    FAnswered = true;
    return answer == "y" || answer == "yes";
  }

  void ShowError(const std::string& message) override { FScreen.PrintError(kProgram + message); }

  // Console lines are written as they come; there is nothing to catch up with.
  void ProcessPendingEvents() override {}

  bool Answered() const { return FAnswered; }

 private:
  TConsoleScreen& FScreen;
  bool FOverwrite;
  bool FAnswered = false;
};

class TConsoleMainWindow : public TMainWindowLink {
 public:
  explicit TConsoleMainWindow(std::function<void()> onEnd) : FOnEnd(std::move(onEnd)) {}
  void SearchEnded() override { FOnEnd(); }

 private:
  std::function<void()> FOnEnd;
};

// Applies the configuration; false (after printing why) when it cannot be used.
bool LoadConfiguration(const std::string& fileName, ISearchSettingsHolder& holder,
                       TConsoleScreen& screen) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(fileName, error)) {
    screen.PrintError(kProgram + "configuration file '" + fileName + "' not found");
    return false;
  }
  std::string failedKey;
  std::vector<std::string> notices;
  try {
    ReadConfiguration(fileName, holder, &failedKey, &notices);
  } catch (const std::exception& e) {
    std::string where = kProgram + "configuration file '" + fileName + "'";
    if (!failedKey.empty()) where += ", key " + failedKey;
    screen.PrintError(where + ": " + e.what());
    return false;
  }
  for (const std::string& notice : notices) screen.PrintError(kProgram + notice);
  return true;
}

// Runs `work`; false, after printing why, when it throws.
bool Reported(TConsoleScreen& screen, const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    screen.PrintError(kProgram + e.what());
    return false;
  }
  return true;
}

// The summary of the search on standard error, beside the log, which keeps its lines.
void PrintSummary(const TSearch& search, TConsoleScreen& screen) {
  for (const std::string& line :
       SummaryLines(search.Outcome(), ParameterNames(search.Setup().Ranges))) {
    screen.PrintError(kProgram + line);
  }
}

// --summary-json; false (after printing why) when the file cannot be written.
bool WriteJsonSummary(const TSearchOutcome& outcome, const std::string& fileName,
                      TConsoleScreen& screen) {
  if (fileName.empty()) return true;
  return Reported(screen, [&] { WriteSummaryJson(fileName, outcome); });
}

// The command line's --stop-after-stall, --stop-tolerance and --reuse-evaluations over the
// configuration's values.
bool ApplyEconomyOptions(const TRunnerArguments& arguments, ISearchSettingsHolder& holder,
                         TConsoleScreen& screen) {
  TEconomySettings economy = holder.Settings().Economy;
  if (arguments.StopAfterStall) economy.StopAfterStall = *arguments.StopAfterStall;
  if (arguments.StopTolerance) economy.StopTolerance = *arguments.StopTolerance;
  if (arguments.ReuseEvaluations) economy.ReuseEvaluations = true;
  if (!arguments.ArchiveFile.empty()) economy.Archive = arguments.ArchiveFile;
  return Reported(screen, [&] { holder.SetEconomy(economy); });
}

// The command line's --instances, --starts, --isolate and the failure options over the
// configuration's values.
bool ApplyParallelOptions(const TRunnerArguments& arguments, ISearchSettingsHolder& holder,
                          TConsoleScreen& screen) {
  TParallelSettings parallel = holder.Settings().Parallel;
  if (arguments.KernelInstances) parallel.KernelInstances = *arguments.KernelInstances;
  if (arguments.Starts) parallel.Starts = *arguments.Starts;
  if (arguments.Isolate) parallel.IsolateLibraryKernel = true;
  if (arguments.RetryFailedEvaluations) {
    parallel.RetryFailedEvaluations = *arguments.RetryFailedEvaluations;
  }
  if (arguments.FailedEvaluation) parallel.FailedEvaluation = *arguments.FailedEvaluation;
  return Reported(screen, [&] {
    if (arguments.EvaluationTimeout) {
      parallel.EvaluationTimeout = EvaluationTimeoutFromText(*arguments.EvaluationTimeout);
    }
    holder.SetParallel(parallel);
  });
}

// --plot: the archive's picture, no search. A configuration, when given, is not needed.
int WritePlot(const TRunnerArguments& arguments, TConsoleScreen& screen) {
  const bool written = Reported(screen, [&] {
    TEvaluationArchive archive(arguments.ArchiveFile);
    const TArchivePicture picture = ReadArchivePicture(archive, arguments.PlotParameter);
    TSvgPaintBox box(kChartWidth, kChartHeight);
    PaintArchivePicture(box, picture, arguments.LogCost);
    box.Svg().SaveToFile(arguments.ChartFile);
  });
  return written ? reSearchEnded : reStartFailed;
}

void WriteChart(const TSearch& search, const std::string& fileName) {
  TSvgPaintBox box(kChartWidth, kChartHeight);
  search.PaintChartOn(box, {});
  box.Svg().SaveToFile(fileName);
}

// Serves the search until it has ended: its end notice, the interrupts, and the console's
// refresh (the search reports to the console from its own thread, which shows the last reports
// before a pause only when refreshed). The first interrupt cancels the search after its epoch;
// the second ends the kernel unless the search ends within the grace period (and the hard stop
// ends the runner a second after that, whatever the kernel does: a library's calc that never
// returns cannot be ended from outside, and its thread would keep the program alive for good).
void ServeSearch(TSearchControl& control, TQueuedDispatcher& dispatcher,
                 const TInterruptWatcher& interrupts, TConsoleScreen& screen, const bool& ended) {
  const auto grace = control.CurrentSearch()->Setup().KernelGrace;
  int handled = 0;
  while (!ended) {
    dispatcher.ServeUntil([&] { return ended || interrupts.Count() != handled; },
                          Clock::now() + kConsoleRefreshInterval);
    screen.Refresh();
    for (; handled < interrupts.Count(); ++handled) {
      if (handled == 0) {
        control.DoCancelSearch();
        screen.PrintError(kProgram +
                          "cancel requested: the running epoch finishes and the results are "
                          "written (Ctrl-C again ends the kernel)");
      } else if (handled == 1) {
        screen.PrintError(kProgram + "the kernel is ended unless the search ends within " +
                          SecondsText(grace) + " s");
        control.DoCancelSearch();
      }
    }
  }
}

// Keeps result lines their file would not take in a file of $TMPDIR (or /tmp) named after the
// result file and this process: often another file system than the full one. Its name, or the
// empty text when it could not be written either.
std::string SaveElsewhere(const TPendingResults& pending) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  const std::string name = folder + "/kalibrix-unwritten-" + std::to_string(::getpid()) + "-" +
                           std::filesystem::path(pending.FileName).filename().string();
  try {
    TFile file = TFile::OpenForWriting(name, TWriteOpen::Create);
    file.Truncate();
    file.Append("# Result lines that " + pending.FileName + " could not take\r\n" + pending.Text);
    file.Close();
    return name;
  } catch (const std::exception&) {
    return {};
  }
}

// Result lines that could not be written (a full disk) are retried for `diskWait`, or until the
// user gives up with Ctrl-C; then they are kept in a file elsewhere, or shown on standard error
// when that fails too, so that a batch job never waits for good and never loses them.
bool WriteRemainingResults(TSearch& session, TConsoleScreen& screen, TConsoleLog& log,
                           std::atomic<bool>& giveUp, std::chrono::milliseconds diskWait) {
  if (session.PendingResultLines() == 0) return true;
  giveUp = false;
  const bool written =
      session.FlushResults(&giveUp, Clock::now() + diskWait, [&](const std::string& reason) {
        const std::string waiting = std::to_string(session.PendingResultLines()) +
                                    " result lines cannot be written yet (" + reason +
                                    "); retrying every second for up to " + SecondsText(diskWait) +
                                    " s (--disk-wait), Ctrl-C gives up";
        log.AddLine(DateTimeText(std::chrono::system_clock::now(), CurrentLocale()) +
                    ": WAITING: " + waiting);
        screen.PrintError(kProgram + waiting);
      });
  if (written) return true;
  for (const TPendingResults& pending : session.PendingResults()) {
    const auto lines = std::count(pending.Text.begin(), pending.Text.end(), '\n');
    const std::string saved = SaveElsewhere(pending);
    if (!saved.empty()) {
      screen.PrintError(kProgram + std::to_string(lines) + " result lines were not written to " +
                        pending.FileName + "; they are kept in " + saved);
      continue;
    }
    screen.PrintError(kProgram + std::to_string(lines) + " result lines were not written to " +
                      pending.FileName + " nor elsewhere; here they are:");
    std::string text = pending.Text;
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    screen.PrintError(text);
  }
  return false;
}

}  // namespace

int RunHeadless(const TRunnerArguments& arguments, const TRunnerHooks& hooks) {
  TConsoleScreen screen(stdout, stderr, ::isatty(STDOUT_FILENO) && !hooks.PlainOutput,
                        ::isatty(STDERR_FILENO), arguments.Quiet);
  if (!arguments.PlotParameter.empty()) return WritePlot(arguments, screen);
  TPlainSettingsHolder settings;
  if (!LoadConfiguration(arguments.ConfigFile, settings, screen)) return reStartFailed;
  if (!ApplyParallelOptions(arguments, settings, screen)) return reStartFailed;
  if (!ApplyEconomyOptions(arguments, settings, screen)) return reStartFailed;
  if (arguments.Population &&
      !Reported(screen, [&] { settings.SetPopulation(*arguments.Population); })) {
    return reStartFailed;
  }

  // The console displays are safe to use from any thread: the search reports to them directly,
  // and only its end notice is handed to this thread.
  TDirectPostDispatcher dispatcher;
  TConsoleLog log(screen);
  TConsoleProgressBar progressBar(screen);
  TConsoleEtaPanel etaPanel(screen);
  TConsolePrompts prompts(screen, arguments.Overwrite);
  bool ended = false;
  TSearchControl* control = nullptr;
  TConsoleMainWindow mainWindow([&] {
    control->SearchEnded();
    ended = true;
  });
  // No chart box: the chart is painted once at the end, since repainting the whole history
  // after every epoch is work a console has no use for. Quiet, nothing is shown, so nothing is
  // bound either.
  TSearchDisplays displays;
  if (!arguments.Quiet) {
    displays.LogBox = &log;
    displays.ProgressBar = &progressBar;
    displays.EtaPanel = &etaPanel;
  }
  displays.MainWindow = &mainWindow;
  displays.Dispatcher = &dispatcher;
  std::atomic<bool> giveUp{false};  // an interrupt while the last results are retried
  // The search while it is served, and how long after a second interrupt it may still end by
  // itself (written before `running`).
  std::atomic<TSearch*> running{nullptr};
  std::chrono::milliseconds hardStopDelay{};
  THardStop hardStop(
      [&] { running.load()->FlushResults(nullptr, Clock::now() + 1s); },
      [&] {
        screen.PrintErrorNow(kProgram +
                             "the search still does not end: the results of the finished epochs "
                             "are written and kalibrix-run ends now");
        log.Finish();
        std::fflush(stdout);
        std::fflush(stderr);
      },
      reInterrupted);
  // From the interrupt watcher's thread too: the main thread may be held up by the console.
  const auto hardStopAfterTwoInterrupts = [&](int interruptCount) {
    if (running.load() != nullptr && interruptCount >= 2) hardStop.Arm(hardStopDelay);
  };
  TInterruptWatcher interrupts([&] {
    giveUp = true;
    dispatcher.Wake();
    hardStopAfterTwoInterrupts(TInterruptWatcher::Received());
  });
  // A library kernel that ends the process from inside a call (exit in its calc, say): the
  // finished epochs' results are written, the user is told, and the run counts as failed
  // whatever status the library gave.
  OnExitInsideLibraryCall([&](const char* call, int exitStatus) {
    if (TSearch* search = running.load()) search->FlushResults(nullptr, Clock::now() + 1s);
    log.Finish();
    std::fflush(stdout);
    screen.PrintErrorNow(kProgram + "the kernel library ended the process during \"" + call +
                         "\" with exit status " + std::to_string(exitStatus) +
                         "; the results of the finished epochs are written");
    std::fflush(stderr);
    std::_Exit(reSearchFailed);
  });
  const TScopeExit noLongerWatched([] { OnExitInsideLibraryCall({}); });
  TSearchControl searchControl(settings, prompts, displays, ProgramVersion);
  searchControl.SetSeed(arguments.Seed);
  searchControl.SetConfigFileName(arguments.ConfigFile);
  if (arguments.ArchiveCommitInterval) {
    searchControl.SetArchiveCommitInterval(*arguments.ArchiveCommitInterval);
  }
  if (arguments.KernelGrace) searchControl.SetKernelGrace(*arguments.KernelGrace);
  control = &searchControl;
  if (hooks.BeforeSearch && !hooks.BeforeSearch(settings.Settings(), searchControl)) {
    log.Finish();
    return interrupts.Count() > 0 ? reInterrupted : reStartFailed;
  }

  const TStartResult start = searchControl.RunSearch(arguments.ResumeFile, arguments.Continue);
  if (start != TStartResult::Started) {
    log.Finish();
    if (interrupts.Count() > 0) return reInterrupted;
    if (start == TStartResult::Failed) return reStartFailed;
    const std::string& resultFile = settings.Settings().ResultFile;
    screen.PrintError(kProgram + (prompts.Answered()
                                      ? "result file '" + resultFile + "' kept; no search run"
                                      : "result file '" + resultFile +
                                            "' exists; run with --overwrite to replace it"));
    return reNotOverwritten;
  }

  hardStopDelay = searchControl.CurrentSearch()->Setup().KernelGrace + kHardStopMargin;
  running = searchControl.CurrentSearch();
  hardStopAfterTwoInterrupts(interrupts.Count());
  ServeSearch(searchControl, dispatcher, interrupts, screen, ended);
  hardStop.Disarm();
  running = nullptr;
  TSearch& session = *searchControl.CurrentSearch();
  session.WaitFor();
  const TSearchOutcome outcome = session.Outcome();
  const bool jsonWritten = WriteJsonSummary(outcome, arguments.SummaryJsonFile, screen);
  if (outcome.Kind == TOutcomeKind::BadSetup) {
    // The error was shown as the start's; nothing was searched.
    searchControl.DestroySession();
    log.Finish();
    return interrupts.Count() > 0 ? reInterrupted : reStartFailed;
  }
  int status = outcome.Ended() && jsonWritten ? reSearchEnded : reSearchFailed;
  if (!arguments.ChartFile.empty()) {
    try {
      WriteChart(session, arguments.ChartFile);
    } catch (const std::exception& e) {
      screen.PrintError(kProgram + e.what());
      status = reSearchFailed;
    }
  }
  if (!WriteRemainingResults(session, screen, log, giveUp, arguments.DiskWait)) {
    status = reSearchFailed;
  }
  log.Finish();  // the closing lines come before the summary
  if (!arguments.Quiet) PrintSummary(session, screen);
  searchControl.DestroySession();
  log.Finish();
  if (interrupts.Count() > 0) return reInterrupted;
  if (!outcome.Ended()) {
    screen.PrintError(kProgram + "the search ended with an error: " + outcome.Message);
  }
  return status;
}
