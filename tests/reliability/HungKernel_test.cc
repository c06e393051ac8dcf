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
  TSearchSettings settings = Settings();
  const std::string output = FFolder.File("stdout.txt");
  TRunnerProcess runner(WriteConfiguration(FFolder, settings), output,
                        {"--overwrite", "--grace", "0.3"});
  ASSERT_TRUE(Eventually([&] { return fs::exists(FFolder.File("hung")); }, 30s));
  const pid_t kernel = std::stoi(WaitForFile(FFolder.File("pid")));
  runner.Signal(SIGINT);
  EXPECT_FALSE(runner.WaitForExit(300ms)) << "the first Ctrl-C ended the runner";
  const auto secondCtrlC = Clock::now();
  runner.Signal(SIGINT);

  ASSERT_EQ(runner.WaitForExit(20s), 130) << ReadBytes(output);
  EXPECT_GE(Clock::now() - secondCtrlC, 300ms);
  const std::string printed = ReadBytes(output);
  EXPECT_THAT(printed, HasSubstr(": ERROR: "));
  EXPECT_THAT(printed, HasSubstr(": SEARCH TERMINATED"));
  EXPECT_GE(DataLines(settings.ResultFile).size(), 2u);
  EXPECT_TRUE(ProcessGone(kernel));
}

// A library's calc that never returns cannot be ended from outside, and its thread would keep
// the program alive: a second Ctrl-C still ends the runner within 5 s, SIGTERM and SIGHUP as
// well, with the finished epochs in the result file.
TEST_F(HungKernelTest, ASecondInterruptEndsTheRunnerWhateverALibraryDoes) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    TSearchSettings settings = Settings();
    settings.FileName = kHangingLibrary;
    settings.StaticArguments = "";
    settings.Interface = ikLibrary;
    const std::string output = FFolder.File("output-" + std::to_string(signal) + ".txt");
    fs::remove(FFolder.File("hung"));
    ::setenv("KALIBRIX_TEST_HANG_FILE", FFolder.File("hung").c_str(), 1);
    TRunnerProcess runner(WriteConfiguration(FFolder, settings), output,
                          {"--overwrite", "--grace", "0.2"});
    ::unsetenv("KALIBRIX_TEST_HANG_FILE");
    ASSERT_TRUE(Eventually([&] { return fs::exists(FFolder.File("hung")); }, 30s));
    runner.Signal(signal);
    EXPECT_FALSE(runner.WaitForExit(300ms)) << "the first interrupt ended the runner";
    const auto second = Clock::now();
    runner.Signal(signal);
    ASSERT_EQ(runner.WaitForExit(20s), 130) << ReadBytes(output);
    EXPECT_LT(Clock::now() - second, 5s);  // the grace period and a second
    EXPECT_GE(Clock::now() - second, 1200ms);
    EXPECT_THAT(ReadBytes(output), HasSubstr("kalibrix-run ends now"));
    EXPECT_GE(DataLines(settings.ResultFile).size(), 2u) << ReadBytes(output);
  }
}
#endif

}  // namespace
}  // namespace reliability
