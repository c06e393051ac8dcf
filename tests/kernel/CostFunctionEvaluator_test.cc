/*
 * Drives TCostFunctionEvaluator through the ways it reaches a cost kernel: a function in the same
 * process, a shared library and a separate program that answers over a local socket. The pipe
 * tests mostly create an evaluator, exchange commands and let it go, which sends "shutdown" and
 * ends the kernel. What the kernel received is then read from the log file it was given on its
 * command line, so tests that expect the full list of commands destroy the evaluator first. The
 * failure tests hold the error text and the end of the child process to account as well as the
 * costs.
 */
#include "kernel/CostFunctionEvaluator.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "KernelTestSupport.h"
#include "platform/Errors.h"
#include "platform/LocalPipe.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string HostName() {
  // Zeroed and filled to one byte less than its size, so the text is terminated even when a long
  // name is cut off.
  char buffer[256] = {};
  ::gethostname(buffer, sizeof buffer - 1);
  return buffer;
}

// True when no process (not even a zombie) with this id is left.
bool ProcessIsGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The process id the scripted kernel wrote to its log, or -1 when there is no such line. Tests
// that go on to probe the process insist on a positive id where they check it, because kill()
// takes -1 as every process the caller may signal, not as one that is missing.
pid_t PidOf(const std::string& logFile) {
  for (const std::string& line : TPipeFolderTest::ReadLines(logFile)) {
    if (line.rfind("pid ", 0) == 0) return static_cast<pid_t>(std::stol(line.substr(4)));
  }
  return -1;
}

TEST(KernelInterfaceTextTest, ConvertsTheConfigurationSpellingsBothWays) {
  EXPECT_EQ(KernelInterfaceToText(ikLibrary), "DLL");
  EXPECT_EQ(KernelInterfaceToText(ikNamedPipe), "NamedPipe");
  EXPECT_EQ(KernelInterfaceToText(ikUndefined), "undefined");
  // An in-process function has no spelling in the configuration, so it reads as "undefined", just
  // like a value outside the enumeration.
  EXPECT_EQ(KernelInterfaceToText(ikInProcess), "undefined");
  EXPECT_EQ(KernelInterfaceToText(static_cast<TKernelInterface>(7)), "undefined");
  EXPECT_EQ(TextToKernelInterface("DLL"), ikLibrary);
  EXPECT_EQ(TextToKernelInterface("NamedPipe"), ikNamedPipe);
  // Only the exact spelling counts: another case, an inner space or a trailing space gives
  // ikUndefined and no error.
  for (const char* other : {"undefined", "dll", "namedpipe", "Named PIPE", "", "DLL "}) {
    EXPECT_EQ(TextToKernelInterface(other), ikUndefined) << other;
  }
}

TEST(InProcessEvaluatorTest, CallsTheFunctionWithEveryPointAndAppliesTheSign) {
  std::vector<TDataVector> seen;
  TCostFunctionEvaluator evaluator([&seen](const TDataVector& point) {
    seen.push_back(point);
    return 3.5L;
  });
  EXPECT_EQ(evaluator.Interface(), ikInProcess);
  EXPECT_EQ(evaluator.Evaluate({1.0L, 2.0L}, 1.0), 3.5L);
  // The empty point does reach an in-process function, as the second entry in `seen` shows;
  // library and pipe kernels are not asked for a cost in that case. The factor multiplies the
  // result: 3.5 × -1 = -3.5.
  EXPECT_EQ(evaluator.Evaluate({}, -1.0), -3.5L);
  EXPECT_EQ(seen, (std::vector<TDataVector>{{1.0L, 2.0L}, {}}));
  EXPECT_TRUE(evaluator.Initialized());
  EXPECT_TRUE(evaluator.IsResponding());
  EXPECT_EQ(evaluator.GetHostName(), "?");
  EXPECT_EQ(evaluator.GetAppVersion(), "?");
}

TEST(UndefinedEvaluatorTest, HasNoKernelToAsk) {
  auto evaluator = TCostFunctionEvaluator::Create("whatever", "", ikUndefined);
  // Without any interface a cost of 0 is returned quietly, whereas a pipe kernel that failed to
  // start throws for the same point.
  EXPECT_EQ(evaluator->Evaluate({1.0L}, 1.0), 0.0L);
  EXPECT_FALSE(evaluator->Init());
  EXPECT_FALSE(evaluator->IsResponding());
  EXPECT_EQ(evaluator->GetHostName(), "?");
  EXPECT_EQ(evaluator->GetAppVersion(), "?");
}

