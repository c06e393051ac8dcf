// Pipe kernels that fail in the middle of a search, run through search control as the desktop
// program runs them. In every case the search ends with the error in the log, the result lines
// of the finished epochs in the result file, the commands unlocked, and the kernel process
// ended and reaped.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ReliabilityTestSupport.h"

namespace reliability {
namespace {

using ::testing::HasSubstr;
using ::testing::SizeIs;

struct TFaultCase {
  const char* Name;
  const char* Fault;    // the fault kernel's FAULT argument
  const char* Message;  // what the error line says
};

class KernelFaultTest : public ::testing::TestWithParam<TFaultCase> {
 protected:
  TSearchSettings Settings(const std::string& fault) const {
    return FaultKernelSettings(FFolder, fault);
  }

  pid_t KernelPid() const { return std::stoi(WaitForFile(FFolder.File("pid"))); }

  TTestFolder FFolder;
};

TEST_P(KernelFaultTest, TheSearchEndsWithTheErrorLoggedAndTheResultsKept) {
  TSearchHarness harness(Settings(GetParam().Fault));
  ASSERT_EQ(harness.Control->RunSearch(""), TStartResult::Started);
  const pid_t kernel = KernelPid();
  ASSERT_TRUE(harness.WaitForEnd(30s)) << "the search did not end";

  const auto errors = harness.Log.LinesWith(": ERROR: ");
  ASSERT_THAT(errors, SizeIs(1));
  EXPECT_THAT(errors[0], HasSubstr(GetParam().Message));
  ASSERT_GE(harness.Log.Lines.size(), 3u);
  EXPECT_EQ(harness.Log.Lines[harness.Log.Lines.size() - 2], kSearchSeparator);
  EXPECT_THAT(harness.Log.Lines.back(), HasSubstr(": SEARCH TERMINATED"));
  EXPECT_EQ(harness.State.Text, kStateReady);
  EXPECT_TRUE(harness.Unlocked());
  EXPECT_THAT(harness.Control->CurrentSession()->Outcome().Message, HasSubstr(GetParam().Message));

  // The finished epochs are on disk at once, not only when the solver goes.
  const auto lines = DataLines(FFolder.File("result.txt"));
  EXPECT_GE(lines.size(), 2u);
  for (const std::string& line : lines) EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2);
  // No stray kernel, no zombie: ended and reaped when the search ended.
  EXPECT_TRUE(ProcessGone(kernel));

  harness.Control->DestroySession();
  EXPECT_EQ(DataLines(FFolder.File("result.txt")), lines);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, KernelFaultTest,
    ::testing::Values(TFaultCase{"ExitsMidSearch", "exit-after=25", "PIPE did not respond."},
                      TFaultCase{"AnswersCalcWithAWord", "word-after=25", "fish"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A kernel that answered with something that is not a number is still running and may hold
// resources: it is asked to shut down, briefly, before its process group is ended. One that does
// not answer the "shutdown" is ended all the same.
TEST_F(KernelFaultTest, AKernelThatAnsweredBadlyIsAskedToShutDownThenEnded) {
  for (const std::string option : {"", " --hang-shutdown"}) {
    SCOPED_TRACE(option);
    const std::string log = FFolder.File("kernel" + option + ".log");
    TSearchSettings settings = Settings("none");
    settings.FileName = SCRIPTED_KERNEL;
    settings.StaticArguments = "%pn% '" + log + "' --calc-reply=abc" + option;
    TSearchHarness harness(settings);
    EXPECT_EQ(harness.StartAndWait(30s), TOutcomeKind::KernelError);
    EXPECT_THAT(ReadBytes(log), HasSubstr("\nshutdown\n"));
    const pid_t kernel = std::stoi(ReadBytes(log).substr(4));
    EXPECT_TRUE(ProcessGone(kernel));
  }
}

class KernelStartFaultTest : public KernelFaultTest {};

// A kernel that never creates its pipe stops the start: the error is shown, no search runs, the
// kernel started for it is ended.
TEST_F(KernelStartFaultTest, AKernelThatNeverCreatesItsPipeStopsTheStart) {
  TSearchHarness harness(Settings("no-pipe"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(harness.Control->RunSearch(""), TStartResult::Started);
  ASSERT_TRUE(harness.WaitForEnd(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_THAT(harness.Prompts.Errors, SizeIs(1));
  EXPECT_EQ(harness.Prompts.Errors[0], "PIPE does not exist.\nno pipe after 2 s");
  // The cause on the line below the error.
  const auto errors = harness.Log.LinesWith(": ERROR: PIPE does not exist.");
  ASSERT_THAT(errors, SizeIs(1));
  const auto below = std::find(harness.Log.Lines.begin(), harness.Log.Lines.end(), errors[0]) + 1;
  ASSERT_NE(below, harness.Log.Lines.end());
  EXPECT_EQ(*below, "    no pipe after 2 s");
  EXPECT_EQ(harness.Control->CurrentSession()->Outcome().Kind, TOutcomeKind::BadSetup);
  EXPECT_THAT(harness.Log.LinesWith(": SEARCH TERMINATED"), SizeIs(0));
  EXPECT_EQ(harness.State.Text, kStateReady);
  EXPECT_TRUE(harness.Unlocked());
  EXPECT_TRUE(ProcessGone(KernelPid()));
}

// A kernel that cannot be started (a missing file, a file that is no program, a folder, static
// arguments that cannot be split into words): the search ends at its first evaluation with an
// error saying why, instead of searching on costs of 0.
TEST_F(KernelStartFaultTest, AKernelThatCannotBeStartedEndsTheSearchSayingWhy) {
  WriteBytes(FFolder.File("text-kernel"), "not a program\n");
  struct TCase {
    std::string FileName;
    std::string Arguments;
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {FFolder.File("missing-kernel"), "%pn%", "missing-kernel"},
      {FFolder.File("text-kernel"), "%pn%", "text-kernel"},
      {FFolder.Path().string(), "%pn%", FFolder.Path().string()},
      {kFaultKernel, "%pn% 'unterminated", "Unterminated single quote"},
  };
  for (const TCase& c : cases) {
    TSearchSettings settings = Settings("none");
    settings.FileName = c.FileName;
    settings.StaticArguments = c.Arguments;
    TSearchHarness harness(settings);
    ASSERT_EQ(harness.Control->RunSearch(""), TStartResult::Started) << c.FileName;
    ASSERT_TRUE(harness.WaitForEnd(30s)) << c.FileName;
    const auto errors = harness.Log.LinesWith(": ERROR: ");
    ASSERT_THAT(errors, SizeIs(1)) << c.FileName;
    EXPECT_THAT(errors[0], HasSubstr(c.Message));
    EXPECT_THAT(DataLines(settings.ResultFile), SizeIs(0));
    EXPECT_TRUE(harness.Unlocked());
  }
}

}  // namespace
}  // namespace reliability
