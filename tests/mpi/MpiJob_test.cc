// kalibrix-run-mpi end to end: real MPI jobs of 3 ranks on this machine (rank 0 and two workers),
// with the real example kernels, compared with kalibrix-run.
//
// Every job runs as
//   mpirun --oversubscribe -np 3 --mca pml ob1 --mca btl self,vader
//          --mca btl_vader_single_copy_mechanism none kalibrix-run-mpi CONFIG.ini ...
// that is: more ranks than cores allowed, shared memory only, no single-copy transfers (they
// need ptrace rights that containers often withhold). Open MPI refuses to run as root unless
// told; the two variables that allow it are set for these jobs only.

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/RunnerTestSupport.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using runner_test::DataRows;
using runner_test::Lines;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// The programs and kernels are taken from the build tree, not from an installed copy.
const std::string kMpiRunner = std::string(KALIBRIX_BINARY_DIR) + "/src/mpi/kalibrix-run-mpi";
const std::string kRunner = std::string(KALIBRIX_BINARY_DIR) + "/src/cli/kalibrix-run";
const std::string kKernels = std::string(KALIBRIX_BINARY_DIR) + "/examples/kernels";
// The order of the words matters: the word at index 3 is the number of ranks, and
// RunsThatEndBeforeTheSearchEndEveryRank replaces it by that index.
const std::vector<std::string> kMpirun = {KALIBRIX_MPIRUN, "--oversubscribe",
                                          "-np",           "3",
                                          "--mca",         "pml",
                                          "ob1",           "--mca",
                                          "btl",           "self,vader",
                                          "--mca",         "btl_vader_single_copy_mechanism",
                                          "none"};

using TJob = runner_test::TRun;
using runner_test::SpawnProgram;
using runner_test::TSpawnPlan;
using runner_test::WaitForProgram;

