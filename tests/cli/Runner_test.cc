// kalibrix-run end to end: exit statuses, messages, resuming, chart, seed and Ctrl-C, with the
// real example kernels.

#include <gmock/gmock.h>
#include <sys/ioctl.h>

#include "RunnerTestSupport.h"

namespace runner_test {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Runs the real program and judges it from outside by its exit status, output streams and files.
// SetUp provides a valid params.def and Config a valid run.ini, so a test changes just the part it
// is about. The statuses expected here are 0 for a finished search, 1 for an error during it, 2
// for a refused start, 3 for an existing result file and 130 after Ctrl-C. The interrupt tests
// also depend on timing: they wait for a visible sign of progress before they send a signal.
class KalibrixRunTest : public RunnerTest {
 protected:
  void SetUp() override {
    RunnerTest::SetUp();
    Write("params.def", "# the Rosenbrock valley\n-2\t2\t# x\n-2\t2\t# y\n");
  }

  // A configuration in the test folder; relative paths are taken from there.
  std::string Config(const std::string& algorithm, int epochs,
                     const std::string& extraCostKeys = "",
                     const std::string& kernel = kKernels + "/rosenbrock.so",
                     const std::string& name = "run.ini") {
    // The extra keys stand before [Solver] and so belong to [CostFunction]; they must end with a
    // newline, or the section header would join their last line. A second call with the same name
    // replaces the file.
    return Write(name, "[CostFunction]\nFileName=" + kernel +
                           "\nParamDefinitionFileName=params.def\nInterface=DLL\n" + extraCostKeys +
                           "[Solver]\nMaxEpochs=" + std::to_string(epochs) +
                           "\nResultFile=result.txt\nSearchAlgorithm=" + algorithm + "\n");
  }
};

TEST_F(KalibrixRunTest, StartProblemsExitWithTwoAndSayWhatToFix) {
  struct TCase {
    const char* name;
    // A function rather than a ready list, because File and Write depend on the folder, which is
    // replaced before each case. The words must be built after that.
    std::function<std::vector<std::string>()> prepare;
    std::vector<std::string> message;  // fragments of the error line
  };
  const TCase cases[] = {
      {"no arguments", [] { return std::vector<std::string>{}; }, {"no configuration file"}},
      {"unknown option",
       [&] {
         return std::vector<std::string>{Config("Nelder-Mead", 10), "--fast"};
       },
       {"unknown option --fast"}},
      {"bad seed",
       [&] {
         return std::vector<std::string>{Config("Nelder-Mead", 10), "--seed", "x"};
       },
       {"--seed"}},
      {"missing configuration",
       [&] { return std::vector<std::string>{File("nothing.ini")}; },
       {"nothing.ini", "not found"}},
      {"missing definition file",
       [&] {
         // SetUp has just written this file, so it is removed while the configuration still names
         // it.
         std::filesystem::remove(File("params.def"));
         return std::vector<std::string>{Config("Nelder-Mead", 10)};
       },
       {"run.ini", "ParamDefinitionFileName", "params.def"}},
      {"malformed definition line",
       [&] {
         Write("params.def", "# x and y\n-2\t2\t# x\nminus two\t2\t# y\n");
         return std::vector<std::string>{Config("Nelder-Mead", 10)};
       },
       {"params.def", "3", "minus"}},
      {"lower bound above the upper",
       [&] {
         Write("params.def", "# x and y\n-2\t2\t# x\n2\t-2\t# y\n");
         return std::vector<std::string>{Config("Nelder-Mead", 10)};
       },
       {"params.def", "line 3", "Parameter 2 (y)", "lower bound 2 is above the upper bound -2"}},
      {"results folder that does not exist",
       [&] {
         // Config has a fixed result file name, so this case writes its whole configuration
         // itself.
         return std::vector<std::string>{Write(
             "run.ini", "[CostFunction]\nFileName=" + kKernels +
                            "/rosenbrock.so\nParamDefinitionFileName=params.def\nInterface=DLL\n"
                            "[Solver]\nMaxEpochs=10\nResultFile=missing/result.txt\n")};
       },
       {"missing", "does not exist"}},
      {"interface spelt in the wrong case",
       [&] {
         return std::vector<std::string>{Write(
             "run.ini", "[CostFunction]\nFileName=" + kKernels +
                            "/rosenbrock.so\nParamDefinitionFileName=params.def\nInterface=dll\n"
                            "[Solver]\nMaxEpochs=10\nResultFile=result.txt\n")};
       },
       {"Interface", "[CostFunction]", "DLL or NamedPipe", "letter case"}},
      {"library that cannot be loaded",
       [&] {
         return std::vector<std::string>{Config("Nelder-Mead", 10, "", File("no-such-kernel.so"))};
       },
       {"Library", "no-such-kernel.so", "not found. Please check path name!"}},
      {"resume file with a word",
       [&] {
         // The first data row is valid, so the error has to come from the second. The word begins
         // with nan, which number parsers such as strtod accept as a prefix; the whole field has
         // to be checked to refuse it.
         Write("old.txt", "# old results\n0.5\t0.5\t6.5\n0.5\tnan-ish\t6.5\n");
         return std::vector<std::string>{Config("NumericalGradientDescent", 10), "--resume",
                                         File("old.txt")};
       },
       {"old.txt", "nan-ish"}},
      {"40000 epochs",
       [&] { return std::vector<std::string>{Config("Nelder-Mead", 40000)}; },
       {"run.ini", "MaxEpochs", "40000"}},
      {"ten epochs",
       [&] {
         // The case before this one gives a number that is too large, this one a word; both
         // messages must name the key and quote the value.
         Write("run.ini",
               "[CostFunction]\nParamDefinitionFileName=params.def\n[Solver]\nMaxEpochs=ten\n");
         return std::vector<std::string>{File("run.ini")};
       },
       {"run.ini", "MaxEpochs", "'ten'"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The calls stay balanced with the test framework's own: it has called SetUp before the loop
    // and calls TearDown after the last case.
    TearDown();  // a fresh folder and definition file for each case
    SetUp();
    const TRun run = Run(c.prepare());
    EXPECT_EQ(run.Status, 2) << run.Out << run.Err;
    const std::vector<std::string> errors = Lines(run.Err);
    // Ends the test here when there is no error line, since errors[0] would otherwise read past
    // the end.
    ASSERT_FALSE(errors.empty());
    EXPECT_THAT(errors[0], HasSubstr("kalibrix-run: "));
    // The fragments must all be in the first line, so a user finds the file, the key and the value
    // together.
    for (const std::string& fragment : c.message) EXPECT_THAT(errors[0], HasSubstr(fragment));
    // A refused start must not leave a result file, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(File("result.txt")));
  }
}

TEST_F(KalibrixRunTest, ExistingResultFileNeedsOverwrite) {
  const std::string config = Config("Nelder-Mead", 10);
  Write("result.txt", "keep me\n");
  const TRun refused = Run({config});
  // An existing result file has its own status, 3, which a calling script can tell from the other
  // start problems.
  EXPECT_EQ(refused.Status, 3);
  EXPECT_THAT(refused.Err, AllOf(HasSubstr("result.txt"), HasSubstr("--overwrite")));
  EXPECT_THAT(refused.Out, IsEmpty());
  // The refusal has to come before the file is opened for writing, which would have emptied it.
  EXPECT_EQ(ReadBytes(File("result.txt")), "keep me\n");

  const TRun overwritten = Run({config, "--overwrite"});
  EXPECT_EQ(overwritten.Status, 0) << overwritten.Err;
  EXPECT_EQ(DataRows(File("result.txt")).size(), 10u);
}

TEST_F(KalibrixRunTest, LogHeaderOnStdoutAndOnlyFinalLines) {
  const TRun run = Run({Config("NumericalGradientDescent", 12), "--seed", "5"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const std::vector<std::string> log = Lines(run.Out);
  // Nine lines are the least a search can print here: six of header, one position and two at the
  // end. The loop below starts at 6 and leaves out the last two.
  ASSERT_GE(log.size(), 9u);
  EXPECT_EQ(log[0], "numerical gradient descent solver selected");
  EXPECT_EQ(log[1], "kernel: library <" + kKernels + "/rosenbrock.so>");
  EXPECT_EQ(log[2], "parameter definition file: " + File("params.def"));
  EXPECT_EQ(log[3], "resulting parameter file: " + File("result.txt"));
  EXPECT_THAT(log[4], HasSubstr(": STARTING SEARCH"));
  EXPECT_EQ(log[5], std::string(54, '-'));
  // The solver's status lines were replaced or removed in the log list; none reaches stdout.
  for (size_t i = 6; i + 2 < log.size(); ++i) EXPECT_THAT(log[i], HasSubstr(": NEW POS: (")) << i;
  EXPECT_THAT(run.Out, Not(HasSubstr("computing")));
  EXPECT_THAT(log.back(), HasSubstr(": SEARCH TERMINATED"));
}

TEST_F(KalibrixRunTest, GradientResumesFromItsOwnResultFile) {
  const std::string config = Config("NumericalGradientDescent", 10);
  ASSERT_EQ(Run({config, "--seed", "3"}).Status, 0);
  // Read before the second run, which writes to the same file.
  const auto first = DataRows(File("result.txt"));
  ASSERT_FALSE(first.empty());

  // The same result.txt is both resumed from and overwritten, so the runner must have read it
  // before replacing it.
  const TRun resumed = Run({config, "--seed", "3", "--resume", File("result.txt"), "--overwrite"});
  ASSERT_EQ(resumed.Status, 0) << resumed.Err;
  const std::vector<std::string> log = Lines(resumed.Out);
  ASSERT_GE(log.size(), 7u);
  // The resume line pushes the rest of the header down by one: the start line, at index 4 in a
  // fresh search, is now at 5.
  EXPECT_EQ(log[3], "resume parameter file: " + File("result.txt"));
  EXPECT_THAT(log[5], HasSubstr(": RESUMING SEARCH"));
  const auto second = DataRows(File("result.txt"));
  ASSERT_FALSE(second.empty());
  // Not the seeded random start again, but onwards from the last point, never uphill.
  EXPECT_NE(second.front(), first.front());
  // Field 2 is the cost. Equality is allowed, because the first resumed epoch need not improve on
  // the last one.
  EXPECT_LE(std::stod(second.front()[2]), std::stod(first.back()[2]));
}

TEST_F(KalibrixRunTest, AReaderThatGoesAwayLosesNoResults) {
  // The flag gives the runner a pipe whose reading end is already closed, so each write to it
  // fails. Were the runner killed by SIGPIPE, the status would be 128 + 13 = 141 instead of 0.
  const TRun run = Wait(Start({Config("Nelder-Mead", 10)}, true));
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(DataRows(File("result.txt")).size(), 10u);
}

TEST_F(KalibrixRunTest, SeedRepeatsASearchAndChartIsWritten) {
  const std::string config = Config("SimulatedAnnealing", 30);
  ASSERT_EQ(Run({config, "--seed", "77", "--quiet"}).Status, 0);
  // Kept for the comparison below, since the second run replaces the file.
  const auto first = DataRows(File("result.txt"));
  // The seed is spelt with an equals sign here and as two words above; both must give the same
  // search.
  const TRun again = Run({config, "--seed=77", "--overwrite", "--quiet", "--chart", File("c.svg")});
  ASSERT_EQ(again.Status, 0) << again.Err;
  EXPECT_EQ(again.Out, "");  // quiet
  // The rows are compared as text, so a difference in the last printed digit would fail as well.
  EXPECT_EQ(DataRows(File("result.txt")), first);
  const std::string svg = ReadBytes(File("c.svg"));
  EXPECT_THAT(svg, HasSubstr("<svg"));
  EXPECT_THAT(svg, HasSubstr("rgb(0,0,255)"));  // the blue curve
  EXPECT_THAT(svg, HasSubstr("</svg>"));
}

TEST_F(KalibrixRunTest, SearchErrorExitsWithOne) {
  // A pipe kernel whose "calc" replies are not numbers.
  const std::string kernel = Write("broken_kernel.py",
                                   "#!/usr/bin/python3\n"
                                   "import sys\n"
                                   "sys.dont_write_bytecode = True\n"
                                   "sys.path.insert(0, '" +
                                       kKernels +
                                       "')\n"
                                       "import pipe_kernel\n"
                                       "pipe_kernel.FUNCTIONS['broken'] = lambda x: 'no number'\n"
                                       "pipe_kernel.serve(sys.argv[1], 'broken')\n");
  // A file written through a stream is not executable, and the runner has to start this script as
  // a program.
  std::filesystem::permissions(kernel, std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  // Config writes Interface=DLL, so the pipe kernel gets its own configuration. The static
  // argument reaches the script as sys.argv[1], which it passes on to serve.
  Write("run.ini", "[CostFunction]\nFileName=" + kernel +
                       "\nStaticArguments=%pn%\nParamDefinitionFileName=params.def\n"
                       "Interface=NamedPipe\n[Solver]\nMaxEpochs=10\nResultFile=result.txt\n"
                       "SearchAlgorithm=Nelder-Mead\n");
  const TRun run = Run({File("run.ini")});
  // The start succeeded and the first replies failed, hence 1 and not the 2 of a refused start.
  EXPECT_EQ(run.Status, 1) << run.Out << run.Err;
  EXPECT_THAT(run.Err, AllOf(HasSubstr("the search ended with an error"), HasSubstr("no number")));
  // Even a failed search closes its log with the usual last line.
  EXPECT_THAT(Lines(run.Out).back(), HasSubstr(": SEARCH TERMINATED"));
}

TEST_F(KalibrixRunTest, CtrlCFinishesTheEpochAndASecondOneEndsTheKernel) {
  // 10000 epochs over a pipe kernel outlast the test's reaction by far.
  Write("run.ini", "[CostFunction]\nFileName=" + kKernels +
                       "/pipe-kernel\nStaticArguments=%pn% rosenbrock\n"
                       "ParamDefinitionFileName=params.def\nInterface=NamedPipe\n"
                       "[Solver]\nMaxEpochs=10000\nResultFile=result.txt\n"
                       "SearchAlgorithm=Nelder-Mead\n");
  for (const int interrupts : {1, 2}) {
    SCOPED_TRACE(interrupts);
    // Both passes use the same folder, so the second one finds the first one's result.txt and
    // needs --overwrite.
    const pid_t pid = Start({File("run.ini"), "--overwrite"});
    // The interrupt must hit a running search, so the test waits for the first position line.
    // SpawnProgram opens stdout.txt with O_TRUNC, so lines from the pass before do not count.
    ASSERT_TRUE(WaitForOutput(": POS: ("));
    for (int i = 0; i < interrupts; ++i) ::kill(pid, SIGINT);
    const TRun run = Wait(pid);
    // 130 is 128 + 2, the customary status after SIGINT.
    EXPECT_EQ(run.Status, 130) << run.Err;
    EXPECT_THAT(run.Err, HasSubstr("cancel requested"));
    EXPECT_THAT(Lines(run.Out).back(), HasSubstr(": SEARCH TERMINATED"));
    // The epochs finished before the interrupt reached the result file.
    const auto rows = DataRows(File("result.txt"));
    EXPECT_GE(rows.size(), 1u);
    // Fewer rows than MaxEpochs proves that the search was cut short and did not simply finish.
    EXPECT_LT(rows.size(), 10000u);
    // Told to shut down, the kernel removed its socket; a kernel ended by force cannot.
    if (interrupts == 1) {
      // The test folder is the runner's XDG_RUNTIME_DIR, so the socket would be found below it.
      EXPECT_FALSE(std::filesystem::exists(FFolder / "kalibrix" / "Kalibrix"));
    }
  }
}

// A standard output nobody reads (a pipe whose reader stopped, a terminal stopped with Ctrl-S)
// holds up every thread that prints; a second Ctrl-C still ends the runner within the grace
// period and two seconds, with the finished epochs in the result file.
TEST_F(KalibrixRunTest, ASecondCtrlCEndsTheRunnerWhoseOutputNobodyReads) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "the thread sanitizer holds a signal back until the thread it hit leaves the "
                  "C library, which a write to a full pipe never does";
#endif
  int unread[2];
  // Unlike the closed pipe of Start, this one keeps its reading end open and unread, so writes
  // block once it is full instead of failing.
  ASSERT_EQ(::pipe(unread), 0);
  TSpawnPlan plan = Plan();
  // A set descriptor takes precedence over the output file in SpawnProgram. Standard error still
  // goes to its file, where the final message is looked for.
  plan.StdoutFd = unread[1];
  const pid_t pid =
      SpawnProgram({kRunner, Config("Nelder-Mead", 30000), "--overwrite", "--grace", "0.2"}, plan);
  ::close(unread[1]);
  // 30,000 log lines fill the pipe long before the search could end; an instrumented build on a
  // busy machine takes a while to get there, so the test waits until the pipe is full: half its
  // capacity or more, and no more coming. (How much fits depends on the sizes of the writes,
  // since the pipe keeps them in pages.)
  const int capacity = ::fcntl(unread[0], F_GETPIPE_SZ);
  const auto start = std::chrono::steady_clock::now();
  auto grew = start;
  // FIONREAD tells how many bytes are waiting without taking them out, so the pipe stays full.
  // Starting before at -1 makes the first pass count as a change even when nothing is queued yet.
  for (int queued = 0, before = -1; ::ioctl(unread[0], FIONREAD, &queued) == 0;) {
    const auto now = std::chrono::steady_clock::now();
    if (queued != before) grew = now;
    before = queued;
    // Both conditions are needed: a quiet pipe may belong to a runner that has not printed yet,
    // and a half full one may still be filling. With a capacity of 65536 bytes, at least 32768
    // must be queued and unchanged for over 500 ms.
    const bool full = queued >= capacity / 2 && now - grew > std::chrono::milliseconds(500);
    if (full || now - start > std::chrono::seconds(20)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGINT);
  // The pause keeps the signals apart. A second SIGINT sent while the first is still pending would
  // merge with it and count as one.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(pid, SIGINT);
  const auto second = std::chrono::steady_clock::now();
  int status = 0;
  bool reaped = false;
  // The comparison binds tighter than the assignment, so reaped becomes true once the process has
  // been collected. WNOHANG keeps each call from blocking, which lets the 20 s limit work.
  while (!(reaped = ::waitpid(pid, &status, WNOHANG) == pid) &&
         std::chrono::steady_clock::now() - second < std::chrono::seconds(20)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto took = std::chrono::steady_clock::now() - second;
  // SIGKILL cannot be caught or held back, so the blocking wait after it returns. The status then
  // shows a signal, and the exit check below fails too.
  if (!reaped) {  // so that the test does not wait for good
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ::close(unread[0]);
  EXPECT_TRUE(reaped) << "still running 20 s after the second Ctrl-C";
  // WaitForProgram reports 130 both for an exit with 130 and for death by SIGINT. The raw status
  // tells them apart, and only the runner's own exit is accepted.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
  // The grace of 0.2 s and the two seconds make 2.2 s; the limit of 5 s leaves room for a busy
  // machine.
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_THAT(ReadBytes(ErrFile()), HasSubstr("kalibrix-run ends now"));
  // Rows must be in the file although the runner was ended early, so results cannot wait for the
  // end of the search to be written.
  EXPECT_GE(DataRows(File("result.txt")).size(), 1u);
}

}  // namespace
}  // namespace runner_test
