// The interface check on kernels that hang: every step has a deadline, and a step that does not
// end in time ends the check with a line naming the step and the time waited, the kernel ended.
// And the same check from a terminal, kalibrix-run CONFIG.ini --check.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "ReliabilityTestSupport.h"
#include "control/InterfaceCheck.h"
#include "platform/Process.h"

// Runs interface checks against kernels that stall at a chosen point and asserts on the reported
// lines, the verdict, the elapsed time and the child processes left behind. Check drives
// RunInterfaceCheck with a short step wait and gathers the outcome in a TCheckRun; RunningChildren
// then scans /proc for survivors. The cancellation test builds a TInterfaceCheck itself, so that a
// second thread can call Cancel while Run blocks. When KALIBRIX_RUN is defined, RunnerCheck spawns
// that program on a generated configuration, and the last test compares its exit status and
// standard output.
extern char** environ;

namespace reliability {
namespace {

using ::testing::ElementsAre;
using Clock = std::chrono::steady_clock;

const std::string kHangInInit = HANG_IN_INIT_LIBRARY;

// The processes this test program started that are still running (zombies do not count).
std::vector<pid_t> RunningChildren() {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // /proc also lists entries such as "self" and "meminfo"; only all-digit names are process ids,
    // and std::stoi would throw on the others.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (ParentProcessOf(pid) != ::getpid()) continue;
    const std::string stat = ReadBytes("/proc/" + name + "/stat");
    // The command name stands in parentheses and may itself hold spaces or ')', so the state is
    // sought from the last ')': in "12 (a) b) S 1" it is the "S" two characters further on.
    if (stat.substr(stat.rfind(')') + 2, 1) != "Z") children.push_back(pid);
  }
  return children;
}

struct TCheckRun {
  std::vector<std::string> Lines;
  bool Passed = false;
  std::chrono::milliseconds Took{};
};

TCheckRun Check(const TSearchSettings& settings, std::chrono::milliseconds stepWait) {
  TCheckOptions options;
  options.StepWait = stepWait;
  options.ShutdownGrace = 100ms;
  TCheckRun run;
  const auto start = Clock::now();
  run.Passed = RunInterfaceCheck(
      settings, [&run](const std::string& line) { run.Lines.push_back(line); }, CurrentLocale(),
      options);
  // The cast drops fractions: 299.9 ms becomes 299, so a check that ends even slightly early fails
  // a lower bound of 300 ms.
  run.Took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return run;
}

TEST(CheckDeadlineTest, AHungInitEndsTheCheckWithinItsDeadline) {
  const TTestFolder folder;
  TSearchSettings settings;
  settings.FileName = kHangInInit;
  settings.Interface = ikLibrary;
  const TCheckRun run = Check(settings, 300ms);
  // ElementsAre wants exactly these lines in this order, so the lookups must all succeed before
  // the hang and nothing may be reported after the timeout.
  EXPECT_THAT(run.Lines, ElementsAre("Library loaded successfully!", "Init function found!",
                                     "GetHostName function found!", "GetAppVersion function found!",
                                     "Calc function found!",
                                     "Init function did not return within 300 ms; the check was "
                                     "ended."));
  EXPECT_FALSE(run.Passed);
  // The lower bound proves that the step was really waited for; the upper one leaves slack for a
  // busy machine.
  EXPECT_GE(run.Took, 300ms);
  EXPECT_LT(run.Took, 5s);
  EXPECT_THAT(RunningChildren(), ::testing::IsEmpty()) << "the kernel host was left running";
}

TEST(CheckDeadlineTest, APipeServerThatDoesNotAnswerEndsTheCheckWithinItsDeadline) {
  const TTestFolder folder;
  TSearchSettings settings;
  settings.FileName = kScriptedKernel;
  settings.Interface = ikNamedPipe;
  // The single quotes keep the last argument in one piece, since the request name contains a
  // space.
  settings.StaticArguments = "%pn% " + folder.File("log") + " '--hang=application version'";
  const TCheckRun run = Check(settings, 300ms);
  // ASSERT, not EXPECT, because the lines below index Lines[0] to Lines[3] and a shorter list
  // would be read out of range.
  ASSERT_EQ(run.Lines.size(), 4u) << ::testing::PrintToString(run.Lines);
  EXPECT_EQ(run.Lines[0], "Named pipe binary started successfully!");
  // rfind with position 0 matches only at the start, so this is a prefix test that leaves the rest
  // of the line open.
  EXPECT_EQ(run.Lines[1].rfind("checking pipe version... ", 0), 0u);
  EXPECT_EQ(run.Lines[2], "No reply to \"application version\" within 300 ms.");
  EXPECT_EQ(run.Lines[3], "Pipe error!");
  EXPECT_FALSE(run.Passed);
  EXPECT_LT(run.Took, 5s);
  EXPECT_THAT(RunningChildren(), ::testing::IsEmpty()) << "the pipe server was left running";
}

TEST(CheckDeadlineTest, ACheckIsCancelledAtOnceFromAnotherThread) {
  const TTestFolder folder;
  for (const TKernelInterface kind : {ikLibrary, ikNamedPipe}) {
    TSearchSettings settings;
    settings.Interface = kind;
    settings.FileName = kind == ikLibrary ? kHangInInit : kScriptedKernel;
    settings.StaticArguments = "%pn% " + folder.File("log") + " --hang=hostname";
    TInterfaceCheck check(settings, CurrentLocale());  // the default deadlines: long
    std::thread canceller([&check] {
      // The pause gives Run time to get to the step that hangs before Cancel is called.
      std::this_thread::sleep_for(300ms);
      check.Cancel();
    });
    const auto start = Clock::now();
    // Until the join below, only EXPECT will do: a failing ASSERT would return with the thread
    // still joinable, and its destructor would end the whole program.
    EXPECT_FALSE(check.Run([](const std::string&) {}));
    EXPECT_LT(Clock::now() - start, 5s) << kind;
    // The thread holds a reference to check, so it must finish before this round of the loop
    // destroys it.
    canceller.join();
    EXPECT_THAT(RunningChildren(), ::testing::IsEmpty()) << kind;
  }
}

#ifdef KALIBRIX_RUN
struct TRunnerCheck {
  // Stays -1 when the runner could not be spawned, which no exit status can equal.
  int Status = -1;
  std::string Output;
};

TRunnerCheck RunnerCheck(const TTestFolder& folder, const std::string& config) {
  const std::string output = folder.File("stdout.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Runs in one folder share this file; O_TRUNC keeps the output of an earlier run out of the next
  // result.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string runner = KALIBRIX_RUN;
  // posix_spawn wants a null-terminated array of char*, hence the casts; runner and config own the
  // text and must outlive the call.
  std::vector<char*> argv = {const_cast<char*>(runner.c_str()), const_cast<char*>(config.c_str()),
                             const_cast<char*>("--check"), nullptr};
  pid_t pid = -1;
  TRunnerCheck result;
  if (posix_spawn(&pid, runner.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    return result;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A runner killed by a signal has no exit status and gives -1, so it cannot pass for one of the
  // expected 0, 1 or 2.
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.Output = ReadBytes(output);
  return result;
}

TEST(CheckDeadlineTest, TheRunnerPrintsTheCheckAndSaysWhetherItPassed) {
  const TTestFolder folder;
  const std::string definition = WriteDefinition(folder);
  // Each call overwrites the same check.ini, so a run must end before the next configuration is
  // written.
  const auto config = [&](const std::string& kernel, const std::string& interface,
                          const std::string& arguments = "%pn% sphere") {
    const std::string file = folder.File("check.ini");
    WriteBytes(file, "[CostFunction]\nFileName=" + kernel + "\nStaticArguments=" + arguments +
                         "\n" + "ParamDefinitionFileName=" + definition +
                         "\nInterface=" + interface + "\n");
    return file;
  };
  const TRunnerCheck library = RunnerCheck(folder, config(kSphereLibrary, "DLL"));
  EXPECT_EQ(library.Status, 0) << library.Output;
  EXPECT_EQ(library.Output.rfind("Library loaded successfully!\n", 0), 0u) << library.Output;
  EXPECT_NE(library.Output.find("\ncalling calc function with (1.0|2.0|3.0|0.0)... Result: "),
            std::string::npos);

  const TRunnerCheck pipe = RunnerCheck(folder, config(kPipeKernel, "NamedPipe"));
  EXPECT_EQ(pipe.Status, 0) << pipe.Output;
  EXPECT_NE(pipe.Output.find("\nNamed pipe server is set up correctly!\n"), std::string::npos);

  // A server set up well whose "calc" fails: the check has failed.
  const TRunnerCheck calcFails =
      RunnerCheck(folder, config(kFaultKernel, "NamedPipe", "%pn% word-after=0"));
  EXPECT_EQ(calcFails.Status, 1) << calcFails.Output;
  EXPECT_NE(calcFails.Output.find("\nNamed pipe server is set up correctly!\n"), std::string::npos);
  EXPECT_NE(calcFails.Output.find("\nCalc error!\n"), std::string::npos) << calcFails.Output;

  const TRunnerCheck missing = RunnerCheck(folder, config(folder.File("none.so"), "DLL"));
  EXPECT_EQ(missing.Status, 1);
  // Equality, not a search: the message must be the only thing on standard output.
  EXPECT_EQ(missing.Output, "Please choose an existing binary file!\n");

  const TRunnerCheck noExports = RunnerCheck(folder, config(kNoExportsLibrary, "DLL"));
  EXPECT_EQ(noExports.Status, 1) << noExports.Output;

  // Status 2 sets a configuration that cannot be read, here a missing file and then a MaxEpochs
  // that is no number, apart from the 1 of a failed check.
  EXPECT_EQ(RunnerCheck(folder, folder.File("no-such.ini")).Status, 2);
  WriteBytes(folder.File("bad.ini"), "[Solver]\nMaxEpochs=many\n");
  EXPECT_EQ(RunnerCheck(folder, folder.File("bad.ini")).Status, 2);
}
#endif

}  // namespace
}  // namespace reliability