std::string HostName() {
  // The array starts zeroed and gethostname is told of one byte less, so the name ends in a NUL
  // even if it had to be cut.
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

// Fixture for the job tests. A job reads run.ini and params.def from the test's folder and leaves
// result.txt, stdout.txt and stderr.txt there; the helpers start programs, wait for them, and look
// into /proc for the processes that belong to the test. The file names are fixed, so a test runs
// its jobs one after the other and reads what it needs before starting the next.
class MpiJobTest : public ::testing::Test {
 protected:
  // Three parameters, each between -2 and 2. Config names this file in each configuration it
  // writes, so it has to exist before a job starts.
  void SetUp() override {
    Write("params.def", "# the Rosenbrock valley\n-2\t2\t# x\n-2\t2\t# y\n-2\t2\t# z\n");
  }

  std::string File(const std::string& name) const { return FTemp.File(name); }
  // The stream is a temporary that closes at the end of the statement, so the text is in the file
  // before the path is returned and a program can be started on it.
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(File(name), std::ios::binary) << text;
    return File(name);
  }

  // A configuration in the test folder.
  std::string Config(const std::string& kernel, const std::string& interface,
                     const std::string& algorithm, int epochs,
                     const std::string& arguments = "") const {
    // A second call replaces run.ini, so just the latest configuration can be run. The arguments
    // are pasted in as they are: a line break in them starts a new key, as "%pn%
    // rosenbrock\nResiduals=1" puts Residuals=1 on a line of its own under [CostFunction].
    return Write("run.ini", "[CostFunction]\nFileName=" + kernel +
                                "\nStaticArguments=" + arguments +
                                "\nParamDefinitionFileName=params.def\nInterface=" + interface +
                                "\n[Solver]\nMaxEpochs=" + std::to_string(epochs) +
                                "\nResultFile=result.txt\nSearchAlgorithm=" + algorithm + "\n");
  }

  // Starts `words` with standard input from /dev/null and the outputs into files; the pipe
  // folder is the test's own, and Open MPI may run as root in this process only.
  pid_t Start(const std::vector<std::string>& words) { return SpawnProgram(words, Plan()); }
  TJob Wait(pid_t pid) { return WaitForProgram(pid, Plan()); }
  // Start and Wait both build their plan here, so the two agree on the folder and on the output
  // files of the program.
  TSpawnPlan Plan() const {
    return {FTemp.Path(),
            File("stdout.txt"),
            File("stderr.txt"),
            false,
            -1,
            {"OMPI_ALLOW_RUN_AS_ROOT=1", "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1"}};
  }

  // Returns the process of mpirun, not that of a rank; Ranks finds the ranks from it.
  pid_t StartMpi(const std::vector<std::string>& arguments) {
    std::vector<std::string> words = kMpirun;
    words.push_back(kMpiRunner);
    words.insert(words.end(), arguments.begin(), arguments.end());
    return Start(words);
  }
  TJob RunMpi(const std::vector<std::string>& arguments) { return Wait(StartMpi(arguments)); }

  // Writes the same result.txt as a job under mpirun, so a caller that compares the two must read
  // the first file before calling this.
  TJob RunLocal(const std::vector<std::string>& arguments) {
    std::vector<std::string> words{kRunner};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return Wait(Start(words));
  }

  // The processes of the job started as `mpirun`, by rank.
  std::vector<pid_t> Ranks(pid_t mpirun) const {
    // A rank that is not found keeps -1. Callers must check for it before they pass the value to
    // kill.
    std::vector<pid_t> ranks(3, -1);
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      // The process folders in /proc have names of digits alone; entries such as "meminfo" are
      // passed over.
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string stat = ReadBytes("/proc/" + name + "/stat");
      // The command name stands in parentheses and may itself hold blanks or a ')', so the fields
      // are counted from the last one. In "812 (kalibrix-run-mp) S 800 ..." the text from close +
      // 2 on is "S 800 ...", which gives state S and parent 800.
      const std::size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(stat.substr(close + 2));
      std::string state;
      pid_t parent = 0;
      fields >> state >> parent;
      // Kernels started by a rank inherit its environment, rank number included. Taking direct
      // children of mpirun alone keeps a kernel from being mistaken for its rank.
      if (parent != mpirun) continue;
      const std::string environment = ReadBytes("/proc/" + name + "/environ");
      // Entries in environ are separated by NUL bytes. The NUL in front ties the match to the
      // start of an entry, so a longer variable name that ends in the same text does not count.
      const std::string key = std::string(1, '\0') + "OMPI_COMM_WORLD_RANK=";
      const std::size_t at = environment.find(key);
      if (at == std::string::npos) continue;
      // The NUL that ends the entry also ends the number for atoi: "OMPI_COMM_WORLD_RANK=2" gives
      // 2, whatever follows it.
      const int rank = std::atoi(environment.c_str() + at + key.size());
      // The check keeps the index inside the three slots.
      if (rank >= 0 && rank < 3) ranks[rank] = std::stoi(name);
    }
    return ranks;
  }

  // Waits until standard output holds `count` lines with `text` (at most 60 s).
  bool WaitForLines(const std::string& text, std::size_t count = 1) {
    // The steady clock is used because setting the system time must not shorten or stretch the
    // limit.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
      // The whole output file is read again in each round, so lines that arrived since the last
      // look are counted, and the wait ends as soon as there are enough of them.
      if (CountLines(text) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::size_t CountLines(const std::string& text) const {
    std::size_t count = 0;
    for (const std::string& line : Lines(ReadBytes(File("stdout.txt")))) {
      // The comparison adds 0 or 1, so a line that holds the text twice still counts once.
      count += line.find(text) != std::string::npos;
    }
    return count;
  }

  // Processes still running that this test started, directly or not (the ranks, their kernels
  // and kernel hosts): all of them have the test's pipe folder in their environment. Those
  // ending as the job ends are given a few seconds.
  std::vector<std::string> LeftOver() const {
    // The first look comes before any sleep, so a job that has already ended costs no waiting. If
    // the limit passes, the result is what the last look found, ready to be shown by the failed
    // expectation.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<std::string> left = Running();
    while (!left.empty() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      left = Running();
    }
    return left;
  }
  std::vector<std::string> Running() const {
    // The search below adds a closing NUL, so the whole value has to match: a process whose folder
    // is "/tmp/a1" is not taken for one of a test in "/tmp/a".
    const std::string mark = std::string(1, '\0') + "XDG_RUNTIME_DIR=" + FTemp.Path().string();
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (("\0" + ReadBytes("/proc/" + name + "/environ")).find(mark + '\0') == std::string::npos) {
        continue;
      }
      std::string command = ReadBytes("/proc/" + name + "/cmdline");
      // The words in cmdline are separated by NUL bytes; as blanks they make a readable command in
      // the failure message.
      std::replace(command.begin(), command.end(), '\0', ' ');
      left.push_back(name + ": " + command);
    }
    return left;
  }

  // Socket files of kernels still in the pipe folder: a kernel ended in order removes its own.
  std::vector<std::string> Sockets() const {
    std::vector<std::string> sockets;
    // With an error code the iterator does not throw when the folder is missing but starts at its
    // end, so a missing folder counts as one without sockets.
    std::error_code error;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(FTemp.Path() / "kalibrix", error)) {
      sockets.push_back(entry.path().filename());
    }
    return sockets;
  }

  // GoogleTest makes a new fixture object for each test, so each has a folder of its own. Its path
  // is also the mark by which Running recognises the test's processes.
  TTempFolder FTemp{"kalibrix-mpi"};
};

