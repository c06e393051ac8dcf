#include "cli/Runner.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>

#include "Version.h"
#include "cli/ConsoleDisplays.h"
#include "cli/Interrupts.h"
#include "control/ConfigFile.h"
#include "control/SearchControl.h"
#include "platform/Dispatcher.h"
#include "solver/Chart.h"
#include "solver/SvgCanvas.h"

namespace {

const std::string kProgram = "kalibrix-run: ";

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
  try {
    ReadConfiguration(fileName, holder, &failedKey);
  } catch (const std::exception& e) {
    std::string where = kProgram + "configuration file '" + fileName + "'";
    if (!failedKey.empty()) where += ", key " + failedKey;
    screen.PrintError(where + ": " + e.what());
    return false;
  }
  return true;
}

void WriteChart(const TSearchSession& session, const std::string& fileName) {
  TSvgPaintBox box(kChartWidth, kChartHeight);
  long double chartMin = 0.0L;
  long double chartMax = 0.0L;
  PaintChart(box, session.History(), session.Epoch(), chartMin, chartMax);
  box.Svg().SaveToFile(fileName);
}

}  // namespace

int RunHeadless(const TRunnerArguments& arguments) {
  TConsoleScreen screen(stdout, stderr, ::isatty(STDOUT_FILENO), ::isatty(STDERR_FILENO),
                        arguments.Quiet);
  TPlainSettingsHolder settings;
  if (!LoadConfiguration(arguments.ConfigFile, settings, screen)) return reStartFailed;

  TQueuedDispatcher dispatcher;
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
  // after every epoch is work a console has no use for.
  TSearchDisplays displays;
  displays.LogBox = &log;
  displays.ProgressBar = &progressBar;
  displays.EtaPanel = &etaPanel;
  displays.MainWindow = &mainWindow;
  displays.Dispatcher = &dispatcher;
  TInterruptWatcher interrupts([&dispatcher] { dispatcher.Wake(); });
  TSearchControl searchControl(settings, prompts, displays, ProgramVersion);
  searchControl.SetSeed(arguments.Seed);
  control = &searchControl;

  const TStartResult start = searchControl.RunSearch(arguments.ResumeFile);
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

  int handled = 0;
  while (!ended) {
    dispatcher.ServeUntil([&] { return ended || interrupts.Count() != handled; });
    for (; handled < interrupts.Count(); ++handled) {
      if (handled == 0) {
        searchControl.DoCancelSearch();
        screen.PrintError(kProgram +
                          "cancel requested: the running epoch finishes and the results are "
                          "written (Ctrl-C again ends the kernel)");
      } else if (handled == 1) {
        // Cancelling again ends the kernel after the grace period, should it stop answering.
        screen.PrintError(kProgram + "the kernel is ended unless the search ends within " +
                          std::to_string(kKernelGracePeriod.count() / 1000) + " s");
        searchControl.DoCancelSearch();
      }
    }
  }

  TSearchSession& session = *searchControl.CurrentSession();
  session.WaitFor();
  const TSearchOutcome outcome = session.Outcome();
  if (outcome.Kind == TOutcomeKind::BadSetup) {
    // The error was shown as the start's; nothing was searched.
    searchControl.DestroySession();
    log.Finish();
    return interrupts.Count() > 0 ? reInterrupted : reStartFailed;
  }
  int status = outcome.Ended() ? reSearchEnded : reSearchFailed;
  if (!arguments.ChartFile.empty()) {
    try {
      WriteChart(session, arguments.ChartFile);
    } catch (const std::exception& e) {
      screen.PrintError(kProgram + e.what());
      status = reSearchFailed;
    }
  }
  searchControl.DestroySession();  // writes the last results
  log.Finish();
  if (interrupts.Count() > 0) return reInterrupted;
  if (!outcome.Ended()) {
    screen.PrintError(kProgram + "the search ended with an error: " + outcome.Message);
  }
  return status;
}
