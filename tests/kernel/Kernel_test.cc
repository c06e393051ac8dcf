// The kernels of the factory, each driven through the TKernel interface as a search drives it.

#include "kernel/Kernel.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "KernelTestSupport.h"
#include "kernel/HostedLibraryKernel.h"
#include "kernel/KernelFactory.h"
#include "kernel/KernelHost.h"
#include "kernel/PipeKernel.h"
#include "platform/Errors.h"
#include "support/ErrorOf.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// Passes the point and the cost as batches of one. Errors of Evaluate go through to the caller, so
// ErrorOf can wrap this call.
long double CostOf(TKernel& kernel, const TDataVector& point) {
  long double cost = 0.0L;
  kernel.Evaluate({&point, 1}, {&cost, 1});
  return cost;
}

TKernelSpec LibrarySpec(const std::string& file, bool isolate) {
  TKernelSpec spec;
  spec.FileName = file;
  spec.Interface = ikLibrary;
  spec.Isolate = isolate;
  return spec;
}

// Loaded here and isolated in the host, a library kernel behaves the same: the same costs to
// the last bit, the same texts, the same errors.
class LibraryKernelTest : public TPipeFolderTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The test parameter is the Isolate flag, so each test body runs unchanged against a library
  // loaded in this process and one in the host.
  std::unique_ptr<TKernel> Started(const std::string& file) {
    auto kernel = MakeKernel(LibrarySpec(file, GetParam()));
    kernel->Start();
    return kernel;
  }
};

TEST_P(LibraryKernelTest, EvaluatesABatchWithTheExactDoublesOfThePoints) {
  auto kernel = Started(FAULT_LIBRARY);
  // Sums that 15 decimal digits would not carry exactly.
  const std::vector<TDataVector> points = {
      {0.1L, 0.2L}, {1.0L / 3.0L, 1e-300L, -2.5L}, {}, {123456.789012345678L}};
  std::vector<long double> costs(points.size());
  kernel->Evaluate(points, costs);
  EXPECT_TRUE(kernel->Initialized());
  for (std::size_t i = 0; i < points.size(); ++i) {
    // The expected sum rounds each coordinate to double before adding, as the library works on
    // doubles. Adding the long doubles first and rounding once could differ in the last bit, and
    // the comparison below is exact. The empty point gives a sum of 0.
    double sum = 0.0;
    for (const long double x : points[i]) sum += static_cast<double>(x);
    EXPECT_EQ(costs[i], static_cast<long double>(sum)) << i;
  }
  EXPECT_EQ(kernel->HostName(), "fault host");
  EXPECT_EQ(kernel->AppVersion(), "fault library 1");
  EXPECT_EQ(kernel->ServerVersion(), "?");
  EXPECT_TRUE(kernel->IsResponding());
  EXPECT_THAT(kernel->Description(), HasSubstr(FAULT_LIBRARY));
  kernel->ShutDown(1000ms);
}

TEST_P(LibraryKernelTest, MissingExportsFailAsWhenLoadedHere) {
  auto kxOnly = Started(KX_ONLY_LIBRARY);
  EXPECT_EQ(kxOnly->HostName(), std::string(256, 'h'));
  EXPECT_FALSE(kxOnly->Init());
  EXPECT_FALSE(kxOnly->IsResponding());
  // A library whose Init reports false can still be evaluated: the cost arrives, and Initialized
  // stays false afterwards.
  EXPECT_EQ(CostOf(*kxOnly, {1.0L}), 3.5L);
  EXPECT_FALSE(kxOnly->Initialized());
  // Started has already returned, so a missing export is no error of Start; it is reported by the
  // first call that needs it, with the name of that export.
  EXPECT_EQ(
      ErrorOf([&] { kxOnly->AppVersion(); }),
      "The kernel library " + std::string(KX_ONLY_LIBRARY) + " does not export \"getappversion\".");

  auto bothNames = Started(BOTH_NAMES_LIBRARY);
  EXPECT_EQ(bothNames->HostName(), "via gethostname");
  EXPECT_EQ(ErrorOf([&] { CostOf(*bothNames, {1.0L}); }),
            "The kernel library " + std::string(BOTH_NAMES_LIBRARY) + " does not export \"calc\".");
}