// --- the same result file as a local search --------------------------------------------------

struct TSameCase {
  // Becomes the end of the test's name, so it must be unique in the list and consist of letters,
  // digits or underscores.
  const char* Name;
  const char* Kernel;  // in the example kernels' folder
  const char* Interface;
  // May hold a line break to add a further key to the [CostFunction] section.
  const char* Arguments;
  const char* Algorithm;
  int Epochs;
};

// GoogleTest calls this to describe the parameter; otherwise it would print the bytes of the
// struct.
void PrintTo(const TSameCase& c, std::ostream* out) { *out << c.Name; }

class SameResultsTest : public MpiJobTest, public ::testing::WithParamInterface<TSameCase> {};

// One job under mpirun gives the reference bytes, then two local runs with the same configuration
// and seed must reproduce them. The job comes first because its start-up message and output are
// checked as well.
TEST_P(SameResultsTest, ResultFileIsByteIdenticalToLocalRunsWithTwoAndOneInstances) {
  const TSameCase& c = GetParam();
  const std::string config =
      Config(kKernels + "/" + c.Kernel, c.Interface, c.Algorithm, c.Epochs, c.Arguments);
  // All three runs use seed 11, without which the searches could not be compared byte by byte.
  // They share one result file, hence --overwrite.
  const TJob job = RunMpi({config, "--seed", "11", "--overwrite"});
  ASSERT_EQ(job.Status, 0) << job.Out << job.Err;
  // Three ranks give two kernel instances, as rank 0 runs none; the two workers share a host, so
  // they are reported as one range.
  EXPECT_THAT(job.Err,
              HasSubstr("kalibrix-run-mpi: 2 kernel instances: " + HostName() + " (ranks 1-2)"));
  EXPECT_THAT(Lines(job.Out).back(), HasSubstr(": SEARCH TERMINATED"));
  // Kept in memory because the local runs below write to the same file.
  const std::string distributed = ReadBytes(File("result.txt"));
  // Asks for at least two rows, so that the comparison is not passed by two files that hold hardly
  // any results.
  ASSERT_GE(DataRows(File("result.txt")).size(), 2u);
  // Two instances match the two workers of the job; one instance shows that the results do not
  // depend on how many evaluations can run at the same time.
  for (const char* instances : {"2", "1"}) {
    SCOPED_TRACE(std::string("--instances ") + instances);
    const TJob local = RunLocal({config, "--seed", "11", "--overwrite", "--instances", instances});
    ASSERT_EQ(local.Status, 0) << local.Err;
    EXPECT_EQ(ReadBytes(File("result.txt")), distributed);
  }
}

