// A pipe kernel that stops answering must not hang the program: a second "Cancel search" while
// terminating, closing the window, and a second Ctrl-C in kalibrix-run end the kernel process
// after the grace period, which fails the pending exchange and ends the search.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "ReliabilityTestSupport.h"
#include "solver/KernelWatchdog.h"
#include "solver/SearchSession.h"

extern char** environ;

namespace reliability {
namespace {

using ::testing::HasSubstr;
using ::testing::SizeIs;
using Clock = std::chrono::steady_clock;

// The grace period the search control tests give a hung kernel: short, so the tests stay fast.
constexpr std::chrono::milliseconds kGrace{300};

class HungKernelTest : public ::testing::Test {
 protected:
  TSearchSettings Settings() const { return FaultKernelSettings(FFolder, "hang-after=25"); }

  // Serves the search until the kernel has stopped answering; its process id.
  pid_t WaitUntilHung(TSearchHarness& harness) {
    const auto deadline = Clock::now() + 30s;
    while (!fs::exists(FFolder.File("hung")) && Clock::now() < deadline) harness.ServeFor(20ms);
    EXPECT_TRUE(fs::exists(FFolder.File("hung"))) << "the kernel never stopped answering";
    return std::stoi(WaitForFile(FFolder.File("pid")));
  }

  TTestFolder FFolder;
};

TEST_F(HungKernelTest, ASecondCancelEndsTheKernelAfterTheGracePeriod) {
  TSearchHarness harness(Settings());
  harness.Control->SetKernelGrace(kGrace);
  ASSERT_EQ(harness.Control->RunSearch(""), TStartResult::Started);
  const pid_t kernel = WaitUntilHung(harness);

  harness.Control->DoCancelSearch();
  EXPECT_EQ(harness.State.Text, kStateTerminating);
  // The first cancel waits for the running epoch, which never ends.
  harness.ServeFor(300ms);
  EXPECT_FALSE(harness.End.Ended);
  EXPECT_FALSE(ProcessGone(kernel));

  const auto secondCancel = Clock::now();
  harness.Control->DoCancelSearch();
  ASSERT_TRUE(harness.WaitForEnd(kGrace + 20s)) << "the search never ended";
  EXPECT_GE(Clock::now() - secondCancel, kGrace);

  const auto errors = harness.Log.LinesWith(": ERROR: ");
  ASSERT_THAT(errors, SizeIs(1));
  EXPECT_THAT(errors[0], HasSubstr("stopped answering"));
  EXPECT_THAT(harness.Log.Lines.back(), HasSubstr(": SEARCH TERMINATED"));
  EXPECT_EQ(harness.State.Text, kStateReady);
  EXPECT_TRUE(harness.Unlocked());
  EXPECT_GE(DataLines(FFolder.File("result.txt")).size(), 2u);
  EXPECT_TRUE(ProcessGone(kernel));
}

TEST_F(HungKernelTest, ClosingTheWindowEndsTheKernelAfterTheGracePeriod) {
  TSearchHarness harness(Settings());
  harness.Control->SetKernelGrace(kGrace);
  ASSERT_EQ(harness.Control->RunSearch(""), TStartResult::Started);
  const pid_t kernel = WaitUntilHung(harness);

  const auto close = Clock::now();
  harness.Control.reset();  // what closing the main window does
  EXPECT_GE(Clock::now() - close, kGrace);
  EXPECT_LT(Clock::now() - close, kGrace + 20s);
  EXPECT_TRUE(ProcessGone(kernel));
  EXPECT_GE(DataLines(FFolder.File("result.txt")).size(), 2u);
}

// Insisting on a cancel does not harm a kernel that works: the search ends after its epoch, as
// after one cancel, without an error.
TEST_F(HungKernelTest, ASecondCancelLeavesAWorkingKernelAlone) {
  TSearchSettings settings = Settings();
  settings.StaticArguments = "%pn% none --pid-file=" + FFolder.File("pid");
  TSearchHarness harness(settings);
  ASSERT_EQ(harness.Control->RunSearch(""), TStartResult::Started);
  harness.ServeFor(100ms);
  harness.Control->DoCancelSearch();
  harness.Control->DoCancelSearch();
  ASSERT_TRUE(harness.WaitForEnd(20s));
  EXPECT_THAT(harness.Log.LinesWith(": ERROR: "), SizeIs(0));
  EXPECT_EQ(harness.Control->CurrentSession()->Outcome().Kind, TOutcomeKind::Cancelled);
  EXPECT_EQ(harness.Control->CurrentSession()->Outcome().Message, "");
}

#ifdef KALIBRIX_RUN
// kalibrix-run: the first Ctrl-C waits for the epoch, the second ends the kernel after the
// grace period; the program then ends as interrupted, with the results written.
TEST_F(HungKernelTest, ASecondCtrlCEndsTheKernelOfTheRunner) {
  const TSearchSettings settings = Settings();
  const std::string config = FFolder.File("config.ini");
  WriteBytes(config, "[CostFunction]\nFileName=" + settings.FileName +
                         "\nStaticArguments=" + settings.StaticArguments +
                         "\nParamDefinitionFileName=" + settings.ParamDefinitionFileName +
                         "\nInterface=NamedPipe\n[Solver]\nMaxEpochs=1000\nResultFile=" +
                         settings.ResultFile + "\nSearchAlgorithm=Nelder-Mead\n");
  const std::string output = FFolder.File("stdout.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (output + ".err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string runner = KALIBRIX_RUN;
  std::vector<char*> argv = {const_cast<char*>(runner.c_str()), const_cast<char*>(config.c_str()),
                             const_cast<char*>("--overwrite"), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, runner.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  const auto deadline = Clock::now() + 30s;
  while (!fs::exists(FFolder.File("hung")) && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(fs::exists(FFolder.File("hung")));
  const pid_t kernel = std::stoi(WaitForFile(FFolder.File("pid")));
  ::kill(pid, SIGINT);
  std::this_thread::sleep_for(300ms);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the first Ctrl-C ended the runner";
  const auto secondCtrlC = Clock::now();
  ::kill(pid, SIGINT);

  pid_t ended = 0;
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 &&
         Clock::now() < secondCtrlC + kKernelGracePeriod + 20s) {
    std::this_thread::sleep_for(20ms);
  }
  if (ended == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "the runner did not end after the second Ctrl-C";
  }
  EXPECT_GE(Clock::now() - secondCtrlC, kKernelGracePeriod);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  const std::string printed = ReadBytes(output);
  EXPECT_THAT(printed, HasSubstr(": ERROR: "));
  EXPECT_THAT(printed, HasSubstr(": SEARCH TERMINATED"));
  EXPECT_GE(DataLines(settings.ResultFile).size(), 2u);
  EXPECT_TRUE(ProcessGone(kernel));
}
#endif

}  // namespace
}  // namespace reliability