TEST_P(LibraryKernelTest, ALibraryThatCannotBeLoadedIsNotFoundAndAnEmptyNameIsNotLoaded) {
  // With the empty name the expected text has two blanks in a row, "Library  not found.", because
  // the name is inserted without quotes or a special case.
  for (const std::string& file : {std::string("/nonexistent/kernel.so"), std::string()}) {
    auto kernel = MakeKernel(LibrarySpec(file, GetParam()));
    try {
      kernel->Start();
      // ADD_FAILURE records the failure and lets the loop go on to the second name, which FAIL
      // would skip.
      ADD_FAILURE() << "'" << file << "' was loaded";
    } catch (const EInOutError& error) {
      EXPECT_EQ(std::string(error.what()),
                "Library " + file + " not found. Please check path name!");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(LoadedAndIsolated, LibraryKernelTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Isolated" : "Loaded"; });

class HostedLibraryKernelTest : public TPipeFolderTest {
 protected:
  // In the sanitizer builds the host is instrumented too, and a sanitizer would turn the
  // library's crash into an exit of its own: the host is to die of the signal, as it does when
  // built normally.
  void SetUp() override {
    TPipeFolderTest::SetUp();
    // The option is appended after a colon, so options already set stay in force: "a=1" becomes
    // "a=1:handle_segv=0". This has to happen before a test starts a kernel, because the host
    // takes its environment from this process at launch.
    for (const char* variable : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
      const char* value = std::getenv(variable);
      FSaved.emplace_back(variable,
                          value != nullptr ? std::optional<std::string>(value) : std::nullopt);
      ::setenv(variable,
               (value != nullptr ? std::string(value) + ":" : "").append("handle_segv=0").c_str(),
               1);
    }
  }
  void TearDown() override {
    // Puts the environment back for the tests that follow in the same process. A variable that was
    // unset is removed again instead of being left behind with a value.
    for (const auto& [variable, value] : FSaved) {
      if (value) {
        ::setenv(variable.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(variable.c_str());
      }
    }
    TPipeFolderTest::TearDown();
  }

 private:
  // Each variable with its value before SetUp; nullopt means it was not set at all, which differs
  // from being set to nothing.
  std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

// A crash in the library ends the host, not this program, and says where and how.
TEST_F(HostedLibraryKernelTest, ALibraryThatCrashesOrExitsEndsTheHostWithAClearError) {
  struct TCase {
    long double Fault;
    std::string End;
  };
  for (const TCase& c :
       {TCase{13.0L, "signal 11 (Segmentation fault)"}, TCase{42.0L, "exit status 7"}}) {
    auto kernel = MakeKernel(LibrarySpec(FAULT_LIBRARY, true));
    kernel->Start();
    // A successful call first shows that the host was up and answering, so the error that follows
    // comes from the faulting point and not from a bad start.
    EXPECT_EQ(CostOf(*kernel, {1.0L, 2.0L}), 3.0L);
    const std::string expected =
        "The kernel library " + std::string(FAULT_LIBRARY) + " ended in calc: " + c.End;
    EXPECT_EQ(ErrorOf([&] { CostOf(*kernel, {c.Fault}); }), expected);
    // And so does every later call, at once.
    EXPECT_EQ(ErrorOf([&] { kernel->HostName(); }), expected);
    kernel->ShutDown(1000ms);
  }
  // A crashed host cannot remove its socket; the kernel does once the host has gone.
  EXPECT_THAT(SocketsLeft(), ::testing::IsEmpty());
}

TEST_F(HostedLibraryKernelTest, AHungCalcIsEndedByKillFromAnotherThread) {
  auto kernel = MakeKernel(LibrarySpec(FAULT_LIBRARY, true));
  kernel->Start();
  // The main thread is blocked inside Evaluate, so Kill has to come from a second thread. The
  // delay gives the calc time to begin, and the signal then shows up in the error as "signal 9
  // (Killed)".
  std::thread killer([&kernel] {
    std::this_thread::sleep_for(200ms);
    kernel->Kill();
  });
  const auto start = Clock::now();
  EXPECT_EQ(
      ErrorOf([&] { CostOf(*kernel, {99.0L}); }),
      "The kernel library " + std::string(FAULT_LIBRARY) + " ended in calc: signal 9 (Killed)");
  EXPECT_LT(Clock::now() - start, 10s);
  // The thread uses the kernel by reference and must be joined before either is destroyed;
  // destroying a joinable std::thread ends the program.
  killer.join();
}

TEST_F(HostedLibraryKernelTest, AMissingHostProgramIsAStartError) {
  TKernelSpec spec = LibrarySpec(FAULT_LIBRARY, true);
  spec.HostProgram = (Folder() / "no-host").string();
  auto kernel = MakeKernel(spec);
  EXPECT_THAT(ErrorOf([&] { kernel->Start(); }), HasSubstr("no-host"));
}

TEST(KernelHostTest, FindsTheHostOfTheBuildTreeAndTakesAnOverride) {
  const std::string found = KernelHostPath();
  EXPECT_THAT(found, HasSubstr("kalibrix-kernel-host"));
  EXPECT_EQ(::access(found.c_str(), X_OK), 0);
  // The override is state of the whole process. The second call below takes it back, without which
  // later tests in this program would look for their host at "/elsewhere/host".
  SetKernelHostProgram("/elsewhere/host");
  EXPECT_EQ(KernelHostPath(), "/elsewhere/host");
  SetKernelHostProgram("");
  EXPECT_EQ(KernelHostPath(), found);
}

TEST(KernelHostTest, DoublesTravelExactly) {
  for (const double value :
       {0.0, -0.0, 0.1, 1.0 / 3.0, -2.5e-308, 1.7976931348623157e308, 4.9e-324}) {
    const std::optional<double> back = ParseHexDouble(HexDouble(value));
    ASSERT_TRUE(back.has_value()) << value;
    // The bytes are compared because == treats 0.0 and -0.0 as equal and would miss a lost sign.
    // The list also holds the largest finite double and the smallest subnormal one, where a
    // rounding conversion would show first.
    EXPECT_EQ(std::memcmp(&*back, &value, sizeof value), 0) << value;
  }
  EXPECT_FALSE(ParseHexDouble("").has_value());
  // The whole text has to be the number; a single trailing blank makes it invalid.
  EXPECT_FALSE(ParseHexDouble("1.5 ").has_value());
  EXPECT_EQ(UnescapeCheckText(EscapeCheckText("a\\b\nc\rd")), "a\\b\nc\rd");
  // Escaped text holds no raw newline, so it can be carried on one line and still be restored
  // exactly.
  EXPECT_EQ(EscapeCheckText("a\nb").find('\n'), std::string::npos);
}

// ---- Pipe kernels ----------------------------------------------------------------------------

class PipeKernelTest : public TPipeFolderTest {
 protected:
  // The argument line is the pipe name placeholder, the log file and then the options of the test.
  // The log is how a test learns which commands the kernel received.
  TKernelSpec ScriptedSpec(const std::string& options) const {
    TKernelSpec spec;
    spec.FileName = SCRIPTED_KERNEL;
    spec.StaticArguments = "%pn% " + LogFile() + " " + options;
    spec.Interface = ikNamedPipe;
    return spec;
  }
};

TEST_F(PipeKernelTest, NothingStartsBeforeStartAndTheCommandsComeInTheirOrder) {
  auto kernel = MakeKernel(ScriptedSpec(""));
  // The log file is written by the kernel process, so its absence shows that MakeKernel alone
  // launches nothing.
  EXPECT_FALSE(std::filesystem::exists(LogFile()));
  kernel->Start();
  EXPECT_THAT(kernel->Description(), ::testing::MatchesRegex(".*scripted.* \\(process [0-9]+\\)"));
  EXPECT_EQ(kernel->HostName(), "scripted host");
  EXPECT_EQ(kernel->AppVersion(), "scripted kernel 1");
  const std::vector<TDataVector> points = {{1.5L, -2.0L, 0.25L}, {}, {1e-5L, 1e20L}};
  std::vector<long double> costs(3);
  kernel->Evaluate(points, costs);
  // 1.5 - 2 + 0.25 is -0.25, and 1e-5 is too small to change 1e20 in a long double. The empty
  // point costs 0 without being sent: the log checked below has two "calc" lines for three points.
  // It also has "init" before the first of them, though the test never calls Init, because
  // Evaluate sends it.
  EXPECT_THAT(costs, ElementsAre(-0.25L, 0.0L, 1e20L));
  kernel->ShutDown(1000ms);
  kernel->ShutDown(1000ms);  // a second call does nothing
  EXPECT_THAT(Commands(LogFile()), ElementsAre("hostname", "application version", "init",
                                               "calc 1.5 -2 0.25", "calc 1E-5 1E20", "shutdown"));
  EXPECT_THAT(SocketsLeft(), ::testing::IsEmpty());
}

// A "calc" request must fit into one pipe message: about 50 parameters of full-length values.
TEST_F(PipeKernelTest, ACalcOfTooManyParametersIsRefusedSayingHowManyFit) {
  // Each parameter takes its own characters plus one blank, after the 4 of "calc". Of the 1021
  // characters a message holds, 1017 remain: 1017 / 24 gives 42 parameters of 23 characters, and
  // 1017 / 18 gives 56 of 17. The value used below is 17 characters long, so 56 of them make 4 +
  // 56 * 18 = 1012, and 60 make 1084.
  EXPECT_EQ(PipeCalcParametersThatFit(23), 42u);
  EXPECT_EQ(PipeCalcParametersThatFit(17), 56u);
  EXPECT_EQ(PipeCalcRequest(TDataVector(56, -1.23456789012345L)).size(), 1012u);
  auto kernel = MakeKernel(ScriptedSpec(""));
  kernel->Start();
  const std::string error = ErrorOf([&] { CostOf(*kernel, TDataVector(60, -1.23456789012345L)); });
  EXPECT_EQ(error,
            "The \"calc\" request of 60 parameters takes 1084 characters, more than the 1021 a "
            "pipe message holds: 56 parameters of these values fit (42 of any values). Use fewer "
            "parameters, or a library kernel.");
  kernel->ShutDown(1000ms);
  EXPECT_THAT(Commands(LogFile()), ElementsAre("init", "shutdown"));  // no "calc" was sent
}

TEST_F(PipeKernelTest, AKernelThatCannotBeLaunchedKeepsTheReasonAndGivesNoCosts) {
  TKernelSpec spec = ScriptedSpec("");
  spec.FileName = (Folder() / "missing-kernel").string();
  TPipeKernel kernel(spec);
  // Unlike a library kernel, a pipe kernel does not throw from Start when its program is missing.
  // It keeps the reason for LaunchError, answers "?" for the host name, and fails only when a cost
  // is asked for.
  kernel.Start();
  EXPECT_THAT(kernel.LaunchError(), HasSubstr("missing-kernel"));
  EXPECT_EQ(kernel.HostName(), "?");
  EXPECT_FALSE(kernel.IsResponding());
  EXPECT_THAT(ErrorOf([&] { CostOf(kernel, {1.0L}); }), HasSubstr("is not running"));
}

TEST_F(PipeKernelTest, AnExchangeThatHangsEndsAtTheReplyWaitNamingTheCommand) {
  TKernelSpec spec = ScriptedSpec("--hang=hostname");
  // ReplyWait limits a single exchange, and the 200 ms appear in the error. The 5 s bound below is
  // loose on purpose, to allow for a slow machine.
  spec.ReplyWait = 200ms;
  spec.ShutdownGrace = 100ms;
  auto kernel = MakeKernel(spec);
  kernel->Start();
  const auto start = Clock::now();
  EXPECT_EQ(ErrorOf([&] { kernel->HostName(); }), "No reply to \"hostname\" within 200 ms.");
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST_F(PipeKernelTest, KillFromAnotherThreadEndsAPendingEvaluationAndTheProcess) {
  TPipeKernel kernel(ScriptedSpec("--hang-calc"));
  kernel.Start();
  // The id is read while the process is still running, so that its end can be checked after Kill.
  const pid_t pid = kernel.ProcessId();
  std::thread killer([&kernel] {
    std::this_thread::sleep_for(100ms);
    kernel.Kill();
  });
  EXPECT_EQ(ErrorOf([&] { CostOf(kernel, {1.0L}); }), "PIPE did not respond.");
  killer.join();
  // Signal 0 sends nothing and only tests whether the process exists. ESRCH means it has been
  // reaped as well, since an ended child that nobody waited for would still be found.
  EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH);
  kernel.ShutDown(1000ms);  // nothing more to send or end
  // The log ends with the pending "calc": after Kill, ShutDown sends no "shutdown" command.
  EXPECT_THAT(Commands(LogFile()), ElementsAre("init", "calc 1"));
}

TEST(UndefinedAndFunctionKernelTest, HaveNothingToLaunchOrAsk) {
  auto undefined = MakeKernel(TKernelSpec{});
  undefined->Start();
  // A default spec names no interface to launch, and its kernel gives a cost of 0 instead of an
  // error.
  EXPECT_EQ(CostOf(*undefined, {1.0L}), 0.0L);
  EXPECT_FALSE(undefined->Init());
  EXPECT_EQ(undefined->HostName(), "?");

  auto function = MakeFunctionKernel([](const TDataVector& point) { return 2.0L * point.size(); });
  function->Start();
  EXPECT_EQ(CostOf(*function, {1.0L, 2.0L}), 4.0L);
  EXPECT_EQ(CostOf(*function, {}), 0.0L);  // called for an empty point too
  EXPECT_TRUE(function->Initialized());
  // Cancelling is lasting: it is called while nothing is running, and the next evaluation still
  // fails.
  function->Cancel();
  EXPECT_THAT(ErrorOf([&] { CostOf(*function, {1.0L}); }), HasSubstr("was cancelled"));
}

}  // namespace
