#include "platform/Process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/Errors.h"
#include "support/TempFolder.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Words = std::vector<std::string>;

TEST(SplitArgumentsTest, SplitsByPosixQuotingWithoutExpansion) {
  struct TCase {
    const char* Text;
    Words Expected;
  };
  const std::vector<TCase> cases = {
      {"", {}},
      {"  \t ", {}},
      {"Kalibrix rosenbrock", {"Kalibrix", "rosenbrock"}},
      {"  a   b\tc\n", {"a", "b", "c"}},
      {"'a b' \"c d\"", {"a b", "c d"}},
      {"a;b $(rm -rf x) `id` $HOME ~ * |x &",
       {"a;b", "$(rm", "-rf", "x)", "`id`", "$HOME", "~", "*", "|x", "&"}},
      {"'$(touch x)' \"$(touch y)\"", {"$(touch x)", "$(touch y)"}},
      {"'it'\\''s'", {"it's"}},
      {"\"say \\\"hi\\\" \\\\ \\$x \\n\"", {"say \"hi\" \\ $x \\n"}},
      {"'back\\slash'", {"back\\slash"}},
      {"a\\ b c\\'d", {"a b", "c'd"}},
      {"'' \"\" x", {"", "", "x"}},
      {"pre'mid dle'post", {"premid dlepost"}},
      {"line\\\ncontinued", {"linecontinued"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(SplitArguments(c.Text), c.Expected) << c.Text;
  for (const char* bad : {"'open", "\"open", "end\\", "\"a\\\""}) {
    EXPECT_THROW(SplitArguments(bad), EConvertError) << bad;
  }
}

class ProcessTest : public ::testing::Test {
 protected:
  static void WaitForEnd(TProcess& process) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (process.IsRunning() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
  }

  std::string WaitForFile(const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(FFolder / name);
      if (std::getline(in, text)) return text;
      std::this_thread::sleep_for(5ms);
    }
    return text;
  }

  // Ended: gone, or a zombie waiting for a parent that is not us.
  static bool HasEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    return line.substr(line.rfind(')') + 2, 1) == "Z";
  }

  TTempFolder FTemp{"kxproc"};
  const fs::path FFolder = FTemp.Path();
};

TEST_F(ProcessTest, PassesArgumentsLiterallyInTheGivenFolder) {
  TProcess process("/usr/bin/touch", {"a b", "c;d", "$(x)", "*"}, FFolder.string());
  WaitForEnd(process);
  for (const char* name : {"a b", "c;d", "$(x)", "*"})
    EXPECT_TRUE(fs::exists(FFolder / name)) << name;
  EXPECT_EQ(std::distance(fs::directory_iterator(FFolder), fs::directory_iterator()), 4);
}

TEST_F(ProcessTest, ReadsFromDevNullInAGroupOfItsOwn) {
  TProcess process("/bin/sh",
                   {"-c", "readlink /proc/self/fd/0 > stdin; cut -d' ' -f5 /proc/$$/stat > group"},
                   FFolder.string());
  WaitForEnd(process);
  EXPECT_EQ(WaitForFile("stdin"), "/dev/null");
  EXPECT_EQ(std::stol(WaitForFile("group")), process.Id());
}

TEST_F(ProcessTest, AFileThatCannotRunIsALaunchFailure) {
  const std::string notExecutable = (FFolder / "kernel").string();
  std::ofstream(notExecutable) << "#!/bin/sh\n";
  ::chmod(notExecutable.c_str(), 0644);
  for (const std::string& file : {notExecutable, (FFolder / "missing").string()}) {
    try {
      TProcess process(file, {}, FFolder.string());
      ADD_FAILURE() << file << " was started";
    } catch (const EInOutError& error) {
      EXPECT_THAT(error.what(), ::testing::HasSubstr(file));
    }
  }
  EXPECT_THROW(TProcess("/bin/true", {}, (FFolder / "no-folder").string()), EInOutError);
}

TEST_F(ProcessTest, ARelativeProgramPathIsTakenFromTheCallersFolder) {
  const fs::path previous = fs::current_path();
  fs::current_path("/usr");
  TProcess process("bin/touch", {"made"}, FFolder.string());
  fs::current_path(previous);
  WaitForEnd(process);
  EXPECT_TRUE(fs::exists(FFolder / "made"));
}

TEST_F(ProcessTest, ForcedEndKillsTheWholeGroupAndReaps) {
  pid_t shell = -1;
  pid_t child = -1;
  {
    TProcess process("/bin/sh", {"-c", "sleep 60 & echo $! > child; wait"}, FFolder.string());
    shell = process.Id();
    child = std::stoi(WaitForFile("child"));
    EXPECT_TRUE(process.IsRunning());
    process.ForceEnd();
    EXPECT_FALSE(process.IsRunning());
    // No zombie of ours is left behind.
    EXPECT_EQ(::waitpid(shell, nullptr, WNOHANG), -1);
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!HasEnded(child) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(HasEnded(child));
}

TEST_F(ProcessTest, AProgramThatEndedItselfIsReapedOnDestruction) {
  pid_t pid = -1;
  {
    TProcess process("/bin/true", {}, FFolder.string());
    pid = process.Id();
    WaitForEnd(process);
    EXPECT_FALSE(process.IsRunning());
  }
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