// Four algorithms run with both the pipe kernel and the library, LevenbergMarquardt with the pipe
// kernel alone. That makes nine cases of three runs each, 27 runs in all.
INSTANTIATE_TEST_SUITE_P(
    AllSearchesBothKernels, SameResultsTest,
    ::testing::Values(
        TSameCase{"PipeGradient", "pipe-kernel", "NamedPipe", "%pn% rosenbrock",
                  "NumericalGradientDescent", 4},
        TSameCase{"PipeNelderMead", "pipe-kernel", "NamedPipe", "%pn% rosenbrock", "Nelder-Mead",
                  30},
        TSameCase{"PipeAnnealing", "pipe-kernel", "NamedPipe", "%pn% rosenbrock",
                  "SimulatedAnnealing", 30},
        TSameCase{"LibraryGradient", "rosenbrock.so", "DLL", "", "NumericalGradientDescent", 4},
        TSameCase{"LibraryNelderMead", "rosenbrock.so", "DLL", "", "Nelder-Mead", 30},
        TSameCase{"LibraryAnnealing", "rosenbrock.so", "DLL", "", "SimulatedAnnealing", 30},
        TSameCase{"PipeCmaEs", "pipe-kernel", "NamedPipe", "%pn% rosenbrock", "CMA-ES", 10},
        TSameCase{"LibraryCmaEs", "rosenbrock.so", "DLL", "", "CMA-ES", 10},
        // The residuals travel from the workers: the line after the arguments declares them.
        TSameCase{"PipeLevenbergMarquardt", "pipe-kernel", "NamedPipe",
                  "%pn% rosenbrock\nResiduals=1", "LevenbergMarquardt", 30}),
    [](const ::testing::TestParamInfo<TSameCase>& info) { return info.param.Name; });

// --- start-up check --------------------------------------------------------------------------

TEST_F(MpiJobTest, AWorkerThatCannotStartItsKernelEndsTheRunBeforeTheSearch) {
  const std::string host = HostName();
  // A library missing on every node; a pipe kernel that ends at once on rank 2 only (its
  // environment is its rank's).
  const std::string fails = Write("fails-on-rank-2.sh",
                                  "#!/bin/sh\n"
                                  "[ \"$OMPI_COMM_WORLD_RANK\" = 2 ] && exit 3\n"
                                  "exec " +
                                      kKernels + "/pipe-kernel \"$@\"\n");
  // A file written by a stream is not executable, and this one is started as a program. The add
  // option leaves its other permissions as they are.
  fs::permissions(fails, fs::perms::owner_exec, fs::perm_options::add);
  struct TCase {
    std::string Kernel, Interface, Arguments;
    // The ranks that must report a failure; the loop below also checks that the other worker is
    // not blamed.
    std::vector<int> Failing;
    std::string Reason;
  };
  // The missing library stops both workers. The script stops rank 2 alone, while on rank 1 its
  // exec line turns the shell into the real kernel.
  const TCase cases[] = {
      {File("missing.so"), "DLL", "", {1, 2}, "Library " + File("missing.so") + " not found"},
      {fails, "NamedPipe", "%pn% rosenbrock", {2}, "does not exist"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Kernel);
    const TJob job =
        RunMpi({Config(c.Kernel, c.Interface, "Nelder-Mead", 10, c.Arguments), "--overwrite"});
    // Status 2 stands for a run that did not get as far as the search; a search that ends with an
    // error gives 1 and an interrupted one 130 in the tests below.
    EXPECT_EQ(job.Status, 2) << job.Err;
    for (int rank = 1; rank <= 2; ++rank) {
      const std::string line = "kalibrix-run-mpi: rank " + std::to_string(rank) + " on " + host +
                               " cannot start its kernel: ";
      if (std::find(c.Failing.begin(), c.Failing.end(), rank) != c.Failing.end()) {
        EXPECT_THAT(job.Err, AllOf(HasSubstr(line), HasSubstr(c.Reason)));
      } else {
        EXPECT_THAT(job.Err, Not(HasSubstr(line)));
      }
    }
    EXPECT_THAT(job.Out, Not(HasSubstr("STARTING SEARCH")));
    // Neither case may create the file, so the check holds for the second case without clearing
    // the folder in between.
    EXPECT_FALSE(fs::exists(File("result.txt")));
    // In the second case rank 1 has a working kernel by then; it too has to be gone.
    EXPECT_THAT(LeftOver(), ::testing::IsEmpty());
  }
}

