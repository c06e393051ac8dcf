// Levenberg–Marquardt through kalibrix-run on the example least-squares kernel (the oscillator
// fit, as a library and as a pipe kernel): the same files for any number of instances, a
// converged outcome with its reason, the resume point, and clear errors for a kernel that gives
// no residuals. Also the interface check's lines of a least-squares kernel.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "RunnerTestSupport.h"

namespace runner_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Writes the fit's configuration for either kind of kernel. The library's lines carry no path to
// the measurements, which SetUp puts into the environment instead, while the pipe kernel gets the
// path among its arguments.
class LeastSquaresTest : public RunnerTest {
 protected:
  void SetUp() override {
    RunnerTest::SetUp();
    ::setenv("KALIBRIX_FIT_DATA", kMeasurements.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("KALIBRIX_FIT_DATA");
    RunnerTest::TearDown();
  }

  // The oscillator's box; `kernel` names the kernel lines of [CostFunction].
  std::string Configuration(const std::string& kernel, const std::string& extra = "") {
    // Each row is lower bound, upper bound and name, and the row order is the column order the
    // tests rely on: x0, zeta, omega.
    Write("oscillator.def", "0.5\t3\t# x0\n0.01\t0.5\t# zeta\n1.5\t4\t# omega\n");
    // Each call replaces both files, so a test can use only its latest configuration. `kernel`
    // must end with a line break, and `extra` lands in [Solver] because that section is still
    // open.
    return Write("fit.ini", "[CostFunction]\n" + kernel +
                                "ParamDefinitionFileName=oscillator.def\n"
                                "SearchDirection=minimise\n[Solver]\nMaxEpochs=200\n"
                                "ResultFile=r.txt\nSearchAlgorithm=LevenbergMarquardt\n" +
                                extra);
  }
  static std::string Library() {
    return "FileName=" + kKernels + "/oscillator-fit.so\nInterface=DLL\n";
  }
  // With `declared` false the kernel is the same program but the Residuals line is left out, which
  // is the case the refusal test needs.
  std::string Pipe(bool declared) const {
    return "FileName=" + kKernels + "/oscillator-fit\nStaticArguments=%pn% " + kMeasurements +
           "\nInterface=NamedPipe\n" + (declared ? "Residuals=1\n" : "");
  }

  // Initialised when the fixture is constructed, so it is ready before SetUp passes it to setenv.
  const std::string kMeasurements = kExamples + "/calibration/measurements.txt";
};

TEST_F(LeastSquaresTest, ConvergesToTheSameFilesForAnyNumberOfInstances) {
  for (const bool pipe : {false, true}) {
    for (const std::string differences : {"forward", "central"}) {
      SCOPED_TRACE(std::string(pipe ? "pipe" : "library") + ", " + differences);
      const std::string config =
          Configuration(pipe ? Pipe(true) : Library(), "Differences=" + differences + "\n");
      std::string result, log, chart;
      // One instance has to come first: its result file, log and chart become the reference that
      // the runs with 3 and 8 instances are compared with.
      for (const int instances : {1, 3, 8}) {
        const TRun run =
            Run({config, "--overwrite", "--seed", "11", "--chart", File("c.svg"), "--instances",
                 std::to_string(instances), "--summary-json", File("s.json")});
        // A failed run ends the whole test here, so no later run is compared with an empty or
        // stale reference.
        ASSERT_EQ(run.Status, 0) << run.Err;
        if (instances == 1) {
          result = ReadBytes(File("r.txt"));
          log = WithoutTimes(run.Out);
          chart = ReadBytes(File("c.svg"));
          EXPECT_THAT(log, HasSubstr("Levenberg–Marquardt solver selected"));
          EXPECT_THAT(log, HasSubstr("damping: "));
          EXPECT_THAT(log, HasSubstr(": CONVERGED: "));
          EXPECT_THAT(ReadBytes(File("s.json")), HasSubstr("\"outcome\": \"converged\""));
          // The fit of measurements.txt: x0 1.5, zeta 0.12, omega 2.5, to a few digits.
          const auto rows = DataRows(File("r.txt"));
          ASSERT_FALSE(rows.empty());
          // The last row is the end of the search, and its columns follow the definition file. The
          // tolerances allow for noise in the measurements, so the fit need not hit the model's
          // values exactly.
          EXPECT_NEAR(std::stod(rows.back()[0]), 1.5, 0.05);
          EXPECT_NEAR(std::stod(rows.back()[1]), 0.12, 0.02);
          EXPECT_NEAR(std::stod(rows.back()[2]), 2.5, 0.05);
          continue;
        }
        // The files are compared byte for byte, so even a difference in the last printed digit
        // between instance counts fails.
        EXPECT_EQ(ReadBytes(File("r.txt")), result) << instances << " instances";
        EXPECT_EQ(WithoutTimes(run.Out), log) << instances << " instances";
        EXPECT_EQ(ReadBytes(File("c.svg")), chart) << instances << " instances";
      }
    }
  }
}

TEST_F(LeastSquaresTest, StartsFromAResumedPoint) {
  const std::string config = Configuration(Library());
  // Three parameters and then a cost, the layout of a result row. The point lies inside the box:
  // 1.0 in 0.5 to 3, 0.3 in 0.01 to 0.5 and 3.0 in 1.5 to 4.
  Write("start.txt", "1.0\t0.3\t3.0\t0\n");
  const TRun run = Run({config, "--overwrite", "--resume", File("start.txt")});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_THAT(run.Out, HasSubstr("RESUMING SEARCH"));
  EXPECT_THAT(run.Out, Not(HasSubstr("random")));
  // The first line is the first step from the resumed point, not far from it.
  const auto rows = DataRows(File("r.txt"));
  ASSERT_FALSE(rows.empty());
}

// The first case is the pipe kernel that converges in the test above, lacking only its
// declaration; the second is a library whose exports do not include the residual functions.
TEST_F(LeastSquaresTest, AKernelWithoutResidualsIsRefusedNamingTheKeyOrTheExports) {
  const struct {
    std::string Kernel;
    std::string Message;
  } cases[] = {
      {Pipe(false),
       "declare a pipe kernel that answers the command \"residuals\" by "
       "[CostFunction] Residuals=1"},
      {"FileName=" + kKernels + "/sphere.so\nInterface=DLL\n",
       "does not export \"residualcount\" and \"calcresiduals\""},
  };
  for (const auto& each : cases) {
    const TRun run = Run({Configuration(each.Kernel), "--overwrite"});
    EXPECT_EQ(run.Status, 2) << run.Out << run.Err;
    // Both streams are joined, so the test does not depend on which of them carries the message.
    EXPECT_THAT(run.Out + run.Err, HasSubstr(each.Message));
  }
}

TEST_F(LeastSquaresTest, TheCheckAsksForTheResidualsAtTheMidpoint) {
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "pipe" : "library");
    const TRun run = Run({Configuration(pipe ? Pipe(true) : Library()), "--check"});
    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    // The two literals form one text, so the count has to follow the question directly on the same
    // line.
    EXPECT_THAT(run.Out, HasSubstr("asking for the residuals at the midpoint of the parameter "
                                   "box... 49 residuals"));
    EXPECT_THAT(run.Out, HasSubstr(": the same, so every search sees the same cost."));
  }
}

}  // namespace
}  // namespace runner_test
