// Several kernel instances and several starts, run through kalibrix-run on the example kernels:
// for a seed, whatever the number of instances, the result file, the log and the chart are those
// of one instance, and each start's result file is that of a single search with its seed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "RunnerTestSupport.h"

namespace runner_test {
namespace {

using ::testing::HasSubstr;
using ::testing::SizeIs;

class ParallelTest : public RunnerTest {
 protected:
  // `extra` comes last, after the [Solver] keys, so it can open a section of its own such as
  // [Parallel]. Each call overwrites box.def and search.ini, so a run must have ended before the
  // next configuration is written.
  std::string Configuration(const std::string& algorithm, bool pipe, int epochs,
                            const std::string& resultFile, const std::string& extra = "") {
    // Three parameters with unequal bounds. The box contains (1, 1, 1), where the
    // three-dimensional Rosenbrock function has its minimum.
    Write("box.def", "-2\t2\t# x\n-1.5\t2\t# y\n-1\t1.2\t# z\n");
    // The + operators bind tighter than the conditional, so each branch is a complete set of
    // kernel lines.
    const std::string kernel = pipe ? "FileName=" + kKernels +
                                          "/pipe-kernel\nStaticArguments=%pn% rosenbrock\n"
                                          "Interface=NamedPipe\n"
                                    : "FileName=" + kKernels + "/rosenbrock.so\nInterface=DLL\n";
    return Write("search.ini", "[CostFunction]\n" + kernel +
                                   "ParamDefinitionFileName=box.def\nSearchDirection=minimise\n"
                                   "[Solver]\nMaxEpochs=" +
                                   std::to_string(epochs) + "\nResultFile=" + resultFile +
                                   "\nSearchAlgorithm=" + algorithm + "\n" + extra);
  }
};

// Four algorithms, two kinds of kernel and three instance counts make 24 runs, each group of three
// sharing one configuration and one seed.
TEST_F(ParallelTest, ResultsLogAndChartAreThoseOfOneInstance) {
  const struct {
    const char* Algorithm;
    int Epochs;
  } searches[] = {{"NumericalGradientDescent", 12},
                  {"Nelder-Mead", 60},
                  {"SimulatedAnnealing", 60},
                  {"CMA-ES", 30}};
  for (const auto& search : searches) {
    for (const bool pipe : {false, true}) {
      SCOPED_TRACE(std::string(search.Algorithm) + (pipe ? ", pipe kernel" : ", library kernel"));
      const std::string config = Configuration(search.Algorithm, pipe, search.Epochs, "r.txt");
      std::string result, log, chart;
      // The run with one instance must stay first, since it fills the references and skips the
      // comparisons below.
      for (const int instances : {1, 3, 8}) {
        const TRun run = Run({config, "--overwrite", "--seed", "5", "--chart", File("c.svg"),
                              "--instances", std::to_string(instances)});
        ASSERT_EQ(run.Status, 0) << run.Err;
        if (instances == 1) {
          result = ReadBytes(File("r.txt"));
          log = WithoutTimes(run.Out);
          chart = ReadBytes(File("c.svg"));
          // More than five rows are required so that the comparisons are not satisfied by empty or
          // nearly empty files.
          ASSERT_THAT(DataRows(File("r.txt")), SizeIs(::testing::Gt(5)));
          continue;
        }
        EXPECT_EQ(ReadBytes(File("r.txt")), result) << instances << " instances";
        EXPECT_EQ(WithoutTimes(run.Out), log) << instances << " instances";
        EXPECT_EQ(ReadBytes(File("c.svg")), chart) << instances << " instances";
        // The spare instances did evaluate points ahead.
        EXPECT_THAT(run.Err, ::testing::Not(HasSubstr(" (0 ahead")));
      }
    }
  }
}

TEST_F(ParallelTest, EachStartWritesTheResultsOfASingleSearchWithItsSeed) {
  // The result file lies in a subfolder, which is created before the run.
  fs::create_directory(File("results"));
  const std::string config =
      Configuration("Nelder-Mead", false, 40, "results/run.txt", "[Parallel]\nStarts=3\n");
  // Start k searches with seed 19 + k, so the three starts use 20, 21 and 22. Two instances serve
  // three starts, so the starts outnumber the instances.
  const TRun run = Run({config, "--overwrite", "--seed", "20", "--instances", "2"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_THAT(run.Out, HasSubstr("3 starts, each with a result file of its own"));
  for (int start = 1; start <= 3; ++start) {
    EXPECT_THAT(run.Out, HasSubstr("start " + std::to_string(start) + " of 3 (seed " +
                                   std::to_string(19 + start) + ") ended: epoch limit"));
  }
  const std::vector<std::vector<std::string>> summary = DataRows(File("results/run-summary.txt"));
  // One row per start. The check must stop the test on failure, because the loop below indexes the
  // rows.
  ASSERT_THAT(summary, SizeIs(3));
  // Begins at the second row and compares each with the one before. The search minimises, so best
  // first means values that do not fall from row to row; equal ones are allowed.
  for (size_t row = 1; row < summary.size(); ++row) {
    EXPECT_LE(std::stold(summary[row - 1][5]), std::stold(summary[row][5])) << "best first";
  }

  for (int start = 1; start <= 3; ++start) {
    // Reuses search.ini, which the finished run no longer needs. Each round overwrites single.txt
    // with the search for the next seed, 20 for start 1 up to 22 for start 3.
    const std::string single =
        Configuration("Nelder-Mead", false, 40, "single.txt");  // one start, the same seed
    ASSERT_EQ(Run({single, "--overwrite", "--seed", std::to_string(19 + start)}).Status, 0);
    // The fixed "00" matches the three-digit numbering for starts 1 to 9 only; a tenth would need
    // another prefix.
    EXPECT_EQ(ReadBytes(File("results/run-00" + std::to_string(start) + ".txt")),
              ReadBytes(File("single.txt")))
        << "start " << start;
  }
}

TEST_F(ParallelTest, SeveralStartsCannotBeResumed) {
  const std::string config =
      Configuration("NumericalGradientDescent", false, 10, "r.txt", "[Parallel]\nStarts=2\n");
  // Three parameters and a cost, matching the box's dimensions, so that the two starts are what
  // the refusal is about.
  Write("earlier.txt", "1\t1\t1\t0\n");
  const TRun run = Run({config, "--overwrite", "--resume", File("earlier.txt")});
  EXPECT_EQ(run.Status, 2);
  EXPECT_THAT(run.Err, HasSubstr("cannot be resumed"));
  // With r.txt as the result file, the first start would write r-001.txt. Its absence shows that
  // the refusal came before any start had left results.
  EXPECT_FALSE(fs::exists(File("r-001.txt")));
}

}  // namespace
}  // namespace runner_test
