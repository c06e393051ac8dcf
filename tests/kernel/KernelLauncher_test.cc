/*
 * Checks the step from a program name and an argument line to a running kernel whose pipe can be
 * reached. Tests that launch a kernel go through LaunchPipeKernel and, where the start matters,
 * WaitForPipeKernel, which watches both the process and its socket in the pipe folder of the
 * fixture. The outcomes are told apart partly by elapsed time, so several waits are bracketed by
 * steady clock readings.
 */
#include "kernel/KernelLauncher.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "KernelTestSupport.h"
#include "platform/Errors.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kPipe = "KalibrixTest";

TEST(ReplacePipeNamePlaceholderTest, ReplacesEveryExactOccurrence) {
  struct TCase {
    const char* Arguments;
    const char* Expected;
  };
  for (const TCase& c :
       {TCase{"%pn%", "Kalibrix"}, TCase{"-p %pn% -q %pn%", "-p Kalibrix -q Kalibrix"},
        TCase{"%PN% %Pn% %pn", "%PN% %Pn% %pn"}, TCase{"%pn%%pn%", "KalibrixKalibrix"},
        TCase{"", ""}}) {
    // The match is case sensitive and needs both percent signs, so "%PN%" and "%pn" stay as they
    // are, while two adjacent placeholders are both replaced.
    EXPECT_EQ(ReplacePipeNamePlaceholder(c.Arguments, "Kalibrix"), c.Expected) << c.Arguments;
  }
}

TEST(PipeNameTest, EverySearchKernelGetsANameOfItsOwnAndTheCheckOneOfThisProcess) {
  const std::string pid = std::to_string(::getpid());
  std::set<std::string> names;
  for (int i = 0; i < 5; ++i) {
    const std::string name = NextSearchPipeName();
    EXPECT_EQ(name.rfind("Kalibrix-" + pid + "-", 0), 0u) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 5u);
  EXPECT_EQ(CheckPipeName(), "KalibrixCheck-" + pid);
}

class KernelLauncherTest : public TPipeFolderTest {};

TEST_F(KernelLauncherTest, AFileThatCannotBeStartedIsALaunchFailureNamingIt) {
  const std::string missing = (Folder() / "no-such-kernel").string();
  try {
    LaunchPipeKernel(missing, "%pn%", kPipe);
    FAIL() << "a missing kernel was started";
  } catch (const EInOutError& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr(missing));
  }
  // The program exists here, so it is the argument line that fails, with a different exception
  // type than a missing file.
  EXPECT_THROW(LaunchPipeKernel(SCRIPTED_KERNEL, "%pn% 'unbalanced", kPipe), EConvertError);
}

// Only a failure status says the pipe will never come; a launcher script that exits with 0 may
// have left its server behind to create it, so the wait goes on to its deadline.
TEST_F(KernelLauncherTest, TheWaitEndsEarlyOnlyWhenTheKernelFailed) {
  auto failed = LaunchPipeKernel(SCRIPTED_KERNEL, "%pn% " + LogFile() + " --exit-status=1", kPipe);
  auto start = Clock::now();
  EXPECT_EQ(WaitForPipeKernel(*failed, kPipe, TDeadline::After(10s), nullptr),
            TPipeKernelStart::Failed);
  EXPECT_LT(Clock::now() - start, 5s);

  auto ended = LaunchPipeKernel(SCRIPTED_KERNEL, "%pn% " + LogFile() + " --exit", kPipe);
  start = Clock::now();
  EXPECT_EQ(WaitForPipeKernel(*ended, kPipe, TDeadline::After(300ms), nullptr),
            TPipeKernelStart::TimedOut);
  // The clock is read before the deadline is made, so a wait that runs to its deadline cannot
  // measure less than 300 ms.
  EXPECT_GE(Clock::now() - start, 300ms);
}

TEST_F(KernelLauncherTest, TheWaitEndsWhenThePipeExistsOrOnACancel) {
  auto process = LaunchPipeKernel(SCRIPTED_KERNEL, "%pn% " + LogFile(), kPipe);
  const auto start = Clock::now();
  EXPECT_TRUE(WaitForPipeKernel(*process, kPipe, 10s));
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_TRUE(std::filesystem::exists(PipeFolder() / kPipe));
  EXPECT_TRUE(process->IsRunning());

  // The first kernel still holds the socket of kPipe; a wait on that name would succeed at once,
  // hence a second name.
  auto silent = LaunchPipeKernel(SCRIPTED_KERNEL, "%pn% " + LogFile() + " --no-pipe", "Silent");
  TCancelSignal cancel;
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(100ms);
    cancel.Cancel();
  });
  const auto waited = Clock::now();
  EXPECT_EQ(WaitForPipeKernel(*silent, "Silent", TDeadline::After(20s), &cancel),
            TPipeKernelStart::Cancelled);
  EXPECT_LT(Clock::now() - waited, 5s);
  canceller.join();
}

TEST_F(KernelLauncherTest, AnSdkKernelRemovesItsSocketWhenTerminated) {
  auto process = LaunchPipeKernel(SCRIPTED_KERNEL, "%pn% " + LogFile(), kPipe);
  // The socket has to exist before the signal is sent, or its absence at the end would prove
  // nothing.
  ASSERT_TRUE(WaitForPipeKernel(*process, kPipe, 10s));
  ::kill(process->Id(), SIGTERM);
  const auto deadline = Clock::now() + 10s;
  // The polling is bounded so that a kernel that ignores SIGTERM fails the test instead of hanging
  // it.
  while (process->IsRunning() && Clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(process->IsRunning());
  EXPECT_FALSE(std::filesystem::exists(PipeFolder() / kPipe));
}

}  // namespace
