#pragma once

// Shared by the main window's tests: the program's objects wired as at program start with the
// user's answers given by the test, and readers of what a search left behind.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QListWidget>
#include <QThread>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "AppController.h"
#include "MainWindow.h"
#include "UiTestSupport.h"
#include "control/SearchSettings.h"

namespace main_window_test {

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

using ui_test::EnsureApplication;
using ui_test::ExampleKernel;
using ui_test::Lines;
using ui_test::TTestFolder;

// The data lines of a result file (neither empty nor comments).
inline int DataLineCount(const std::string& path) {
  std::istringstream in(ReadBytes(path));
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line != "\r" && line[0] != '#') ++count;
  }
  return count;
}

// The running child processes of this test with the given command name.
inline std::vector<pid_t> ChildProcesses(const std::string& name) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string stat = ReadBytes(entry.path().string() + "/stat");
    // pid (comm) state ppid ...
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid() && stat.substr(open + 1, close - open - 1) == name) {
      children.push_back(static_cast<pid_t>(std::stol(stat.substr(0, open))));
    }
  }
  return children;
}

// Serves the event loop until the condition holds; false after the time limit (a generous one:
// it only ends a test that would otherwise hang).
inline bool ServeUntil(const std::function<bool()>& done, int limitMs = 60000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(1);
  }
  return true;
}

// The program's objects in their start order, with the settings in a plain holder and every
// question answered by the test.
struct TProgram {
  // With keepMemory, what the program remembers is read from and written to the settings folder
  // in force (a test's TSettingsFolder); otherwise the program starts with a memory of its own.
  explicit TProgram(bool keepMemory = false)
      : Memory(keepMemory ? nullptr : std::make_unique<ui_test::TSettingsFolder>()),
        MainWindow((EnsureApplication(), Controller)) {
    Controller.ConfirmQuestion = [this](const QString& question) {
      Questions.push_back(question.toStdString());
      return AnswerYes;
    };
    Controller.ShowErrorMessage = [this](const QString& message) {
      Errors.push_back(message.toStdString());
    };
    Controller.ChooseOpenFile = [this](TFileChooser chooser) {
      Choosers.push_back(chooser);
      return NextFile();
    };
    Controller.ChooseSaveFile = [this] { return NextFile(); };
    Controller.Connect(
        Settings, MainWindow.Displays(), MainWindow.ProgramVersion().toStdString(),
        [this] {
          ++SetupShown;
          if (OnSetup) OnSetup();
        },
        &MainWindow);
    MainWindow.show();
  }

  std::optional<QString> NextFile() {
    if (FileAnswers.empty()) return std::nullopt;
    const std::string name = FileAnswers.front();
    FileAnswers.erase(FileAnswers.begin());
    return QString::fromStdString(name);
  }

  bool Searching() const {
    const TSearchSession* solver = MainWindow.CurrentSession();
    return solver && !solver->Finished();
  }

  // Waits for the end of the running search and for the window to have handled it.
  bool WaitForSearchEnd() {
    return ServeUntil([this] { return !Searching() && MainWindow.StateText() == "ready."; });
  }

  std::vector<std::string> Log() const { return Lines(MainWindow.LogBox); }

  // Declared first: the window reads what is remembered when it is made.
  std::unique_ptr<ui_test::TSettingsFolder> Memory;
  TPlainSettingsHolder Settings;
  TAppController Controller;
  TMainWindow MainWindow;
  bool AnswerYes = true;
  std::vector<std::string> Questions;
  std::vector<std::string> Errors;
  std::vector<std::string> FileAnswers;
  std::vector<TFileChooser> Choosers;
  int SetupShown = 0;
  std::function<void()> OnSetup;  // what the user does in Setup
};

// A test folder with a two-parameter box and the settings or configurations of searches in it.
class TMainWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureApplication(); }

  void SetUp() override {
    Definition = Folder.Write("rosenbrock.def", "-2\t2\t# x\r\n-2\t2\t# y\r\n");
    Result = Folder.Path("result.txt");
  }

  // A Nelder-Mead search with an example library kernel (slow-sphere.so takes 20 ms a point).
  void UseLibraryKernel(TPlainSettingsHolder& settings, int epochs,
                        const std::string& kernel = "rosenbrock.so") {
    settings.SetFileName(ExampleKernel(kernel));
    settings.SetInterface(ikLibrary);
    settings.SetParamDefinitionFileName(Definition);
    settings.SetResultFile(Result);
    settings.SetMaxEpochs(epochs);
    settings.SetSearchAlgorithm(saNelderMead);
  }

  std::string Configuration(const std::string& name, int epochs) {
    return Folder.Write(name, "[CostFunction]\r\nFileName=" + ExampleKernel("rosenbrock.so") +
                                  "\r\nParamDefinitionFileName=rosenbrock.def\r\nInterface=DLL\r\n"
                                  "[Solver]\r\nMaxEpochs=" +
                                  std::to_string(epochs) + "\r\nResultFile=result.txt\r\n");
  }

  TTestFolder Folder;
  std::string Definition;
  std::string Result;
};

}  // namespace main_window_test