TEST_F(MpiJobTest, RunsThatEndBeforeTheSearchEndEveryRank) {
  // This configuration is valid, so the first case can fail for its single rank alone and the
  // third for its seed "x" alone.
  const std::string config = Config(kKernels + "/rosenbrock.so", "DLL", "Nelder-Mead", 10);
  struct TCase {
    std::string Ranks;
    std::vector<std::string> Arguments;
    int Status;
    std::string Says;
  };
  const TCase cases[] = {
      {"1", {config}, 2, "kalibrix-run-mpi: the job has 1 rank; it needs at least 2"},
      {"3", {File("missing.ini")}, 2, "configuration file '" + File("missing.ini") + "' not found"},
      {"3", {config, "--seed", "x"}, 2, "usage: mpirun -np P kalibrix-run-mpi CONFIG.ini"},
      {"3", {"--help"}, 0, "usage: mpirun -np P kalibrix-run-mpi CONFIG.ini"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Says);
    std::vector<std::string> words = kMpirun;
    // Replaces the "3" that follows "-np" in kMpirun.
    words[3] = c.Ranks;
    words.push_back(kMpiRunner);
    words.insert(words.end(), c.Arguments.begin(), c.Arguments.end());
    const TJob job = Wait(Start(words));
    EXPECT_EQ(job.Status, c.Status) << job.Err;
    // The help goes with status 0 and the errors with status 2; searching both outputs together
    // leaves open which of them carries the text.
    EXPECT_THAT(job.Out + job.Err, HasSubstr(c.Says));
    EXPECT_FALSE(fs::exists(File("result.txt")));
    EXPECT_THAT(LeftOver(), ::testing::IsEmpty());
  }
}

// --- faults ----------------------------------------------------------------------------------

TEST_F(MpiJobTest, AKernelThatFailsOnAWorkerEndsTheSearchAndEveryInstance) {
  // Its replies are numbers at first, then not.
  const std::string kernel = Write("broken_kernel.py",
                                   "#!/usr/bin/python3\n"
                                   "import sys\n"
                                   "sys.dont_write_bytecode = True\n"
                                   "sys.path.insert(0, '" +
                                       kKernels +
                                       "')\n"
                                       "import pipe_kernel\n"
                                       "calls = [0]\n"
                                       "def cost(x):\n"
                                       "    calls[0] += 1\n"
                                       "    return 'no number' if calls[0] > 5 else sum(x)\n"
                                       "pipe_kernel.FUNCTIONS['broken'] = cost\n"
                                       "pipe_kernel.serve(sys.argv[1], 'broken')\n");
  fs::permissions(kernel, fs::perms::owner_exec, fs::perm_options::add);
  // Each worker's kernel counts its own calls: five return a number, the sixth returns 'no
  // number'. The limit of 1000 epochs leaves the search ample room to get there.
  const TJob job =
      RunMpi({Config(kernel, "NamedPipe", "Nelder-Mead", 1000, "%pn%"), "--overwrite"});
  EXPECT_EQ(job.Status, 1) << job.Out << job.Err;
  // Either worker can be the first to reach its sixth call, so both rank numbers are accepted.
  EXPECT_THAT(job.Err, AllOf(HasSubstr("the search ended with an error"),
                             ::testing::ContainsRegex("rank [12] on " + HostName()),
                             HasSubstr("no number")));
  // The closing line is expected after an error too, not just after a search that ran to its end.
  EXPECT_THAT(Lines(job.Out).back(), HasSubstr(": SEARCH TERMINATED"));
  EXPECT_THAT(LeftOver(), ::testing::IsEmpty());
}

