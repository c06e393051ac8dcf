// The life of a kernel around a search, through kalibrix-run as a real process: a cancel while
// the kernel starts, socket files left behind by runs that were killed, and a library kernel that
// ends the whole process inside "calc".

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "ReliabilityTestSupport.h"
#include "solver/SearchSession.h"
#include "support/FileSizeLimit.h"

namespace reliability {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

// A process id that certainly belonged to a process that has ended.
pid_t EndedProcessId() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// A socket file nobody listens on, as a kernel killed by SIGKILL leaves it.
void LeaveSocketFile(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  ::close(fd);
}

class KernelLifeTest : public ::testing::Test {
 protected:
  // A hung kernel ignores SIGTERM: a test that fails half way must not leave it behind.
  ~KernelLifeTest() override {
    const std::string pid = ReadBytes(FFolder.File("pid"));
    if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
  }

  // The pipe folder of the test's runs.
  std::string PipeFolder() const { return FFolder.File("kalibrix"); }
  std::string PipeFile(const std::string& name) const { return PipeFolder() + "/" + name; }

  // A short search of the example pipe kernel, which serves the name it is given.
  std::string GoodConfiguration() const {
    TSearchSettings settings = FaultKernelSettings(FFolder, "none");
    settings.MaxEpochs = 5;
    return WriteConfiguration(FFolder, settings);
  }

  int Run(const std::string& config, std::vector<std::string> options = {"--overwrite"}) {
    TRunnerProcess runner(config, FFolder.File("output.txt"), std::move(options));
    return runner.WaitForExit(60s).value_or(-1);
  }

  std::string Output() const { return ReadBytes(FFolder.File("output.txt")); }

  // The socket files of searches in the pipe folder.
  int SearchSockets() const {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(PipeFolder())) {
      count += entry.path().filename().string().rfind("Kalibrix-", 0) == 0;
    }
    return count;
  }

  TTestFolder FFolder;
};

// SIGTERM while the kernel has not answered its first request: the start-up ends at once, the
// kernel is ended, the log says so and the runner reports the interrupt.
TEST_F(KernelLifeTest, ACancelDuringTheKernelsStartUpEndsItAtOnce) {
  TSearchSettings settings = FaultKernelSettings(FFolder, "none");
  settings.FileName = kScriptedKernel;
  settings.StaticArguments = "%pn% " + FFolder.File("kernel.log") + " --hang=hostname";
  TRunnerProcess runner(WriteConfiguration(FFolder, settings), FFolder.File("output.txt"));
  // Asked for its host name, which it never gives.
  ASSERT_TRUE(Eventually([&] {
    return ReadBytes(FFolder.File("kernel.log")).find("\nhostname\n") != std::string::npos;
  }));
  const pid_t kernel = std::stoi(ReadBytes(FFolder.File("kernel.log")).substr(4));

  const auto cancelled = Clock::now();
  runner.Signal(SIGTERM);
  EXPECT_EQ(runner.WaitForExit(30s), 130);
  // The kernel's own start-up deadlines are many seconds; none of them was waited for.
  EXPECT_LT(Clock::now() - cancelled, 5s);
  EXPECT_THAT(Output(), HasSubstr("SEARCH CANCELLED: cancelled while the kernel was starting"));
  EXPECT_THAT(Output(), Not(HasSubstr("ERROR")));
  EXPECT_TRUE(Eventually([&] { return ProcessGone(kernel); }, 5s));
  EXPECT_EQ(SearchSockets(), 0);
}

// At its start a run removes the sockets of searches whose program has gone, and nothing else;
// at its end, its own.
TEST_F(KernelLifeTest, SocketFilesOfEndedRunsAreRemovedAndNothingElse) {
  const std::string config = GoodConfiguration();
  ASSERT_EQ(Run(config), 0) << Output();  // makes the pipe folder
  const std::string dead = std::to_string(EndedProcessId());
  const std::string alive = std::to_string(::getpid());
  LeaveSocketFile(PipeFile("Kalibrix-" + dead + "-1"));
  LeaveSocketFile(PipeFile("Kalibrix-" + dead + "-12"));
  LeaveSocketFile(PipeFile("Kalibrix-" + alive + "-1"));  // a search that still runs
  LeaveSocketFile(PipeFile("Kalibrix"));                  // another form of name
  LeaveSocketFile(PipeFile("KalibrixCheck-" + dead));
  LeaveSocketFile(FFolder.File("elsewhere"));
  fs::create_symlink(FFolder.File("elsewhere"), PipeFile("Kalibrix-" + dead + "-2"));
  WriteBytes(PipeFile("Kalibrix-" + dead + "-3"), "not a socket");

  ASSERT_EQ(Run(config), 0) << Output();

  EXPECT_FALSE(fs::exists(fs::symlink_status(PipeFile("Kalibrix-" + dead + "-1"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(PipeFile("Kalibrix-" + dead + "-12"))));
  for (const std::string& kept :
       {"Kalibrix-" + alive + "-1", std::string("Kalibrix"), "KalibrixCheck-" + dead,
        "Kalibrix-" + dead + "-2", "Kalibrix-" + dead + "-3"}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(PipeFile(kept)))) << kept;
  }
  EXPECT_TRUE(fs::exists(FFolder.File("elsewhere")));
}

