// Kernels that must not meet, answer for each other or outlive Kalibrix: every kernel instance
// has a pipe of its own and talks only to the process started for it; a kernel's processes end
// with it, helpers and launcher-started servers included, and with Kalibrix, however it ends.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "ReliabilityTestSupport.h"
#include "kernel/CostFunctionEvaluator.h"
#include "kernel/KernelFactory.h"
#include "kernel/KernelLauncher.h"
#include "kernel/PipeKernel.h"
#include "platform/LocalPipe.h"
#include "platform/Process.h"
#include "support/ErrorOf.h"

extern char** environ;

namespace reliability {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

const std::string kLauncher = LAUNCHER_SCRIPT;

// Ended: gone, or a zombie its new parent has not reaped yet (an orphan's reaper may be slow).
bool HasEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  return line.substr(line.rfind(')') + 2, 1) == "Z";
}

bool EndsWithin(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!HasEnded(pid) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  return HasEnded(pid);
}

pid_t PidFrom(const std::string& file) {
  const std::string text = WaitForFile(file, 10s);
  return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

// Two searches at once with the same kernel program (two configurations, the window and
// kalibrix-run) each get their own kernel's costs.
TEST(KernelIsolationTest, TwoKernelsOfTheSameProgramAtOnceNeverAnswerEachOther) {
  const TTestFolder folder;
  std::unique_ptr<TCostFunctionEvaluator> rosenbrock;
  std::thread other([&rosenbrock] {
    rosenbrock = TCostFunctionEvaluator::Create(kPipeKernel, "%pn% rosenbrock", ikNamedPipe);
  });
  auto sphere = TCostFunctionEvaluator::Create(kPipeKernel, "%pn% sphere", ikNamedPipe);
  other.join();
  for (int i = 0; i < 20; ++i) {
    const long double x = i;
    EXPECT_EQ(sphere->Evaluate({x, 1.0L}, 1.0), x * x + 1.0L) << i;
    EXPECT_EQ(rosenbrock->Evaluate({x, 1.0L}, 1.0),
              100.0L * (1.0L - x * x) * (1.0L - x * x) + (1.0L - x) * (1.0L - x))
        << i;
  }
}

// A server Kalibrix did not start for this kernel (a leftover of a killed run, another program)
// under the kernel's pipe name is never asked: not for costs, not to shut down.
TEST(KernelIsolationTest, AStrayServerUnderTheKernelsPipeNameIsRefusedAndLeftAlone) {
  const TTestFolder folder;
  const std::string pipe = "Kalibrix-stray";
  const std::string strayLog = folder.File("stray.log");
  TProcess stray(kScriptedKernel, {pipe, strayLog}, folder.Path().string());
  ASSERT_TRUE(WaitForPipeKernel(stray, pipe, 10s));

  TKernelSpec spec;
  spec.FileName = kScriptedKernel;
  spec.StaticArguments = "%pn% " + folder.File("kernel.log") + " --no-pipe";
  spec.Interface = ikNamedPipe;
  spec.PipeName = pipe;
  TPipeKernel kernel(spec);
  kernel.Start();
  const std::string refusal = "The pipe " + pipe + " is served by process " +
                              std::to_string(stray.Id()) + " (" + ProcessCommandName(stray.Id()) +
                              "), which was not started for this kernel; nothing was sent to it.";
  EXPECT_EQ(ErrorOf([&] { kernel.HostName(); }), refusal);
  long double cost = 0.0L;
  const TDataVector point = {1.0L};
  EXPECT_EQ(ErrorOf([&] { kernel.Evaluate({&point, 1}, {&cost, 1}); }), refusal);
  kernel.ShutDown(500ms);

  EXPECT_TRUE(stray.IsRunning());
  std::ifstream log(strayLog);
  for (std::string line; std::getline(log, line);) {
    EXPECT_TRUE(line.rfind("pid ", 0) == 0 || line.rfind("cwd ", 0) == 0) << line;
  }
  EXPECT_TRUE(fs::exists(PipeDirectoryPath() + "/" + pipe));
}

// A launcher script that starts the real server in the background and exits 0 before the pipe
// exists: the start waits for the pipe, the search works, and at the end nothing is left of the
// kernel, the helper the launcher left behind included.
TEST(KernelIsolationTest, ALauncherThatExitsAtOnceIsWaitedForAndLeavesNothingBehind) {
  const TTestFolder folder;
  TKernelSpec spec;
  spec.FileName = kLauncher;
  spec.StaticArguments = "0 " + folder.File("helper") + " " + kFaultKernel +
                         " %pn% none --pid-file=" + folder.File("pid");
  spec.Interface = ikNamedPipe;
  spec.StartWait = 20s;
  auto kernel = MakeKernel(spec);
  kernel->Start();
  long double cost = 0.0L;
  const TDataVector point = {1.0L, 2.0L};
  kernel->Evaluate({&point, 1}, {&cost, 1});
  EXPECT_EQ(cost, 5.0L);
  const pid_t server = PidFrom(folder.File("pid"));
  const pid_t helper = PidFrom(folder.File("helper"));
  ASSERT_GT(server, 0);
  ASSERT_GT(helper, 0);
  kernel->ShutDown(1000ms);
  EXPECT_TRUE(EndsWithin(server, 5s));
  EXPECT_TRUE(EndsWithin(helper, 5s)) << "the launcher's helper outlived the kernel";
}

// Only a failure status ends the start wait early.
TEST(KernelIsolationTest, ALauncherThatFailsEndsTheStartWaitAtOnce) {
  const TTestFolder folder;
  TKernelSpec spec;
  spec.FileName = kLauncher;
  spec.StaticArguments = "1 " + folder.File("helper") + " /bin/true";
  spec.Interface = ikNamedPipe;
  spec.StartWait = 20s;
  auto kernel = MakeKernel(spec);
  const auto start = Clock::now();
  kernel->Start();
  EXPECT_LT(Clock::now() - start, 10s);
  const pid_t helper = PidFrom(folder.File("helper"));
  kernel->ShutDown(500ms);
  EXPECT_TRUE(EndsWithin(helper, 5s));
}

// A kernel that hangs during set-up can be given up from another thread (Ctrl-C), at once.
TEST(KernelIsolationTest, AKernelHangingOnHostnameIsCancelledPromptly) {
  const TTestFolder folder;
  TKernelSpec spec;
  spec.FileName = kScriptedKernel;
  spec.StaticArguments = "%pn% " + folder.File("kernel.log") + " --hang=hostname";
  spec.Interface = ikNamedPipe;
  TPipeKernel kernel(spec);
  kernel.Start();
  const pid_t pid = kernel.ProcessId();
  std::thread canceller([&kernel] {
    std::this_thread::sleep_for(100ms);
    kernel.Cancel();
  });
  const auto start = Clock::now();
  EXPECT_EQ(ErrorOf([&] { kernel.HostName(); }), "PIPE did not respond.");
  EXPECT_LT(Clock::now() - start, 3s);
  canceller.join();
  kernel.ShutDown(10s);  // a cancelled kernel is ended, not asked
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_TRUE(ProcessGone(pid));
}

// A server started without a lifeline (by hand, by another program) ends when its parent has
// gone.
TEST(KernelIsolationTest, AnSdkServerEndsWhenItsParentHasGone) {
  const TTestFolder folder;
  const std::string pidFile = folder.File("pid");
  const std::string script = "\"$0\" Orphan none --pid-file=" + pidFile + " & wait";
  std::vector<char*> argv = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                             const_cast<char*>(script.c_str()),
                             const_cast<char*>(kFaultKernel.c_str()), nullptr};
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string(*entry).rfind(std::string(kLifelineVariable) + "=", 0) != 0) {
      env.push_back(*entry);
    }
  }
  env.push_back(nullptr);
  pid_t shell = -1;
  ASSERT_EQ(::posix_spawn(&shell, "/bin/sh", nullptr, nullptr, argv.data(), env.data()), 0);
  const pid_t server = PidFrom(pidFile);
  ASSERT_GT(server, 0);
  // Serving, with its parent noted.
  ASSERT_TRUE(WaitNamedPipe("\\\\.\\pipe\\Orphan", 10s));
  ::kill(shell, SIGKILL);
  ::waitpid(shell, nullptr, 0);
  EXPECT_TRUE(EndsWithin(server, 5s));
}