// ---- Library kernels -------------------------------------------------------------------------

TEST(LibraryEvaluatorTest, EvaluatesTheExampleKernelWithTheSignFactor) {
  TCostFunctionEvaluator evaluator(SPHERE_LIBRARY, "", ikLibrary);
  // The sphere function sums the squares: 1 + 4 = 5, and -5 with the factor -1.
  EXPECT_EQ(evaluator.Evaluate({1.0L, 2.0L}, 1.0), 5.0L);
  EXPECT_TRUE(evaluator.Initialized());
  EXPECT_EQ(evaluator.Evaluate({1.0L, 2.0L}, -1.0), -5.0L);
  EXPECT_EQ(evaluator.Evaluate({}, 1.0), 0.0L);
  EXPECT_EQ(evaluator.GetHostName(), HostName());
  EXPECT_THAT(evaluator.GetAppVersion(), HasSubstr("sphere"));
  EXPECT_TRUE(evaluator.IsResponding());

  TCostFunctionEvaluator rosenbrock(ROSENBROCK_LIBRARY, "", ikLibrary);
  // Rosenbrock has its minimum of 0 where all coordinates are 1; at (0, 0) only the term (1 - x)²
  // is left, which gives 1.
  EXPECT_EQ(rosenbrock.Evaluate({1.0L, 1.0L, 1.0L}, 1.0), 0.0L);
  EXPECT_EQ(rosenbrock.Evaluate({0.0L, 0.0L}, 1.0), 1.0L);
}

TEST(LibraryEvaluatorTest, AMissingLibraryIsReportedWithItsName) {
  try {
    TCostFunctionEvaluator evaluator("/nonexistent/kernel.so", "", ikLibrary);
    // FAIL records the failure and returns from the test without throwing, so the handler below
    // cannot swallow it.
    FAIL() << "a missing library was accepted";
  } catch (const EKalibrixError& error) {
    EXPECT_STREQ(error.what(), "Library /nonexistent/kernel.so not found. Please check path name!");
  }
}

TEST(LibraryEvaluatorTest, FallsBackToKxGetHostNameAndTakesAFullBufferWhole) {
  // The C library's own gethostname must not stand in for the kernel's missing export.
  TCostFunctionEvaluator evaluator(KX_ONLY_LIBRARY, "", ikLibrary);
  // The name takes up all 256 characters, so a reader that gives the last one up for a terminator
  // would return 255.
  EXPECT_EQ(evaluator.GetHostName(), std::string(256, 'h'));
  EXPECT_FALSE(evaluator.Init());
  EXPECT_FALSE(evaluator.IsResponding());
  // "init" is missing: initialisation fails before every evaluation, which still happens.
  EXPECT_EQ(evaluator.Evaluate({1.0L}, -1.0), -3.5L);
  EXPECT_FALSE(evaluator.Initialized());
  try {
    evaluator.GetAppVersion();
    FAIL() << "a missing export was called";
  } catch (const EKalibrixError& error) {
    // The message has to name both the missing export and the library, so that a user can tell
    // which kernel is incomplete.
    EXPECT_THAT(error.what(), HasSubstr("getappversion"));
    EXPECT_THAT(error.what(), HasSubstr(KX_ONLY_LIBRARY));
  }
}

TEST(LibraryEvaluatorTest, PrefersGetHostNameAndReportsAMissingCalc) {
  TCostFunctionEvaluator evaluator(BOTH_NAMES_LIBRARY, "", ikLibrary);
  EXPECT_EQ(evaluator.GetHostName(), "via gethostname");
  EXPECT_EQ(evaluator.GetAppVersion(), "fixture 1");
  EXPECT_TRUE(evaluator.IsResponding());
  // An empty point costs 0 without "calc" being called, so the missing export comes to light only
  // with the first point that has a coordinate.
  EXPECT_EQ(evaluator.Evaluate({}, 1.0), 0.0L);
  try {
    evaluator.Evaluate({1.0L}, 1.0);
    FAIL() << "a missing calc was called";
  } catch (const EKalibrixError& error) {
    EXPECT_THAT(error.what(), HasSubstr("\"calc\""));
  }
}

// ---- Pipe kernels ----------------------------------------------------------------------------

class PipeEvaluatorTest : public TPipeFolderTest {
 protected:
  // Starts the scripted kernel with the pipe name in place of %pn%, then the log path, then the
  // options that select its misbehaviour. The order is fixed: the kernel takes the first two by
  // position.
  std::unique_ptr<TCostFunctionEvaluator> StartScripted(const std::string& options) {
    return TCostFunctionEvaluator::Create(SCRIPTED_KERNEL, "%pn% " + LogFile() + " " + options,
                                          ikNamedPipe);
  }
};

