// The runner's options for long runs: the evaluation archive, continuing, failed evaluations and
// the archive's picture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RunnerTestSupport.h"
#include "cli/RunnerArguments.h"
#include "platform/Errors.h"

namespace runner_test {
namespace {

using ::testing::HasSubstr;

// Checks the archive options at two levels: ParseRunnerArguments is called directly on lists of
// words, then kalibrix-run is started as a process through the fixture's Run. The process test
// depends on its order: the first search fills runs.db in the test folder, and the plot runs after
// it read that same file. Requests that cannot be met are expected to end with status 2 and the
// reason on standard error.
TEST(RunnerArchiveArgumentsTest, ArchiveContinueAndFailureOptions) {
  const TRunnerArguments given = ParseRunnerArguments(
      {"c.ini", "--archive", "a.db", "--continue", "--retry-failed=2", "--failed-evaluation",
       "worst", "--evaluation-timeout", "auto", "--archive-commit", "0.5"});
  EXPECT_EQ(given.ArchiveFile, "a.db");
  EXPECT_TRUE(given.Continue);
  EXPECT_EQ(given.RetryFailedEvaluations, 2);
  EXPECT_EQ(given.FailedEvaluation, TFailedEvaluation::Worst);
  EXPECT_EQ(given.EvaluationTimeout, "auto");
  // The option is given in seconds but kept in milliseconds, so 0.5 becomes 500.
  EXPECT_EQ(given.ArchiveCommitInterval, std::chrono::milliseconds(500));
  // The picture needs no configuration.
  const TRunnerArguments plot =
      ParseRunnerArguments({"--archive", "a.db", "--plot", "x", "--chart", "x.svg", "--log-cost"});
  EXPECT_EQ(plot.PlotParameter, "x");
  EXPECT_TRUE(plot.LogCost);

  // Each pair holds the words and a fragment of the expected message. The two --plot rows leave
  // out one partner each, the chart and then the archive.
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"c.ini", "--failed-evaluation", "skip"}, "--failed-evaluation needs end or worst"},
      {{"c.ini", "--retry-failed", "often"}, "--retry-failed needs a whole number"},
      {{"c.ini", "--continue=1"}, "--continue takes no value"},
      {{"--archive", "a.db", "--plot", "x"}, "--plot needs --chart FILE.svg"},
      {{"--chart", "x.svg", "--plot", "x"}, "--plot needs --archive FILE"},
      {{"c.ini", "--archive-commit", "0"}, "--archive-commit needs a number of seconds"},
  };
  for (const auto& [arguments, message] : refused) {
    try {
      ParseRunnerArguments(arguments);
      // Reached only when parsing did not throw, so a wrongly accepted row fails instead of
      // passing unnoticed.
      ADD_FAILURE() << message;
    } catch (const EKalibrixError& e) {
      EXPECT_THAT(e.what(), HasSubstr(message));
    }
  }
}

class RunnerArchiveTest : public RunnerTest {};

TEST_F(RunnerArchiveTest, ASearchWithAnArchiveIsDrawnAndItsParametersNamed) {
  // The text after each # becomes the parameter's name, which --plot is matched against further
  // down.
  Write("params.def", "# the Rosenbrock valley\n-2\t2\t# x\n-2\t2\t# y\n");
  const std::string config =
      Write("run.ini", "[CostFunction]\nFileName=" + kKernels +
                           "/rosenbrock.so\nParamDefinitionFileName=params.def\nInterface=DLL\n"
                           "[Solver]\nMaxEpochs=20\nResultFile=result.txt\n"
                           "SearchAlgorithm=Nelder-Mead\nArchive=runs.db\n");
  const TRun search = Run({config, "--seed", "3", "--overwrite"});
  ASSERT_EQ(search.Status, 0) << search.Err;
  // Archive=runs.db is relative in run.ini, yet the log must give its full path in the test
  // folder.
  EXPECT_THAT(search.Out, HasSubstr("evaluation archive: " + File("runs.db")));

  const TRun plot =
      Run({"--archive", File("runs.db"), "--plot", "y", "--chart", File("y.svg"), "--log-cost"});
  ASSERT_EQ(plot.Status, 0) << plot.Err;
  const std::string svg = ReadBytes(File("y.svg"));
  EXPECT_THAT(svg, HasSubstr("<svg"));
  EXPECT_THAT(svg, HasSubstr("cost (logarithmic)"));

  // The parameters are x and y, so z is refused; the message lists the known names numbered from
  // 1.
  const TRun unknown = Run({"--archive", File("runs.db"), "--plot", "z", "--chart", File("z.svg")});
  EXPECT_EQ(unknown.Status, 2);
  EXPECT_THAT(unknown.Err, HasSubstr("has no parameter 'z'; its parameters: 1 x, 2 y"));

  // A continuation without an archive says what it needs.
  const TRun lost = Run({Write("plain.ini", "[CostFunction]\nFileName=" + kKernels +
                                                "/rosenbrock.so\nParamDefinitionFileName="
                                                "params.def\nInterface=DLL\n[Solver]\n"
                                                "ResultFile=result.txt\n"),
                         "--continue"});
  EXPECT_EQ(lost.Status, 2);
  EXPECT_THAT(lost.Err, HasSubstr("Continuing a search needs its evaluation archive"));
}

}  // namespace
}  // namespace runner_test
