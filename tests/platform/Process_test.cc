/*
 * Starts real programs, mostly /bin/sh scripts, and checks what they leave behind: files in a
 * temporary folder, end states, process relations and piped output. The child runs beside the
 * test, so scripts write their findings or the id of a background helper to a file and the test
 * polls for it. The polling loops have deadlines, which turn a program that misbehaves into a
 * failed expectation instead of an endless loop. Splitting an argument line is tested apart,
 * without starting anything.
 */
#include "platform/Process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/prctl.h>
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
  // In the C++ literals the backslashes are doubled: the case for it's is the text 'it'\''s', a
  // quoted piece, an escaped quote and another quoted piece that join into one word because no
  // blank parts them. Within double quotes \$ loses its backslash, while \n keeps it.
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
  // Gives up silently after 10 s, so the expectations after the call must show whether the process
  // ended.
  static void WaitForEnd(TProcess& process) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (process.IsRunning() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
  }

  // Returns the first line of a file the child writes. A redirection creates the file before
  // anything is in it, so an empty file counts as not ready and is opened again 5 ms later; after
  // 10 s the result is empty text.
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
    // The command name stands in parentheses and may hold blanks or parentheses itself, so the
    // state letter is sought from the last one: in "42 (a) b) Z 1" it is two places further on.
    return line.substr(line.rfind(')') + 2, 1) == "Z";
  }

  TTempFolder FTemp{"kxproc"};
  // Built from FTemp, so it must stay declared after it: members are initialised in the order of
  // declaration.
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
  // Field 5 of the stat line is the process group. Cutting at blanks works here because the
  // command name, sh, has none; a group equal to the process id means the shell leads it.
  TProcess process("/bin/sh",
                   {"-c", "readlink /proc/self/fd/0 > stdin; cut -d' ' -f5 /proc/$$/stat > group"},
                   FFolder.string());
  WaitForEnd(process);
  EXPECT_EQ(WaitForFile("stdin"), "/dev/null");
  EXPECT_EQ(std::stol(WaitForFile("group")), process.Id());
}