TEST_F(PipeEvaluatorTest, AKernelSeesTheCommandsOfASearchInOrder) {
  {
    auto evaluator = StartScripted("");
    EXPECT_EQ(evaluator->GetHostName(), "scripted host");
    EXPECT_EQ(evaluator->GetAppVersion(), "scripted kernel 1");
    // The scripted kernel's costs are the sums of the coordinates: 1.5 - 2 + 0.25 = -0.25. In the
    // next call 1e-5 vanishes beside 1e20, where neighbouring extended values are 8 apart, so
    // exactly 1e20 comes back and the sign is turned.
    EXPECT_EQ(evaluator->Evaluate({1.5L, -2.0L, 0.25L}, 1.0), -0.25L);
    EXPECT_EQ(evaluator->Evaluate({1e-5L, 1e20L}, -1.0), -1e20L);
  }
  // "init" appears once, before the first calc, since it was answered with success; the two text
  // queries before it do not trigger it.
  EXPECT_THAT(Commands(LogFile()), ElementsAre("hostname", "application version", "init",
                                               "calc 1.5 -2 0.25", "calc 1E-5 1E20", "shutdown"));
  // The server removed its socket when it ended.
  EXPECT_THAT(SocketsLeft(), ::testing::IsEmpty());
}

TEST_F(PipeEvaluatorTest, InitIsRetriedBeforeEveryCalcUntilItAnswersOK) {
  {
    // The reply is compared with its case: "ok" is not "OK", so the kernel stays uninitialised,
    // yet the costs are still fetched.
    auto evaluator = StartScripted("--init-reply=ok");
    EXPECT_EQ(evaluator->Evaluate({1.0L}, 1.0), 1.0L);
    EXPECT_EQ(evaluator->Evaluate({2.0L}, 1.0), 2.0L);
    EXPECT_FALSE(evaluator->Initialized());
  }
  EXPECT_THAT(Commands(LogFile()), ElementsAre("init", "calc 1", "init", "calc 2", "shutdown"));
}

TEST_F(PipeEvaluatorTest, AnEmptyPointIsNotSentButInitIs) {
  {
    auto evaluator = StartScripted("");
    EXPECT_EQ(evaluator->Evaluate({}, 1.0), 0.0L);
    EXPECT_EQ(evaluator->Evaluate({}, 1.0), 0.0L);
  }
  // Two evaluations leave one "init" and no "calc": the first initialises the kernel, the second
  // finds nothing left to send.
  EXPECT_THAT(Commands(LogFile()), ElementsAre("init", "shutdown"));
}

TEST_F(PipeEvaluatorTest, ACalcReplyThatIsNoNumberRaisesAConversionErrorQuotingIt) {
  // Replies are read with a point as the decimal separator, so "3,5" must not turn into 3.5 or be
  // cut to 3.
  auto evaluator = StartScripted("--calc-reply=3,5");
  try {
    evaluator->Evaluate({1.0L}, 1.0);
    FAIL() << "a reply that is no number was accepted";
  } catch (const EConvertError& error) {
    EXPECT_THAT(error.what(), HasSubstr("3,5"));
  }
}

TEST_F(PipeEvaluatorTest, PlaceholderAndQuotedArgumentsReachTheKernelLiterally) {
  // The arguments are split with shell-like quoting but no shell runs them: 'it'\''s' joins to
  // it's, while $(...), backticks and * stay plain text. The placeholder is replaced wherever it
  // stands, but only in lower case, so %PN% passes through.
  const std::string arguments =
      "%pn% " + LogFile() + " --exit %pn% %PN% 'a;b' \"$(touch pwned)\" 'it'\\''s' `id` \"*\"";
  auto evaluator =
      TCostFunctionEvaluator::Create(SCRIPTED_KERNEL, arguments, ikNamedPipe, {"Kalibrix", 100ms});
  evaluator.reset();
  const std::vector<std::string> lines = ReadLines(LogFile());
  std::vector<std::string> words;
  for (const std::string& line : lines) {
    if (line.rfind("arg ", 0) == 0) words.push_back(line.substr(4));
  }
  EXPECT_THAT(words, ElementsAre("--exit", "Kalibrix", "%PN%", "a;b", "$(touch pwned)", "it's",
                                 "`id`", "*"));
  // Started in its own folder.
  EXPECT_THAT(lines, ::testing::Contains(
                         "cwd " + std::filesystem::path(SCRIPTED_KERNEL).parent_path().string()));
}

