// kalibrix-run with CMA-ES: the population from the configuration or the command line, and the
// notice for a search algorithm the program does not know.

#include <gmock/gmock.h>

#include "RunnerTestSupport.h"
#include "cli/RunnerArguments.h"
#include "platform/Errors.h"

namespace runner_test {
namespace {

using ::testing::HasSubstr;

// Covers the choice of the CMA-ES population and the fallback for an unknown algorithm name. The
// parser test needs no process; the other tests write params.def in SetUp, build run.ini with
// Config and judge a real run by its status, its output streams and result.txt. Which population
// won is read from the evaluation count on standard error.
TEST(RunnerCmaEsArgumentsTest, PopulationOption) {
  EXPECT_EQ(ParseRunnerArguments({"c.ini", "--population", "24"}).Population, 24);
  EXPECT_EQ(ParseRunnerArguments({"c.ini", "--population=8"}).Population, 8);
  EXPECT_FALSE(ParseRunnerArguments({"c.ini"}).Population);
  try {
    ParseRunnerArguments({"c.ini", "--population", "many"});
    ADD_FAILURE() << "accepted";
  } catch (const EKalibrixError& e) {
    EXPECT_THAT(e.what(), HasSubstr("--population needs a whole number, not 'many'"));
  }
}

class RunnerCmaEsTest : public RunnerTest {
 protected:
  // The base class creates the folder that Write uses, so its SetUp has to come first.
  void SetUp() override {
    RunnerTest::SetUp();
    Write("params.def", "-2\t2\t# x\n-2\t2\t# y\n");
  }

  // The extra text follows SearchAlgorithm and so lands in the [Solver] section. Each call
  // replaces run.ini.
  std::string Config(const std::string& algorithm, const std::string& extra = "") {
    return Write("run.ini", "[CostFunction]\nFileName=" + kKernels +
                                "/rosenbrock.so\nParamDefinitionFileName=params.def\n"
                                "Interface=DLL\n[Solver]\nMaxEpochs=10\nResultFile=result.txt\n"
                                "SearchAlgorithm=" +
                                algorithm + "\n" + extra);
  }
};

// Ten generations ask for the start and ten populations: 6 points each for two parameters by
// default, else the configuration's, else the command line's.
TEST_F(RunnerCmaEsTest, PopulationComesFromTheConfigurationOrTheCommandLine) {
  struct Case {
    std::string extraConfig;
    std::vector<std::string> options;
    int lambda;
  };
  const Case cases[] = {
      {"", {}, 6}, {"Population=9\n", {}, 9}, {"Population=9\n", {"--population", "12"}, 12}};
  for (const Case& c : cases) {
    // The cases share one folder, so from the second case on result.txt already exists and
    // --overwrite is needed.
    std::vector<std::string> arguments = {Config("CMA-ES", c.extraConfig), "--overwrite"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const TRun run = Run(arguments);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_THAT(run.Out, HasSubstr("CMA-ES solver selected\n"));
    // One start point plus ten populations gives 61, 91 and 121 evaluations for populations of 6,
    // 9 and 12.
    EXPECT_THAT(run.Err, HasSubstr("evaluations: " + std::to_string(1 + 10 * c.lambda) +
                                   " asked for"));
    // The file gets one row per epoch, not per evaluation, so the count stays 10 whatever the
    // population.
    EXPECT_EQ(DataRows(File("result.txt")).size(), 10u);
  }

  // The value 1 is a whole number and passes the parser; the range check in the started program
  // refuses it.
  const TRun refused = Run({Config("CMA-ES"), "--overwrite", "--population", "1"});
  EXPECT_EQ(refused.Status, 2);
  EXPECT_THAT(refused.Err, HasSubstr("Population must be from 2 to 10000"));
}

TEST_F(RunnerCmaEsTest, UnknownSearchAlgorithmIsNamedAndGradientDescentRuns) {
  const TRun run = Run({Config("CMAES"), "--overwrite"});
  // A misspelt algorithm is only a notice: the search still runs and ends with status 0.
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_THAT(run.Err, HasSubstr("kalibrix-run: SearchAlgorithm='CMAES' is not a search "
                                 "algorithm; numerical gradient descent is used (known: "
                                 "NumericalGradientDescent, Nelder-Mead, SimulatedAnnealing, "
                                 "CMA-ES, LevenbergMarquardt)\n"));
  EXPECT_THAT(run.Out, HasSubstr("numerical gradient descent solver selected\n"));
}

}  // namespace
}  // namespace runner_test