#ifdef KALIBRIX_RUN
// SIGKILL of kalibrix-run in the middle of a search: its kernel ends (the death signal), and so
// does a server a launcher script started (the lifeline).
TEST(KernelIsolationTest, KernelsEndWhenKalibrixIsKilled) {
  struct TCase {
    const char* Name;
    std::string Kernel;
    std::string Arguments;
  };
  const TTestFolder folder;
  const std::string pidFile = folder.File("pid");
  const std::string helperFile = folder.File("helper");
  const std::vector<TCase> cases = {
      {"started directly", kFaultKernel, "%pn% slow=5 --pid-file=" + pidFile},
      {"started by a launcher", kLauncher,
       "0 " + helperFile + " " + kFaultKernel + " %pn% slow=5 --pid-file=" + pidFile},
  };
  for (const TCase& c : cases) {
    fs::remove(pidFile);
    const std::string config = folder.File("config.ini");
    WriteBytes(config, "[CostFunction]\nFileName=" + c.Kernel + "\nStaticArguments=" + c.Arguments +
                           "\nParamDefinitionFileName=" + WriteDefinition(folder) +
                           "\nInterface=NamedPipe\n[Solver]\nMaxEpochs=30000\nResultFile=" +
                           folder.File("result.txt") + "\nSearchAlgorithm=Nelder-Mead\n");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string runner = KALIBRIX_RUN;
    std::vector<char*> argv = {const_cast<char*>(runner.c_str()), const_cast<char*>(config.c_str()),
                               const_cast<char*>("--overwrite"), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, runner.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    const pid_t kernel = PidFrom(pidFile);
    ASSERT_GT(kernel, 0) << c.Name;
    std::this_thread::sleep_for(200ms);  // well into the search
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(EndsWithin(kernel, 5s)) << c.Name << ": the kernel outlived Kalibrix";
    if (fs::exists(helperFile)) ::kill(PidFrom(helperFile), SIGKILL);  // not a kernel of ours
  }
}
#endif

}  // namespace
}  // namespace reliability