TEST_F(PipeEvaluatorTest, AServerThatIgnoresShutdownIsEndedAndReaped) {
  auto evaluator = StartScripted("--ignore-shutdown");
  // A first exchange proves that the kernel is up and has logged its process id before the test
  // looks for it.
  EXPECT_EQ(evaluator->GetHostName(), "scripted host");
  const pid_t pid = PidOf(LogFile());
  ASSERT_GT(pid, 0);
  evaluator.reset();
  // A zombie still answers kill() with signal 0, so this holds only if the evaluator has also
  // waited for its child.
  EXPECT_TRUE(ProcessIsGone(pid));
  EXPECT_THAT(Commands(LogFile()), ElementsAre("hostname", "shutdown"));
}

TEST_F(PipeEvaluatorTest, AServerThatNeverAnswersShutdownIsEndedAfterTheGracePeriod) {
  TPipeKernelOptions options;
  options.ShutdownGrace = 200ms;
  auto evaluator = TCostFunctionEvaluator::Create(
      SCRIPTED_KERNEL, "%pn% " + LogFile() + " --hang-shutdown", ikNamedPipe, options);
  EXPECT_EQ(evaluator->GetHostName(), "scripted host");
  const pid_t pid = PidOf(LogFile());
  ASSERT_GT(pid, 0);
  const auto released = std::chrono::steady_clock::now();
  evaluator.reset();  // returns instead of waiting for a reply that never comes
  // Only the lower bound is checked: a busy machine may make the release take longer, but never
  // less than the grace period.
  EXPECT_GE(std::chrono::steady_clock::now() - released, 200ms);
  EXPECT_TRUE(ProcessIsGone(pid));
  EXPECT_THAT(Commands(LogFile()), ElementsAre("hostname", "shutdown"));
}

TEST_F(PipeEvaluatorTest, AServerThatNeverCreatesItsPipeIsReportedAndEnded) {
  auto evaluator = TCostFunctionEvaluator::Create(
      SCRIPTED_KERNEL, "%pn% " + LogFile() + " --no-pipe", ikNamedPipe, {"KalibrixCheck", 300ms});
  // Starting the program succeeded; the trouble shows only when the wait for its pipe runs out,
  // here after 300 ms, which the message gives as 0.3 s.
  EXPECT_TRUE(evaluator->LaunchError().empty());
  EXPECT_FALSE(evaluator->IsResponding());
  try {
    evaluator->GetHostName();
    FAIL() << "a missing pipe was not reported";
  } catch (const EKalibrixError& error) {
    EXPECT_STREQ(error.what(), "PIPE does not exist.\nno pipe after 0.3 s");
  }
  const pid_t pid = PidOf(LogFile());
  evaluator.reset();
  EXPECT_TRUE(ProcessIsGone(pid));
}

TEST_F(PipeEvaluatorTest, AKernelThatCannotBeStartedGivesNoCosts) {
  auto evaluator =
      TCostFunctionEvaluator::Create((Folder() / "missing-kernel").string(), "%pn%", ikNamedPipe);
  EXPECT_THAT(evaluator->LaunchError(), HasSubstr("missing-kernel"));
  EXPECT_EQ(evaluator->GetHostName(), "?");
  EXPECT_EQ(evaluator->GetAppVersion(), "?");
  EXPECT_FALSE(evaluator->IsResponding());
  EXPECT_FALSE(evaluator->Init());
  // An empty point needs no kernel and so costs 0 even here.
  EXPECT_EQ(evaluator->Evaluate({}, 1.0), 0.0L);
  // Zeros would pass for real costs; the search is told instead.
  EXPECT_THROW(evaluator->Evaluate({1.0L}, 1.0), EKalibrixError);
}

TEST_F(PipeEvaluatorTest, AbortEndsAHungKernelAndItsPendingExchange) {
  auto evaluator = StartScripted("--hang-calc");
  // Evaluate blocks this thread in the hung exchange, so the abort has to come from another one;
  // the delay gives the calc time to be under way.
  std::thread aborter([&evaluator] {
    std::this_thread::sleep_for(200ms);
    evaluator->Abort();
  });
  try {
    evaluator->Evaluate({1.0L}, 1.0);
    // Not FAIL, which would return at once and destroy a thread that is still joinable, ending the
    // whole test program.
    ADD_FAILURE() << "a hung kernel answered";
  } catch (const EKalibrixError& error) {
    EXPECT_STREQ(error.what(), "PIPE did not respond.");
  }
  // Joined before the evaluator is released, because the thread uses it by reference.
  aborter.join();
  const pid_t pid = PidOf(LogFile());
  EXPECT_TRUE(ProcessIsGone(pid));
  evaluator.reset();  // the shutdown fails at once
}