TEST_F(ProcessTest, AFileThatCannotRunIsALaunchFailure) {
  // The content is a valid script, but mode 0644 has no execute bit, so the launch must fail on
  // permission and not on a missing file.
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
  // From /usr the path bin/touch exists, from FFolder it does not, so resolving it after the
  // change to the working folder would fail. The current folder belongs to the whole test program
  // and is put back right after the launch.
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

// Helpers a program left behind when it ended go with its forced end: the group is killed
// whether or not its leader still runs.
TEST_F(ProcessTest, ForcedEndKillsTheGroupEvenWhenItsLeaderHasEnded) {
  TProcess process("/bin/sh", {"-c", "sleep 60 & echo $! > child; exit 0"}, FFolder.string());
  const pid_t child = std::stoi(WaitForFile("child"));
  WaitForEnd(process);
  const TProcessState state = process.State();
  EXPECT_TRUE(state.Ended);
  EXPECT_FALSE(state.Failed());
  EXPECT_FALSE(HasEnded(child));
  // The helper would sleep for 60 s, so its end within the 10 s below can only come from this
  // call.
  process.ForceEnd();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!HasEnded(child) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(HasEnded(child));
}

// A helper that has ended but is not reaped yet holds nothing, so the group's end is not waited
// for its reaping. Its reaper here is this test, standing in for a slow or absent init.
TEST_F(ProcessTest, AGroupWhoseHelpersAreOnlyZombiesHasEnded) {
  // Orphaned descendants now pass to this process, so after the shell's death the killed sleep
  // stays a zombie until the waitpid below collects it. The setting holds for the whole test
  // program and is undone at the end.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TProcess process("/bin/sh", {"-c", "sleep 60 & echo $! > child; wait"}, FFolder.string());
  const pid_t child = std::stoi(WaitForFile("child"));
  EXPECT_FALSE(AwaitProcessGroupEnd(process.Id(), 20ms)) << "the helper still runs";
  process.ForceEnd();
  EXPECT_TRUE(AwaitProcessGroupEnd(process.Id(), 10s));
  EXPECT_TRUE(ProcessExists(child)) << "the helper was reaped: the test showed nothing";
  ::waitpid(child, nullptr, 0);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST_F(ProcessTest, TheStateTellsHowTheProgramEnded) {
  struct TCase {
    const char* Script;
    bool Signalled;
    int Code;
    const char* Text;
  };
  // Code has two meanings, told apart by Signalled: the exit status 3 in the first case, the
  // signal number 11 in the second, where the shell kills itself.
  for (const TCase& c : {TCase{"exit 3", false, 3, "exit status 3"},
                         TCase{"kill -SEGV $$", true, 11, "signal 11 (Segmentation fault)"}}) {
    TProcess process("/bin/sh", {"-c", c.Script}, FFolder.string());
    WaitForEnd(process);
    const TProcessState state = process.State();
    EXPECT_TRUE(state.Ended) << c.Script;
    EXPECT_TRUE(state.Failed()) << c.Script;
    EXPECT_EQ(state.Signalled, c.Signalled) << c.Script;
    EXPECT_EQ(state.Code, c.Code) << c.Script;
    EXPECT_EQ(ProcessEndText(state), c.Text);
    process.ForceEnd();  // the end stays known after the reaping
    EXPECT_EQ(ProcessEndText(process.State()), c.Text);
  }
  TProcess running("/bin/sleep", {"60"}, FFolder.string());
  EXPECT_EQ(ProcessEndText(running.State()), "running");
}

// Kernels are bound to this program's life by the death signal, which fires when the thread that
// forked them ends: a program started from a short-lived thread must outlive that thread.
TEST_F(ProcessTest, AProgramStartedFromAThreadThatEndsKeepsRunning) {
  std::unique_ptr<TProcess> process;
  std::thread starter(
      [&] { process = std::make_unique<TProcess>("/bin/sleep", Words{"60"}, FFolder.string()); });
  starter.join();
  // Leaves time for a death signal to arrive; checked at once, a program about to be killed could
  // still count as running.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(process->IsRunning());
}

TEST_F(ProcessTest, AProgramInheritsTheLifelineOfThisProgram) {
  TProcess process("/bin/sh",
                   {"-c",
                    "echo \"$KALIBRIX_LIFELINE_FD\" > fd; test -p /dev/fd/$KALIBRIX_LIFELINE_FD "
                    "&& echo pipe > kind"},
                   FFolder.string());
  WaitForEnd(process);
  EXPECT_FALSE(WaitForFile("fd").empty());
  EXPECT_EQ(WaitForFile("kind"), "pipe");
}

TEST_F(ProcessTest, RelationsBetweenProcessesAreReadFromTheSystem) {
  TProcess process("/bin/sh", {"-c", "sleep 60 & echo $! > child; wait"}, FFolder.string());
  const pid_t child = std::stoi(WaitForFile("child"));
  EXPECT_EQ(ParentProcessOf(child), process.Id());
  EXPECT_EQ(ProcessGroupOf(child), process.Id());
  EXPECT_TRUE(IsProcessOrDescendant(child, process.Id()));
  EXPECT_TRUE(IsProcessOrDescendant(process.Id(), process.Id()));
  EXPECT_TRUE(IsProcessOrDescendant(child, ::getpid()));
  EXPECT_FALSE(IsProcessOrDescendant(::getpid(), process.Id()));
  // The shell writes the id before the child has become sleep for sure.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ProcessCommandName(child) != "sleep" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(ProcessCommandName(child), "sleep");
  process.ForceEnd();
  EXPECT_EQ(ProcessCommandName(process.Id()), "");
  EXPECT_EQ(ParentProcessOf(process.Id()), -1);
}

TEST_F(ProcessTest, TheOutputOfAProgramIsReadLineByLineWithADeadline) {
  TOutputPipe output;
  TProcessOptions options;
  options.WorkingDirectory = FFolder.string();
  options.StandardOutput = output.WriteEnd();
  TProcess process("/bin/sh", {"-c", "echo one; printf 'two\\nthree'; sleep 60"}, options);
  // A pipe reports its end only when no write end is open any more, so this program's copy must go
  // once the child has its own; otherwise the last read would not give End.
  output.CloseWriteEnd();
  std::string line;
  EXPECT_EQ(output.ReadLine(line, TDeadline::After(10s), nullptr), TOutputPipe::TRead::Line);
  EXPECT_EQ(line, "one");
  EXPECT_EQ(output.ReadLine(line, TDeadline::After(10s), nullptr), TOutputPipe::TRead::Line);
  EXPECT_EQ(line, "two");
  // The text three has no line end and its writer is still alive, so it is held back as
  // unfinished. Once the forced end closes the pipe, it is delivered as a line, and only the read
  // after that gives End.
  EXPECT_EQ(output.ReadLine(line, TDeadline::After(50ms), nullptr), TOutputPipe::TRead::TimedOut);
  process.ForceEnd();
  EXPECT_EQ(output.ReadLine(line, TDeadline::After(10s), nullptr), TOutputPipe::TRead::Line);
  EXPECT_EQ(line, "three");
  EXPECT_EQ(output.ReadLine(line, TDeadline::After(10s), nullptr), TOutputPipe::TRead::End);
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
