#include "kernel/KernelLauncher.h"

#include <signal.h>

#include <chrono>
#include <thread>

#include "KernelTestSupport.h"
#include "platform/Errors.h"

namespace {

using namespace std::chrono_literals;

TEST(ReplacePipeNamePlaceholderTest, ReplacesEveryExactOccurrence) {
  struct TCase {
    const char* Arguments;
    const char* Expected;
  };
  for (const TCase& c :
       {TCase{"%pn%", "Kalibrix"}, TCase{"-p %pn% -q %pn%", "-p Kalibrix -q Kalibrix"},
        TCase{"%PN% %Pn% %pn", "%PN% %Pn% %pn"}, TCase{"%pn%%pn%", "KalibrixKalibrix"},
        TCase{"", ""}}) {
    EXPECT_EQ(ReplacePipeNamePlaceholder(c.Arguments, "Kalibrix"), c.Expected) << c.Arguments;
  }
}

class KernelLauncherTest : public TPipeFolderTest {};

TEST_F(KernelLauncherTest, AFileThatCannotBeStartedIsALaunchFailureNamingIt) {
  const std::string missing = (Folder() / "no-such-kernel").string();
  try {
    LaunchPipeKernel(missing, "%pn%", kCheckPipeName);
    FAIL() << "a missing kernel was started";
  } catch (const EInOutError& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr(missing));
  }
  EXPECT_THROW(LaunchPipeKernel(SCRIPTED_KERNEL, "%pn% 'unbalanced", kCheckPipeName),
               EConvertError);
}

TEST_F(KernelLauncherTest, TheWaitEndsWhenTheKernelHasEndedWithoutAPipe) {
  auto process = LaunchPipeKernel(SCRIPTED_KERNEL, "%pn% " + LogFile() + " --exit", kCheckPipeName);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WaitForPipeKernel(*process, kCheckPipeName, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(KernelLauncherTest, TheWaitEndsWhenThePipeExists) {
  auto process = LaunchPipeKernel(SCRIPTED_KERNEL, "%pn% " + LogFile(), kCheckPipeName);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitForPipeKernel(*process, kCheckPipeName, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(std::filesystem::exists(PipeFolder() / kCheckPipeName));
  EXPECT_TRUE(process->IsRunning());
}

TEST_F(KernelLauncherTest, AnSdkKernelRemovesItsSocketWhenTerminated) {
  auto process = LaunchPipeKernel(SCRIPTED_KERNEL, "%pn% " + LogFile(), kCheckPipeName);
  ASSERT_TRUE(WaitForPipeKernel(*process, kCheckPipeName, 10s));
  ::kill(process->Id(), SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (process->IsRunning() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(process->IsRunning());
  EXPECT_FALSE(std::filesystem::exists(PipeFolder() / kCheckPipeName));
}

}  // namespace
