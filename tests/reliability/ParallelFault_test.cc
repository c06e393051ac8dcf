// Faults of kernel instances in a pool, and of several starts sharing one: an instance that dies
// or stops answering ends the search with a message naming it and its process, every instance
// is ended, nothing finished is lost and no process is left behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ReliabilityTestSupport.h"

namespace reliability {
namespace {

using ::testing::HasSubstr;
using ::testing::SizeIs;

class ParallelFaultTest : public ::testing::Test {
 protected:
  // Three fault kernels, each writing its process id to a file named after its own pipe.
  TSearchSettings Settings(const std::string& fault, int starts = 1) const {
    TSearchSettings settings = FaultKernelSettings(FFolder, fault);
    settings.StaticArguments = "%pn% " + fault + " --pid-file=" + FFolder.File("pid-%pn%") +
                               " --hang-file=" + FFolder.File("hung");
    settings.Parallel.KernelInstances = 3;
    settings.Parallel.Starts = starts;
    return settings;
  }

  // The kernel processes started so far.
  std::vector<pid_t> Kernels() const {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator(FFolder.Path())) {
      if (entry.path().filename().string().rfind("pid-", 0) == 0) {
        pids.push_back(std::stoi(WaitForFile(entry.path().string())));
      }
    }
    return pids;
  }

  void ExpectAllKernelsGone() const {
    const std::vector<pid_t> kernels = Kernels();
    EXPECT_THAT(kernels, SizeIs(3));
    for (const pid_t pid : kernels) EXPECT_TRUE(ProcessGone(pid)) << "process " << pid;
  }

  TTestFolder FFolder;
};

TEST_F(ParallelFaultTest, AnInstanceThatDiesEndsTheSearchNamingIt) {
  TSearchHarness harness(Settings("exit-after=30"));
  ASSERT_EQ(harness.StartAndWait(30s), TOutcomeKind::KernelError);
  const auto errors = harness.Log.LinesWith(": ERROR: ");
  ASSERT_THAT(errors, SizeIs(1));
  EXPECT_THAT(errors[0], HasSubstr("kernel instance "));
  EXPECT_THAT(errors[0], HasSubstr(" of 3 (the pipe kernel "));
  EXPECT_THAT(errors[0], HasSubstr("(process "));
  EXPECT_THAT(harness.Log.Lines.back(), HasSubstr(": SEARCH TERMINATED"));
  EXPECT_GE(DataLines(FFolder.File("result.txt")).size(), 2u);
  ExpectAllKernelsGone();
}

TEST_F(ParallelFaultTest, ASecondCancelEndsEveryInstanceOfAHungPool) {
  TSearchHarness harness(Settings("hang-after=30"));
  harness.Control->SetKernelGrace(200ms);
  ASSERT_EQ(harness.Control->RunSearch(""), TStartResult::Started);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(FFolder.File("hung")) && std::chrono::steady_clock::now() < deadline) {
    harness.ServeFor(20ms);
  }
  ASSERT_TRUE(fs::exists(FFolder.File("hung")));
  harness.Control->DoCancelSearch();
  harness.Control->DoCancelSearch();
  ASSERT_TRUE(harness.WaitForEnd(30s));
  EXPECT_EQ(harness.Control->CurrentSearch()->Outcome().Kind, TOutcomeKind::KernelError);
  EXPECT_TRUE(harness.Unlocked());
  ExpectAllKernelsGone();
}

TEST_F(ParallelFaultTest, AFaultEndsEveryStartSharingTheInstances) {
  TSearchHarness harness(Settings("exit-after=40", 2));
  ASSERT_EQ(harness.StartAndWait(30s), TOutcomeKind::KernelError);
  EXPECT_THAT(harness.Log.LinesWith(" of 2 (seed "), SizeIs(2));
  EXPECT_THAT(harness.Log.LinesWith("kernel instance "), SizeIs(::testing::Ge(1u)));
  EXPECT_THAT(harness.Log.Lines.back(), HasSubstr(": SEARCH TERMINATED"));
  for (const char* file : {"result-001.txt", "result-002.txt"}) {
    EXPECT_TRUE(fs::exists(FFolder.File(file))) << file;
  }
  ExpectAllKernelsGone();
}

}  // namespace
}  // namespace reliability
