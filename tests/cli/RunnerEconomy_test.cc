// kalibrix-run's stopping rule, evaluation cache and machine-readable summary, end to end with
// the real example kernels.

#include <gmock/gmock.h>

#include "RunnerTestSupport.h"
#include "cli/RunnerArguments.h"
#include "platform/Errors.h"

namespace runner_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Checks the options that save evaluations or report the outcome, first in the parser alone and
// then in real searches. The process tests write a configuration with Config, run it and compare
// the log, result.txt and the JSON summary with one another. Undated makes the logs of two runs
// comparable, and fixed seeds make the searches themselves repeatable. Values copied from one run
// have to be read before the next run replaces result.txt.
TEST(RunnerEconomyArgumentsTest, StoppingRuleCacheAndJsonOptions) {
  const TRunnerArguments given =
      ParseRunnerArguments({"c.ini", "--stop-after-stall", "50", "--stop-tolerance=1e-9",
                            "--reuse-evaluations", "--summary-json", "s.json"});
  EXPECT_EQ(given.StopAfterStall, 50);
  // The comparison is exact, hence the long double literal: where that type is wider than double,
  // a plain 1e-9 would be a slightly different number.
  EXPECT_EQ(given.StopTolerance, 1e-9L);
  EXPECT_TRUE(given.ReuseEvaluations);
  EXPECT_EQ(given.SummaryJsonFile, "s.json");
  const TRunnerArguments plain = ParseRunnerArguments({"c.ini"});
  EXPECT_FALSE(plain.StopAfterStall || plain.StopTolerance || plain.ReuseEvaluations);
  EXPECT_EQ(plain.SummaryJsonFile, "");

  // The last row shows that an equals sign with nothing after it counts as a missing file name,
  // not as an empty one.
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"c.ini", "--stop-after-stall", "many"}, "--stop-after-stall needs a whole number"},
      {{"c.ini", "--stop-tolerance", "small"},
       "--stop-tolerance needs a number from 0 to 1, such as 1e-10, not 'small'"},
      {{"c.ini", "--reuse-evaluations=1"}, "--reuse-evaluations takes no value"},
      {{"c.ini", "--summary-json="}, "--summary-json needs a file name"},
  };
  for (const auto& [arguments, message] : refused) {
    try {
      ParseRunnerArguments(arguments);
      ADD_FAILURE() << message;
    } catch (const EKalibrixError& e) {
      EXPECT_THAT(e.what(), HasSubstr(message));
    }
  }
}

class RunnerEconomyTest : public RunnerTest {
 protected:
  void SetUp() override {
    // Write needs the folder that the base class creates, so this call stays first.
    RunnerTest::SetUp();
    Write("params.def", "# the Rosenbrock valley\n-2\t2\t# x\n-2\t2\t# y\n");
  }

  // The kernel is a file name inside the kernels folder, not a path. Each call replaces run.ini.
  std::string Config(const std::string& algorithm, int epochs, const std::string& kernel) {
    return Write("run.ini", "[CostFunction]\nFileName=" + kKernels + "/" + kernel +
                                "\nParamDefinitionFileName=params.def\nInterface=DLL\n"
                                "[Solver]\nMaxEpochs=" +
                                std::to_string(epochs) +
                                "\nResultFile=result.txt\nSearchAlgorithm=" + algorithm + "\n");
  }

  // The log without its dates and times, which differ from run to run.
  static std::vector<std::string> Undated(const std::string& log) {
    std::vector<std::string> lines;
    // The line is taken by value because its front is cut off below.
    for (std::string line : Lines(log)) {
      for (const char* marker : {": POS: (", ": NEW POS: (", ": STARTING SEARCH",
                                 ": SEARCH TERMINATED", ": STOPPING RULE: "}) {
        // Only what stands before the marker is erased, so a dated position line becomes one that
        // begins with \": POS: (\". Lines without a marker, such as the log's header, stay whole
        // and are compared in full.
        if (const size_t at = line.find(marker); at != std::string::npos) line.erase(0, at);
      }
      lines.push_back(line);
    }
    return lines;
  }
};

