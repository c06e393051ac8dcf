// The desktop program against the same search headless: a 10,000-epoch Nelder-Mead search of
// 10 parameters on the example library kernel sphere.so, started through "Start search"
// in the main window (offscreen QApplication: log list, chart, progress bar and time of arrival
// served through the toolkit's event loop) and through search control without a window:
//
//   Desktop        TAppController "Start search" in the main window, until "ready." again
//   HeadlessRunner TSearchControl with the headless runner's arrangement: its console displays
//                  called by the search thread, the log written to a file, this thread serving
//                  the end notice and refreshing the console; no chart during the search
//   HeadlessBare   TSearchControl with no displays at all
//
// and the log list of the main window taking 10,000 lines, as a long search fills it.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QListWidget>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "AppController.h"
#include "BenchSupport.h"
#include "MainWindow.h"
#include "cli/ConsoleDisplays.h"
#include "control/SearchControl.h"
#include "control/SearchSettings.h"
#include "platform/Dispatcher.h"

namespace {

constexpr int32_t kParameters = 10;

int32_t SearchEpochs() { return SmokeRun() ? 50 : 10'000; }

void EnsureApplication() {
  if (QApplication::instance() != nullptr) return;
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "kalibrix-bench-desktop";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

// The settings of the measured search: NM, minimise, sphere.so, 10 parameters in [-5, 5].
TSearchSettings SearchSettings(const std::string& resultName) {
  const std::string definition = (BenchFolder() / "desktop.def").string();
  std::ofstream out(definition, std::ios::binary);
  out << "# Parameter count and range definition file;\r\n#\r\n";
  for (int i = 1; i <= kParameters; ++i) out << "-5\t5\t# p" << i << "\r\n";
  out.close();
  TSearchSettings settings;
  settings.FileName = ExampleKernelPath("sphere.so");
  settings.ParamDefinitionFileName = definition;
  settings.ResultFile = (BenchFolder() / resultName).string();
  settings.Interface = ikLibrary;
  settings.MaxEpochs = SearchEpochs();
  settings.SearchDirection = sdMinimise;
  settings.SearchAlgorithm = saNelderMead;
  return settings;
}

// Serves the toolkit's events until done() holds.
void ServeEvents(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Per search: wall and CPU milliseconds (all threads of the process).
struct TSearchClock {
  std::chrono::steady_clock::time_point WallStart;
  double CpuStart = 0.0;
  double WallMs = 0.0;
  double CpuMs = 0.0;
  int Searches = 0;

  void Start() {
    WallStart = std::chrono::steady_clock::now();
    CpuStart = CpuNanoseconds(CLOCK_PROCESS_CPUTIME_ID);
  }
  void Stop() {
    WallMs +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - WallStart)
            .count();
    CpuMs += (CpuNanoseconds(CLOCK_PROCESS_CPUTIME_ID) - CpuStart) / 1e6;
    ++Searches;
  }
  void Report(benchmark::State& state) const {
    state.counters["epochs"] = SearchEpochs();
    state.counters["wall_ms/search"] = WallMs / Searches;
    state.counters["cpu_ms/search"] = CpuMs / Searches;
    state.counters["cpu_us/epoch"] = CpuMs * 1e3 / Searches / SearchEpochs();
  }
};

// ---------------------------------------------------------------------------------------------
// The desktop program

void BM_Desktop(benchmark::State& state) {
  EnsureApplication();
  TPlainSettingsHolder settings(SearchSettings("desktop.txt"));
  TAppController dataModule;
  TMainWindow window(dataModule);
  dataModule.ConfirmQuestion = [](const QString&) { return true; };  // overwrite the results
  dataModule.ShowErrorMessage = [&state](const QString& message) {
    state.SkipWithError(message.toStdString().c_str());
  };
  dataModule.Connect(
      settings, window.Displays(), window.ProgramVersion().toStdString(), [] {}, &window);
  window.resize(800, 600);
  window.show();
  ServeEvents([&] { return window.isVisible(); });

  TSearchClock clock;
  for (auto _ : state) {
    clock.Start();
    dataModule.DoStartSearch->trigger();
    ServeEvents([&] {
      const TSearchSession* solver = window.CurrentSession();
      return solver != nullptr && solver->Finished() && window.StateText() == "ready.";
    });
    clock.Stop();
    if (!window.CurrentSession()->Outcome().Ended()) {
      state.SkipWithError(window.CurrentSession()->Outcome().Message.c_str());
      break;
    }
  }
  clock.Report(state);
  state.counters["log_lines"] = window.LogBox->count();
  dataModule.Disconnect();
}
BENCHMARK(BM_Desktop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---------------------------------------------------------------------------------------------
// Headless

class TYesPrompts : public TSearchPrompts {
 public:
  bool Confirm(const std::string&) override { return true; }
  void ShowError(const std::string& message) override { Errors.push_back(message); }
  void ProcessPendingEvents() override {}
  std::vector<std::string> Errors;
};

class TEndLink : public TMainWindowLink {
 public:
  TEndLink(TQueuedDispatcher& dispatcher, const std::function<void()>& onEnd)
      : FDispatcher(dispatcher), FOnEnd(onEnd) {}
  void SearchEnded() override {
    FOnEnd();
    Ended = true;
    FDispatcher.Wake();
  }
  std::atomic<bool> Ended{false};

 private:
  TQueuedDispatcher& FDispatcher;
  std::function<void()> FOnEnd;
};

void BM_HeadlessRunner(benchmark::State& state) {
  TPlainSettingsHolder settings(SearchSettings("runner.txt"));
  TYesPrompts prompts;
  TDirectPostDispatcher dispatcher;
  std::FILE* out = std::fopen((BenchFolder() / "runner-log.txt").c_str(), "w");
  TConsoleScreen screen(out, stderr, false, false, false);
  TConsoleLog log(screen);
  TConsoleProgressBar progressBar(screen);
  TConsoleEtaPanel etaPanel(screen);
  TSearchControl* control = nullptr;
  TEndLink link(dispatcher, [&] { control->SearchEnded(); });
  TSearchDisplays displays;
  displays.LogBox = &log;
  displays.ProgressBar = &progressBar;
  displays.EtaPanel = &etaPanel;
  displays.MainWindow = &link;
  displays.Dispatcher = &dispatcher;
  TSearchControl searchControl(settings, prompts, displays, "bench");
  control = &searchControl;

  TSearchClock clock;
  for (auto _ : state) {
    link.Ended = false;
    clock.Start();
    if (searchControl.RunSearch("") != TStartResult::Started) {
      state.SkipWithError("the search did not start");
      break;
    }
    while (!link.Ended) {
      dispatcher.ServeUntil([&] { return link.Ended.load(); },
                            std::chrono::steady_clock::now() + kConsoleRefreshInterval);
      screen.Refresh();
    }
    searchControl.CurrentSession()->WaitFor();
    log.Finish();
    clock.Stop();
  }
  clock.Report(state);
  std::fclose(out);
}
BENCHMARK(BM_HeadlessRunner)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_HeadlessBare(benchmark::State& state) {
  TPlainSettingsHolder settings(SearchSettings("bare.txt"));
  TYesPrompts prompts;
  TSearchControl searchControl(settings, prompts, TSearchDisplays{}, "bench");
  TSearchClock clock;
  for (auto _ : state) {
    clock.Start();
    if (searchControl.RunSearch("") != TStartResult::Started) {
      state.SkipWithError("the search did not start");
      break;
    }
    searchControl.CurrentSession()->WaitFor();
    clock.Stop();
  }
  clock.Report(state);
}
BENCHMARK(BM_HeadlessBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---------------------------------------------------------------------------------------------
// The log list taking 10,000 lines, each followed by the event processing a search's hand-over
// brings, as in a long search.

void BM_Desktop_LogAppend(benchmark::State& state) {
  EnsureApplication();
  TAppController dataModule;
  TMainWindow window(dataModule);
  window.resize(800, 600);
  window.show();
  TLogList& log = *window.Displays().LogBox;
  const int lines = SmokeRun() ? 200 : 10'000;
  const std::string text =
      "15.12.2026 05:45:00: POS: (1.25|-0.50|3.14|2.72|0.00|1.00|-1.00|"
      "4.20|0.10|9.99) Val: 12.00";
  double totalMs = 0.0;
  double lastThousandMs = 0.0;
  for (auto _ : state) {
    log.Clear();
    QCoreApplication::processEvents();
    const auto start = std::chrono::steady_clock::now();
    auto lastStart = start;
    for (int i = 0; i < lines; ++i) {
      if (i == lines - 1000) lastStart = std::chrono::steady_clock::now();
      log.AddLine(text);
      QCoreApplication::processEvents();
    }
    const auto end = std::chrono::steady_clock::now();
    totalMs += std::chrono::duration<double, std::milli>(end - start).count();
    lastThousandMs += std::chrono::duration<double, std::milli>(end - lastStart).count();
  }
  state.counters["lines"] = lines;
  state.counters["us/append"] = totalMs * 1e3 / lines / static_cast<double>(state.iterations());
  state.counters["us/append_last_1000"] =
      lastThousandMs * 1e3 / std::min(lines, 1000) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Desktop_LogAppend)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  EnsureApplication();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
