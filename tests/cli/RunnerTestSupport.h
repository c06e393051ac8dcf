#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/TempFolder.h"

extern char** environ;

// kalibrix-run as a real process: standard input from /dev/null (no terminal, so no question is
// asked), standard output and error into files, a private pipe folder so parallel tests never
// meet on the pipe name.
namespace runner_test {

namespace fs = std::filesystem;

// A runner's log without its dates and times, which differ from run to run.
inline std::string WithoutTimes(const std::string& log) {
  static const std::regex kDateTime(R"(\d+/\d+/\d+( \d+:\d+:\d+)?)");
  return std::regex_replace(log, kDateTime, "DATE");
}

inline const std::string kRunner = std::string(KALIBRIX_BINARY_DIR) + "/src/cli/kalibrix-run";
inline const std::string kKernels = std::string(KALIBRIX_BINARY_DIR) + "/examples/kernels";
inline const std::string kExamples = std::string(KALIBRIX_SOURCE_DIR) + "/examples";

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The data lines of a result file, split into their tab-separated fields.
inline std::vector<std::vector<std::string>> DataRows(const std::string& resultFile) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : Lines(ReadBytes(resultFile))) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    rows.push_back(fields);
  }
  return rows;
}

struct TRun {
  int Status = -1;  // exit status, or 128 + signal
  std::string Out;
  std::string Err;
};

// Where a started program's output goes, and what it finds in its environment besides the
// caller's: its pipe folder, and `extraEnvironment`.
struct TSpawnPlan {
  fs::path PipeFolder;
  std::string OutFile;
  std::string ErrFile;
  bool ClosedStdout = false;  // standard output a pipe nobody reads from any more
  int StdoutFd = -1;          // when set, standard output goes to this descriptor
  std::vector<std::string> ExtraEnvironment;
};

// Starts `words` (the program first) with standard input from /dev/null; returns its process id.
inline pid_t SpawnProgram(std::vector<std::string> words, const TSpawnPlan& plan) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  std::vector<std::string> environment{"XDG_RUNTIME_DIR=" + plan.PipeFolder.string()};
  environment.insert(environment.end(), plan.ExtraEnvironment.begin(), plan.ExtraEnvironment.end());
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("XDG_RUNTIME_DIR=", 0) != 0) environment.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int brokenPipe[2] = {-1, -1};
  if (plan.StdoutFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, plan.StdoutFd, 1);
  } else if (plan.ClosedStdout && ::pipe(brokenPipe) == 0) {
    ::close(brokenPipe[0]);
    posix_spawn_file_actions_adddup2(&actions, brokenPipe[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, plan.OutFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addopen(&actions, 2, plan.ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (brokenPipe[1] >= 0) ::close(brokenPipe[1]);
  EXPECT_EQ(failed, 0) << "cannot start " << argv[0];
  return pid;
}

// Waits for a program started by SpawnProgram and reads what it wrote.
inline TRun WaitForProgram(pid_t pid, const TSpawnPlan& plan) {
  TRun run;
  int status = 0;
  if (::waitpid(pid, &status, 0) == pid) {
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  run.Out = ReadBytes(plan.OutFile);
  run.Err = ReadBytes(plan.ErrFile);
  return run;
}

class RunnerTest : public ::testing::Test {
 protected:
  // A test may call TearDown and SetUp again for a fresh folder.
  void SetUp() override {
    FTemp.emplace("kalibrix-run");
    FFolder = FTemp->Path();
  }
  void TearDown() override { FTemp.reset(); }

  std::string File(const std::string& name) const { return (FFolder / name).string(); }
  std::string Write(const std::string& name, const std::string& text) const {
    fs::create_directories((FFolder / name).parent_path());
    std::ofstream(File(name), std::ios::binary) << text;
    return File(name);
  }

  // Starts kalibrix-run with the arguments; returns its process id. With `closedStdout` its
  // standard output is a pipe nobody reads from any more.
  pid_t Start(const std::vector<std::string>& arguments, bool closedStdout = false) {
    std::vector<std::string> words{kRunner};
    words.insert(words.end(), arguments.begin(), arguments.end());
    TSpawnPlan plan = Plan();
    plan.ClosedStdout = closedStdout;
    return SpawnProgram(words, plan);
  }

  TRun Wait(pid_t pid) { return WaitForProgram(pid, Plan()); }

  TRun Run(const std::vector<std::string>& arguments) { return Wait(Start(arguments)); }

  // Waits until the runner's standard output holds `text` (at most 30 s).
  bool WaitForOutput(const std::string& text) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit) {
      if (ReadBytes(OutFile()).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::string OutFile() const { return File("stdout.txt"); }
  std::string ErrFile() const { return File("stderr.txt"); }
  TSpawnPlan Plan() const { return {FFolder, OutFile(), ErrFile(), false, -1, {}}; }

  std::optional<TTempFolder> FTemp;
  fs::path FFolder;
};

}  // namespace runner_test