// The economy options leave standard output to the search log: the cache (on a kernel that
// repeats itself) and the JSON file change nothing there, and the summary goes to stderr only.
TEST_F(RunnerEconomyTest, WithoutAStoppingRuleTheLogIsTheSame) {
  for (const char* algorithm : {"NumericalGradientDescent", "Nelder-Mead", "CMA-ES"}) {
    SCOPED_TRACE(algorithm);
    const std::string config = Config(algorithm, 40, "rastrigin.so");
    // Both runs use seed 3; without a common seed their searches could differ for reasons that
    // have nothing to do with the options.
    const TRun plain = Run({config, "--seed", "3", "--overwrite"});
    ASSERT_EQ(plain.Status, 0) << plain.Err;
    // Read now, because the second run overwrites the same result.txt.
    const std::string plainResults = ReadBytes(File("result.txt"));
    const TRun economical = Run({config, "--seed", "3", "--overwrite", "--reuse-evaluations",
                                 "--summary-json", File("summary.json")});
    ASSERT_EQ(economical.Status, 0) << economical.Err;
    EXPECT_EQ(Undated(economical.Out), Undated(plain.Out));
    EXPECT_THAT(plain.Out, Not(HasSubstr("outcome:")));
    // No rule is set, so the search uses up its 40 epochs, and the outcome appears on standard
    // error but not in the log.
    EXPECT_THAT(plain.Err, HasSubstr("kalibrix-run: outcome: epoch limit after 40 epochs\n"));
    EXPECT_EQ(ReadBytes(File("result.txt")), plainResults);
  }
}

// Nelder-Mead settles on the Rosenbrock valley's floor long before 2000 epochs: the rule ends
// it, the log says which rule, and the JSON summary names the best result line exactly.
TEST_F(RunnerEconomyTest, StoppingRuleEndsASettledSearchAndTheJsonSummaryTellsIt) {
  const TRun run =
      Run({Config("Nelder-Mead", 2000, "rosenbrock.so"), "--seed", "7", "--stop-after-stall", "30",
           "--stop-tolerance", "1e-7", "--summary-json", File("summary.json")});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const std::string reason =
      "over the last 30 epochs the best cost improved by at most 1E-7 of itself and the "
      "simplex's extent stayed within 1E-7 of the box";
  const std::vector<std::string> log = Undated(run.Out);
  ASSERT_GE(log.size(), 3u);
  // The rule's line is the third from the end. The size check before it keeps the unsigned index
  // from wrapping around.
  EXPECT_EQ(log[log.size() - 3], ": STOPPING RULE: " + reason);
  EXPECT_THAT(run.Err, HasSubstr("kalibrix-run: outcome: converged (" + reason + ") after "));

  const std::vector<std::vector<std::string>> rows = DataRows(File("result.txt"));
  // The rule looks back over 30 epochs, so fewer rows would mean it fired too early; fewer than
  // 2000 shows that the epoch limit did not end the search.
  ASSERT_GE(rows.size(), 30u);
  ASSERT_LT(rows.size(), 2000u);
  std::size_t best = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Fields 0 and 1 are the parameters and field 2 is the cost. The strict comparison keeps the
    // earliest of several equally good rows.
    if (std::stold(rows[i][2]) < std::stold(rows[best][2])) best = i;
  }
  const std::string json = ReadBytes(File("summary.json"));
  // Searching backwards from position 0 can match only at the start, so this tests the prefix. It
  // stops before the number of evaluations, which the result file does not tell.
  EXPECT_EQ(json.rfind("{\"outcome\": \"converged\", \"message\": \"" + reason +
                           "\", \"epochs\": " + std::to_string(rows.size()) + ", \"evaluations\": ",
                       0),
            0u)
      << json;
  // Rows are counted from 0 and epochs from 1, so row 41 is epoch 42. The cost and the point are
  // compared as text, digit for digit with the result file.
  EXPECT_THAT(json, HasSubstr(", \"best\": {\"epoch\": " + std::to_string(best + 1) +
                              ", \"cost\": " + rows[best][2] + ", \"point\": [" + rows[best][0] +
                              ", " + rows[best][1] + "]}}\n"));
}

TEST_F(RunnerEconomyTest, BadValuesAndAnUnwritableSummaryAreReported) {
  const std::string config = Config("Nelder-Mead", 10, "rosenbrock.so");
  // The parser accepts 2 as a number; the range check then stops the run before a result file is
  // created.
  const TRun tolerance = Run({config, "--stop-tolerance", "2"});
  EXPECT_EQ(tolerance.Status, 2);
  EXPECT_THAT(tolerance.Err, HasSubstr("StopTolerance must be from 0 to 1, not 2"));
  EXPECT_FALSE(fs::exists(File("result.txt")));

  // No --overwrite is needed, since the refused run left no result.txt. The status is 1 rather
  // than 2 because the failure concerns the summary and not the start.
  const TRun unwritable = Run({config, "--summary-json", File("no/folder/summary.json")});
  EXPECT_EQ(unwritable.Status, 1);
  EXPECT_THAT(unwritable.Err, HasSubstr("no/folder/summary.json"));
  EXPECT_EQ(DataRows(File("result.txt")).size(), 10u);  // the search itself ran
}

}  // namespace
}  // namespace runner_test
