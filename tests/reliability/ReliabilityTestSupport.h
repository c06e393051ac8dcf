#pragma once

// Shared pieces of the reliability tests: a private temporary folder (also the pipe folder, so
// parallel tests never meet on a pipe name) and a search control driven, with recorders standing
// in for the main window, the way the desktop program and the headless runner drive it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "control/SearchControl.h"
#include "control/SearchSettings.h"
#include "platform/Dispatcher.h"
#include "support/SearchRecorders.h"
#include "support/TempFolder.h"

extern char** environ;

namespace reliability {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The pipe kernel that answers as each test scripts it (tests/kernel/fixtures).
inline const std::string kScriptedKernel = SCRIPTED_KERNEL;

inline const std::string kFaultKernel = FAULT_KERNEL;
inline const std::string kPipeKernel = PIPE_KERNEL;
inline const std::string kSphereLibrary = SPHERE_LIBRARY;
inline const std::string kNoExportsLibrary = NO_EXPORTS_LIBRARY;
inline const std::string kHangingLibrary = HANGING_LIBRARY;

// The data lines of a result file (every line not starting with '#'), without line ends.
inline std::vector<std::string> DataLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

// True when no process of that id exists any more: ended and reaped (a zombie still counts).
inline bool ProcessGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Waits for a file a kernel writes at its start (at most `timeout`); its content then.
inline std::string WaitForFile(const std::string& path, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    if (fs::file_size(path, error) > 0 && !error) return ReadBytes(path);
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

// True once `condition` holds, polled until `timeout` has passed.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A temporary folder of the test's own, made the pipe folder's parent (XDG_RUNTIME_DIR) while
// it exists, removed afterwards.
class TTestFolder : public TTempFolder {
 public:
  TTestFolder() : TTempFolder("kalibrix-reliability"), FRuntimeDir(Path()) {}

 private:
  TPrivateRuntimeDir FRuntimeDir;
};

// Search control with recorders for the window and a queued dispatcher served by the test's
// thread, as the desktop program's user-interface thread serves it.
class TSearchHarness {
 public:
  explicit TSearchHarness(const TSearchSettings& settings) : Holder(settings) {
    TSearchDisplays displays;
    displays.StatePanel = &State;
    displays.LogBox = &Log;
    displays.EtaPanel = &Eta;
    displays.MainWindow = &End;
    displays.Dispatcher = &Dispatcher;
    Control = std::make_unique<TSearchControl>(Holder, Prompts, displays, "1.2.3.4");
    End.Control = Control.get();
  }
  ~TSearchHarness() {
    if (Control && Control->CurrentSearch() != nullptr) WaitForEnd(60s);
  }

  // Serves the search's hand-overs until it has ended (true) or `timeout` has passed (false).
  bool WaitForEnd(std::chrono::milliseconds timeout) {
    return WaitForSearchEnd(Dispatcher, End, timeout);
  }

  // Starts a search and serves it to its end: its outcome. A start refused before the search
  // began (a definition or resume file that cannot be read) counts as a bad setup too.
  TOutcomeKind StartAndWait(std::chrono::milliseconds timeout = 60s) {
    const TStartResult start = Control->RunSearch("");
    if (start != TStartResult::Started) return TOutcomeKind::BadSetup;
    EXPECT_TRUE(WaitForEnd(timeout)) << "the search did not end";
    return Control->CurrentSearch()->Outcome().Kind;
  }

  // Serves hand-overs for `duration` whatever happens.
  void ServeFor(std::chrono::milliseconds duration) {
    const auto never = [] { return false; };
    ServeUntil(Dispatcher, never, duration);
  }

  bool Unlocked() const {
    for (TCommand command :
         {TCommand::DoOpenConfig, TCommand::DoSaveConfigurationAs, TCommand::DoShowSetupDlg,
          TCommand::DoStartSearch, TCommand::DoResumeSearch}) {
      if (!Control->CommandEnabled(command)) return false;
    }
    return true;
  }

  TPlainSettingsHolder Holder;
  TRecordingLog Log;
  TRecordingPanel State;
  TRecordingPanel Eta;
  TRecordingPrompts Prompts;
  TEndNotice End;
  TQueuedDispatcher Dispatcher;
  std::unique_ptr<TSearchControl> Control;
};

// A definition file of `count` parameters, each from -2 to 2.
inline std::string WriteDefinition(const TTestFolder& folder, int count = 2) {
  const std::string path = folder.File("parameters.def");
  std::string text = "# test parameters\n";
  for (int i = 0; i < count; ++i) text += "-2\t2\t# p" + std::to_string(i) + "\n";
  WriteBytes(path, text);
  return path;
}

// A search of the fault kernel over a pipe, doing `fault` (its words, e.g. "hang-after=25"); the
// kernel writes its process id to the folder's "pid" file and creates "hung" once it stops
// answering.
inline TSearchSettings FaultKernelSettings(const TTestFolder& folder, const std::string& fault) {
  TSearchSettings settings;
  settings.FileName = kFaultKernel;
  settings.StaticArguments =
      "%pn% " + fault + " --pid-file=" + folder.File("pid") + " --hang-file=" + folder.File("hung");
  settings.Interface = ikNamedPipe;
  settings.ParamDefinitionFileName = WriteDefinition(folder);
  settings.ResultFile = folder.File("result.txt");
  settings.MaxEpochs = 1000;
  settings.SearchAlgorithm = saNelderMead;
  return settings;
}

// A configuration file for kalibrix-run holding the settings; its path.
inline std::string WriteConfiguration(const TTestFolder& folder, const TSearchSettings& settings) {
  const std::string path = folder.File("config.ini");
  WriteBytes(path, "[CostFunction]\nFileName=" + settings.FileName +
                       "\nStaticArguments=" + settings.StaticArguments +
                       "\nParamDefinitionFileName=" + settings.ParamDefinitionFileName +
                       "\nInterface=" + KernelInterfaceToText(settings.Interface) +
                       "\nSearchDirection=" + SearchDirectionText(settings.SearchDirection) +
                       "\n[Solver]\nMaxEpochs=" + std::to_string(settings.MaxEpochs) +
                       "\nResultFile=" + settings.ResultFile +
                       "\nSearchAlgorithm=" + SearchAlgorithmText(settings.SearchAlgorithm) + "\n");
  return path;
}

#ifdef KALIBRIX_RUN
// kalibrix-run as a process of its own, its standard output and error into one file. Killed and
// reaped with the object if it still runs.
class TRunnerProcess {
 public:
  TRunnerProcess(const std::string& config, const std::string& output,
                 std::vector<std::string> options = {"--overwrite"}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    std::vector<std::string> words = {KALIBRIX_RUN, config};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&FPid, KALIBRIX_RUN, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~TRunnerProcess() {
    if (FPid > 0 && !FStatus) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
  }
  TRunnerProcess(const TRunnerProcess&) = delete;
  TRunnerProcess& operator=(const TRunnerProcess&) = delete;

  pid_t Id() const { return FPid; }
  void Signal(int signal) const { ::kill(FPid, signal); }
  // The exit status once the runner has ended within `timeout`; nothing when it still runs.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (!FStatus) {
      const pid_t ended = ::waitpid(FPid, &status, WNOHANG);
      if (ended == FPid) {
        FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else if (std::chrono::steady_clock::now() >= deadline) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return FStatus;
  }

 private:
  pid_t FPid = -1;
  std::optional<int> FStatus;
};
#endif

}  // namespace reliability
