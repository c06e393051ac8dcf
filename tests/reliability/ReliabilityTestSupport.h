#pragma once

// Shared pieces of the reliability tests: a private temporary folder (also the pipe folder, so
// parallel tests never meet on a pipe name), recorders standing in for the main window, and a
// search control driven the way the desktop program and the headless runner drive it.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/SearchControl.h"
#include "control/SearchSettings.h"
#include "platform/Dispatcher.h"

namespace reliability {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string kFaultKernel = FAULT_KERNEL;
inline const std::string kPipeKernel = PIPE_KERNEL;
inline const std::string kSphereLibrary = SPHERE_LIBRARY;
inline const std::string kNoExportsLibrary = NO_EXPORTS_LIBRARY;

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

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
    if (fs::file_size(path, error) > 0 && !error) return ReadAll(path);
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

class TRecordingLog : public TLogList {
 public:
  void AddLine(const std::string& text) override { Lines.push_back(text); }
  void ReplaceLastLine(const std::string& text) override {
    if (Lines.empty()) Lines.emplace_back();
    Lines.back() = text;
  }
  void DeleteLastLine() override {
    if (!Lines.empty()) Lines.pop_back();
  }
  void Clear() override { Lines.clear(); }

  // The lines holding `text`.
  std::vector<std::string> LinesWith(const std::string& text) const {
    std::vector<std::string> found;
    for (const std::string& line : Lines) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  std::vector<std::string> Lines;
};

class TRecordingPanel : public TTextPanel {
 public:
  void SetText(const std::string& text) override { Text = text; }
  std::string Text;
};

class TRecordingPrompts : public TSearchPrompts {
 public:
  bool Confirm(const std::string&) override { return true; }
  void ShowError(const std::string& message) override { Errors.push_back(message); }
  void ProcessPendingEvents() override {}
  std::vector<std::string> Errors;
};

class TEndNotice : public TMainWindowLink {
 public:
  void SearchEnded() override {
    if (Control) Control->SearchEnded();
    Ended = true;
  }
  TSearchControl* Control = nullptr;
  bool Ended = false;
};

// A temporary folder of the test's own, made the pipe folder's parent (XDG_RUNTIME_DIR), removed
// afterwards.
class TTestFolder {
 public:
  TTestFolder() {
    std::string pattern = (fs::temp_directory_path() / "kalibrix-reliability-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
    ::setenv("XDG_RUNTIME_DIR", FPath.c_str(), 1);
  }
  ~TTestFolder() {
    std::error_code error;
    fs::permissions(FPath, fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(FPath, error);
  }
  TTestFolder(const TTestFolder&) = delete;
  TTestFolder& operator=(const TTestFolder&) = delete;

  const fs::path& Path() const { return FPath; }
  std::string File(const std::string& name) const { return (FPath / name).string(); }

 private:
  fs::path FPath;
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
    if (Control && Control->CurrentSolver() != nullptr) WaitForEnd(60s);
  }

  // Serves the search's hand-overs until it has ended (true) or `timeout` has passed (false).
  bool WaitForEnd(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::atomic<bool> stop{false};
    std::thread waker([&] {
      while (!stop) {
        std::this_thread::sleep_for(20ms);
        Dispatcher.Wake();
      }
    });
    Dispatcher.ServeUntil(
        [&] { return End.Ended || std::chrono::steady_clock::now() >= deadline; });
    stop = true;
    waker.join();
    if (!End.Ended) return false;
    Control->CurrentSolver()->WaitFor();
    return true;
  }

  // Serves hand-overs for `duration` whatever happens.
  void ServeFor(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    std::atomic<bool> stop{false};
    std::thread waker([&] {
      while (!stop) {
        std::this_thread::sleep_for(20ms);
        Dispatcher.Wake();
      }
    });
    Dispatcher.ServeUntil([&] { return std::chrono::steady_clock::now() >= deadline; });
    stop = true;
    waker.join();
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
  WriteAll(path, text);
  return path;
}

}  // namespace reliability