// A run that is killed leaves its kernel's socket behind (the kernel, ended by the loss of its
// program, cannot remove it when it ends by SIGKILL); the next run removes it. A kernel that
// ignores SIGTERM and is ended by the search leaves nothing.
TEST_F(KernelLifeTest, TheSocketOfAKilledRunIsRemovedByTheNextRun) {
  TSearchSettings settings = FaultKernelSettings(FFolder, "hang-after=3");
  {
    TRunnerProcess runner(WriteConfiguration(FFolder, settings), FFolder.File("output.txt"));
    ASSERT_TRUE(Eventually([&] { return fs::exists(FFolder.File("hung")); }, 30s));
    runner.Signal(SIGKILL);
    runner.WaitForExit(10s);
  }
  const pid_t kernel = std::stoi(ReadBytes(FFolder.File("pid")));
  ::kill(kernel, SIGKILL);  // hung, it ignores the SIGTERM its program's end sent
  ASSERT_TRUE(Eventually([&] { return ProcessGone(kernel); }));
  ASSERT_EQ(SearchSockets(), 1);

  ASSERT_EQ(Run(GoodConfiguration()), 0) << Output();
  EXPECT_EQ(SearchSockets(), 0);

  // Ended by the search itself (a second Ctrl-C ends the hung kernel): nothing left either.
  fs::remove(FFolder.File("hung"));
  settings.MaxEpochs = 1000;
  TRunnerProcess runner(WriteConfiguration(FFolder, settings), FFolder.File("output.txt"),
                        {"--overwrite", "--grace", "0.2"});
  ASSERT_TRUE(Eventually([&] { return fs::exists(FFolder.File("hung")); }, 30s));
  runner.Signal(SIGINT);
  ASSERT_TRUE(Eventually([&] { return Output().find("cancel requested") != std::string::npos; }));
  runner.Signal(SIGINT);
  EXPECT_EQ(runner.WaitForExit(30s), 130);
  EXPECT_EQ(SearchSockets(), 0);
}

// A disk that stays full (here: a file-size limit, which needs no privileges, stands in for a
// small file system): the runner retries for --disk-wait, writes whatever lines fit once some
// room comes, keeps the rest in a file of $TMPDIR it names, and fails.
TEST_F(KernelLifeTest, ResultLinesADiskRefusesAreRetriedForTheDiskWaitThenKeptElsewhere) {
  TSearchSettings settings = FaultKernelSettings(FFolder, "none");
  settings.MaxEpochs = 200;
  const std::string config = WriteConfiguration(FFolder, settings);
  ASSERT_EQ(Run(config, {"--overwrite", "--seed", "7"}), 0) << Output();
  const auto expected = DataLines(settings.ResultFile);
  ASSERT_GT(ReadBytes(settings.ResultFile).size(), 10000u);
  fs::remove(settings.ResultFile);  // nothing to keep as .previous

  // Quiet: the limit holds for the runner's output file too.
  ::setenv("TMPDIR", FFolder.Path().c_str(), 1);
  fs::remove(FFolder.File("output.txt"));
  std::optional<TRunnerProcess> runner;
  {
    const TFileSizeLimit disk(4000);  // the runner inherits it
    runner.emplace(
        config, FFolder.File("output.txt"),
        std::vector<std::string>{"--overwrite", "--seed", "7", "--disk-wait", "3", "--quiet"});
  }
  ::unsetenv("TMPDIR");
  ASSERT_TRUE(
      Eventually([&] { return Output().find("cannot be written yet") != std::string::npos; }, 30s))
      << Output();
  EXPECT_THAT(Output(), HasSubstr("retrying every second for up to 3 s (--disk-wait), Ctrl-C "
                                  "gives up"));
  // Some room comes: the lines that fit are written, the rest waits.
  const pid_t pid = runner->Id();
  rlimit more{9000, RLIM_INFINITY};
  ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, &more, nullptr), 0);
  EXPECT_EQ(runner->WaitForExit(30s), 1);

  const std::string written = ReadBytes(settings.ResultFile);
  EXPECT_GT(written.size(), 4000u);
  EXPECT_EQ(written.back(), '\n');
  const std::string marker = "they are kept in ";
  const std::size_t at = Output().find(marker);
  ASSERT_NE(at, std::string::npos) << Output();
  const std::string kept =
      Output().substr(at + marker.size(), Output().find('\n', at) - at - marker.size());
  auto lines = DataLines(settings.ResultFile);
  const auto rest = DataLines(kept);
  EXPECT_FALSE(rest.empty());
  lines.insert(lines.end(), rest.begin(), rest.end());
  EXPECT_EQ(lines, expected);
}

// exit(0) inside a library kernel's calc, which runs in the runner's own process: the run is not
// reported as a success, the results so far reach the file, and standard error says what
// happened.
TEST_F(KernelLifeTest, ALibraryThatEndsTheProcessInCalcFailsTheRunWithItsResultsWritten) {
  TSearchSettings settings = FaultKernelSettings(FFolder, "none");
  settings.FileName = EXIT_LIBRARY;
  settings.StaticArguments.clear();
  settings.Interface = ikLibrary;
  EXPECT_EQ(Run(WriteConfiguration(FFolder, settings)), 1) << Output();
  EXPECT_THAT(Output(), HasSubstr("the kernel library ended the process during \"calc\" with "
                                  "exit status 0"));
  // 30 calls made the first epochs; each of their lines is in the file, whole.
  const auto lines = DataLines(settings.ResultFile);
  EXPECT_GE(lines.size(), 5u);
  for (const std::string& line : lines) EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2);
  EXPECT_THAT(Output(), HasSubstr("STARTING SEARCH"));  // the log up to the end is there
}

}  // namespace
}  // namespace reliability