// Runs the same search three times: under mpirun with one crash and a retry, locally without a
// crash, and again from a shortened archive. The three result files must be identical, so neither
// the retry nor the continuation may leave a trace in the results.
TEST_F(MpiJobTest, AFailedEvaluationIsRetriedOnAFreshKernelAndAContinuationGoesOnFromTheArchive) {
  // The first kernel to reach its sixth evaluation crashes, once for the whole job.
  const std::string kernel = Write("crash_once.py",
                                   "#!/usr/bin/python3\n"
                                   "import os, sys\n"
                                   "sys.dont_write_bytecode = True\n"
                                   "sys.path.insert(0, '" +
                                       kKernels +
                                       "')\n"
                                       "import pipe_kernel\n"
                                       "calls = [0]\n"
                                       "def cost(x):\n"
                                       "    calls[0] += 1\n"
                                       "    if calls[0] == 6:\n"
                                       "        try:\n"
                                       "            os.close(os.open('" +
                                       File("crashed") +
                                       "', os.O_CREAT | os.O_EXCL))\n"
                                       "            os._exit(3)\n"
                                       "        except FileExistsError:\n"
                                       "            pass\n"
                                       "    return sum(v * v for v in x)\n"
                                       "pipe_kernel.FUNCTIONS['once'] = cost\n"
                                       "pipe_kernel.serve(sys.argv[1], 'once')\n");
  fs::permissions(kernel, fs::perms::owner_exec, fs::perm_options::add);
  const std::string config = Config(kernel, "NamedPipe", "Nelder-Mead", 30, "%pn%");
  const std::string archive = File("runs.db");
  const TJob job =
      RunMpi({config, "--seed", "11", "--overwrite", "--retry-failed", "1", "--archive", archive});
  ASSERT_EQ(job.Status, 0) << job.Out << job.Err;
  // Creating the file with O_EXCL succeeds for one process alone, so one kernel exits and the
  // other carries on when it comes to its sixth call. The file's presence proves that the crash
  // took place.
  EXPECT_TRUE(fs::exists(File("crashed")));
  EXPECT_THAT(job.Out, HasSubstr("EVALUATION RETRIED"));
  const std::string retried = ReadBytes(File("result.txt"));
  // The file "crashed" is still there, so this kernel passes its sixth call without exiting and
  // gives the undisturbed result.
  const TJob local = RunLocal({config, "--seed", "11", "--overwrite"});
  ASSERT_EQ(local.Status, 0) << local.Err;
  EXPECT_EQ(ReadBytes(File("result.txt")), retried);

  // As if the job had been killed after a third of its evaluations.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(archive.c_str(), &db), SQLITE_OK);
  // The division is one of integers: with a highest id of 100, the rows up to 33 stay and 34 to
  // 100 are deleted.
  ASSERT_EQ(
      sqlite3_exec(db, "DELETE FROM evaluations WHERE id > (SELECT max(id) / 3 FROM evaluations)",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  // Closed before the next job opens the same archive.
  sqlite3_close(db);
  // No seed is given here, yet the result must equal that of the run with seed 11.
  const TJob continued = RunMpi({config, "--continue", "--archive", archive});
  ASSERT_EQ(continued.Status, 0) << continued.Out << continued.Err;
  EXPECT_THAT(continued.Err, HasSubstr("answered from the evaluation archive"));
  EXPECT_EQ(ReadBytes(File("result.txt")), retried);
  EXPECT_THAT(LeftOver(), ::testing::IsEmpty());
}

struct TInterruptCase {
  const char* Name;
  int Signal;
  bool ToMpirun;  // else to every rank, as srun and scancel do
};

void PrintTo(const TInterruptCase& c, std::ostream* out) { *out << c.Name; }

class InterruptTest : public MpiJobTest, public ::testing::WithParamInterface<TInterruptCase> {};

// Sends the signal once the search is under way, then checks that the job ended in order: a common
// exit status, the closing line, a partial result file, and no sockets or processes left.
TEST_P(InterruptTest, RankZeroFinishesTheEpochWritesTheResultsAndTheWorkersEndTheirKernels) {
  const TInterruptCase& c = GetParam();
  // So many epochs keep the search from finishing by itself before the signal arrives; the upper
  // bound on the rows below confirms it.
  const pid_t mpirun = StartMpi(
      {Config(kKernels + "/pipe-kernel", "NamedPipe", "Nelder-Mead", 30000, "%pn% rosenbrock"),
       "--overwrite"});
  // A position line shows that the search is running; a signal sent earlier would test the
  // start-up instead.
  ASSERT_TRUE(WaitForLines(": POS: ("));
  if (c.ToMpirun) {
    ::kill(mpirun, c.Signal);
  } else {
    // The list is made once, before the first signal, so a rank that ends quickly cannot drop out
    // of it.
    for (const pid_t rank : Ranks(mpirun)) {
      // A rank that was not found is -1, and kill would take that as every process this user may
      // signal. The assertion leaves the test before that can happen.
      ASSERT_GT(rank, 0);
      ::kill(rank, c.Signal);
    }
  }
  const TJob job = Wait(mpirun);
  // All three cases expect 130, although SIGTERM and SIGUSR1 have other numbers than SIGINT.
  EXPECT_EQ(job.Status, 130) << job.Err;
  EXPECT_THAT(job.Err, HasSubstr("cancel requested"));
  EXPECT_THAT(Lines(job.Out).back(), HasSubstr(": SEARCH TERMINATED"));
  const auto rows = DataRows(File("result.txt"));
  EXPECT_GE(rows.size(), 1u);
  EXPECT_LT(rows.size(), 30000u);
  // Ended in order: each worker's kernel removed its socket.
  EXPECT_THAT(Sockets(), ::testing::IsEmpty());
  EXPECT_THAT(LeftOver(), ::testing::IsEmpty());
}

// SIGUSR1 goes to mpirun alone, which Open MPI lets pass it on to the ranks.
INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest,
                         ::testing::Values(TInterruptCase{"CtrlCToEveryRank", SIGINT, false},
                                           TInterruptCase{"SigtermToEveryRank", SIGTERM, false},
                                           TInterruptCase{"Sigusr1ToMpirun", SIGUSR1, true}),
                         [](const ::testing::TestParamInfo<TInterruptCase>& info) {
                           return info.param.Name;
                         });

// SIGKILL cannot be caught, so the rank has no chance to end its kernel in order. For that reason
// the sockets are not checked here, though no process may remain.
TEST_F(MpiJobTest, AKilledWorkerRankEndsTheJobAndTheFinishedEpochsAreOnDisk) {
  const pid_t mpirun = StartMpi(
      {Config(kKernels + "/pipe-kernel", "NamedPipe", "Nelder-Mead", 30000, "%pn% rosenbrock"),
       "--overwrite"});
  ASSERT_TRUE(WaitForLines(": POS: (", 20));
  // Counted before the pause, so that each epoch in the number has had the full 1.3 s to reach the
  // file. Epochs that finish during the pause can only raise the number of rows, which is why the
  // check below is "at least".
  const std::size_t finished = CountLines(": POS: (");
  // More than the second within which the result lines reach the file.
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  // Rank 2 is a worker; rank 0, which writes the results, is left alone.
  const pid_t worker = Ranks(mpirun)[2];
  ASSERT_GT(worker, 0);
  ::kill(worker, SIGKILL);
  const TJob job = Wait(mpirun);
  EXPECT_NE(job.Status, 0);
  const std::size_t written = DataRows(File("result.txt")).size();
  EXPECT_GE(written, finished);
  EXPECT_LT(written, 30000u);
  EXPECT_THAT(LeftOver(), ::testing::IsEmpty());
}

}  // namespace