TEST_F(PipeEvaluatorTest, AnUnsafePipeFolderIsRefusedOnBothSides) {
  // Created in advance with access for group and others, so that both the evaluator and the kernel
  // find a folder that is not private to the user.
  std::filesystem::create_directory(PipeFolder());
  ::chmod(PipeFolder().c_str(), 0755);
  auto evaluator =
      TCostFunctionEvaluator::Create(C_PIPE_KERNEL, "%pn%", ikNamedPipe, {"Kalibrix", 2000ms});
  try {
    evaluator->GetHostName();
    FAIL() << "an unsafe pipe folder was used";
  } catch (const EKalibrixError& error) {
    // The kernel refused the folder as well and ended, saying why on its standard error.
    EXPECT_THAT(error.what(), ::testing::StartsWith("PIPE does not exist.\nthe kernel program "
                                                    "exited with status "));
  }
  EXPECT_FALSE(std::filesystem::exists(PipeFolder() / "Kalibrix"));
}

TEST_F(PipeEvaluatorTest, AStaleSocketOfACrashedServerIsSurvived) {
  // A socket file nobody listens on any more, as a killed server leaves it.
  const std::string stale = PreparePipeDirectory() + "/Kalibrix";
  {
    // Binding creates the socket file and closing the descriptor does not remove it, which leaves
    // a name that refuses connections.
    TUniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, stale.c_str());
    ASSERT_EQ(::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  auto evaluator = TCostFunctionEvaluator::Create(C_PIPE_KERNEL, "%pn% rosenbrock", ikNamedPipe,
                                                  {"Kalibrix", 2000ms});
  // The cost of 1 can come only from a new server that took over the name of the stale file.
  EXPECT_EQ(evaluator->Evaluate({0.0L, 0.0L}, 1.0), 1.0L);
}

// ---- The example pipe kernels ----------------------------------------------------------------

class ExamplePipeKernelTest : public TPipeFolderTest,
                              public ::testing::WithParamInterface<const char*> {
 protected:
  // The Python kernel is found through "env python3": the system's interpreter, not a slow
  // version-manager shim that happens to come first in a developer's PATH.
  void SetUp() override {
    // The base class prepares its folder first; TearDown undoes the steps in reverse order.
    TPipeFolderTest::SetUp();
    FPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", ("/usr/bin:/bin:" + FPath).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", FPath.c_str(), 1);
    TPipeFolderTest::TearDown();
  }

 private:
  std::string FPath;
};

TEST_P(ExamplePipeKernelTest, EvaluatesEachTestFunctionAndAnswersTheTextCommands) {
  struct TCase {
    const char* Function;
    TDataVector Point;
    long double Cost;
  };
  // An empty function name selects the sphere: 1 + 4 + 9 = 14. Rastrigin is 0 at the origin, and
  // there the factor -1 gives a negative zero, which still compares equal to 0.
  for (const TCase& c : {TCase{"", {1.0L, 2.0L, 3.0L}, 14.0L}, TCase{"sphere", {0.5L}, 0.25L},
                         TCase{"rosenbrock", {0.0L, 0.0L}, 1.0L},
                         TCase{"rastrigin", {0.0L, 0.0L, 0.0L, 0.0L}, 0.0L}}) {
    auto evaluator =
        TCostFunctionEvaluator::Create(GetParam(), std::string("%pn% ") + c.Function, ikNamedPipe);
    EXPECT_EQ(evaluator->GetHostName(), HostName());
    EXPECT_THAT(evaluator->GetAppVersion(), HasSubstr("example pipe kernel"));
    EXPECT_TRUE(evaluator->IsResponding());
    EXPECT_EQ(evaluator->Evaluate(c.Point, -1.0), -c.Cost) << c.Function;
    EXPECT_TRUE(evaluator->Initialized());
  }
  // Each evaluator ended with its pass through the loop, so a socket found here was left behind by
  // its kernel.
  EXPECT_THAT(SocketsLeft(), ::testing::IsEmpty());
}

// Runs the same expectations once for each program, which keeps the two example kernels
// interchangeable.
INSTANTIATE_TEST_SUITE_P(CAndPython, ExamplePipeKernelTest,
                         ::testing::Values(C_PIPE_KERNEL, PYTHON_PIPE_KERNEL));

}  // namespace
