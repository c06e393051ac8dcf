// Every example configuration, exactly as shipped, runs to its end through kalibrix-run and the
// real kernels, and writes a well-formed result file.

#include <gmock/gmock.h>

#include <cmath>

#include "RunnerTestSupport.h"
#include "Version.h"
#include "files/IniFile.h"
#include "platform/Formatting.h"

namespace runner_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class ExamplesTest : public RunnerTest {
 protected:
  void SetUp() override {
    RunnerTest::SetUp();
    // The examples with the kernels where ./run.sh builds them, here those of this build.
    fs::copy(kExamples, FFolder / "examples", fs::copy_options::recursive);
    fs::create_directories(FFolder / "build" / "examples");
    fs::create_directory_symlink(kKernels, FFolder / "build" / "examples" / "kernels");
  }

  // Runs one example; checks the log and the result file; returns the result file's data rows.
  std::vector<std::vector<std::string>> RunExample(const std::string& name, size_t parameters) {
    const std::string config = File("examples/" + name);
    const TIniFile ini(config);
    const int32_t epochs = std::stoi(ini.ReadString("Solver", "MaxEpochs", ""));
    const std::string algorithm = ini.ReadString("Solver", "SearchAlgorithm", "");
    const std::string result =
        (fs::path(config).parent_path() / ini.ReadString("Solver", "ResultFile", "")).string();

    const bool stopRule = !ini.ReadString("Solver", "StopAfterStall", "").empty();

    const TRun run = Run({config, "--overwrite", "--seed", "11"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    // Standard error holds nothing but the closing summary.
    EXPECT_THAT(run.Err, StartsWith(stopRule ? "kalibrix-run: outcome: converged ("
                                             : "kalibrix-run: outcome: epoch limit after " +
                                                   std::to_string(epochs) + " epochs\n"));
    EXPECT_THAT(run.Err, HasSubstr("\nkalibrix-run: best: cost "));
    const std::vector<std::string> log = Lines(run.Out);
    EXPECT_GT(log.size(), 8u);
    if (log.size() > 8) {
      EXPECT_THAT(log[1], StartsWith("kernel: "));
      EXPECT_THAT(log[4], HasSubstr(": STARTING SEARCH"));
      EXPECT_EQ(log[log.size() - 2], std::string(54, '-'));
      EXPECT_THAT(log.back(), HasSubstr(": SEARCH TERMINATED"));
    }

    const std::vector<std::string> lines = Lines(ReadBytes(result));
    EXPECT_GE(lines.size(), 6u);
    if (lines.size() >= 6) {
      EXPECT_EQ(lines[0], std::string("# Result file created by Kalibrix v") + ProgramVersion);
      EXPECT_EQ(lines[1], "#");
      EXPECT_EQ(std::count(lines[2].begin(), lines[2].end(), '\t'), std::ptrdiff_t(parameters));
      EXPECT_THAT(lines[3], StartsWith("# "));  // the kernel's host name
      EXPECT_THAT(lines[4], StartsWith("# "));  // and its version
    }
    const auto rows = DataRows(result);
    // The annealing search adds its best point after the last epoch; the gradient search may
    // stop early when it finds no slope.
    if (algorithm == "SimulatedAnnealing") {
      EXPECT_EQ(rows.size(), size_t(epochs) + 1);
    } else if ((algorithm == "Nelder-Mead" && !stopRule) || algorithm == "CMA-ES") {
      EXPECT_EQ(rows.size(), size_t(epochs));
    } else {
      EXPECT_GE(rows.size(), 1u);
      EXPECT_LE(rows.size(), size_t(epochs));
    }
    for (const auto& row : rows) {
      EXPECT_EQ(row.size(), parameters + 1);
      for (const std::string& field : row) EXPECT_NO_THROW(TextToExtended(field)) << field;
    }
    return rows;
  }
};

TEST_F(ExamplesTest, RosenbrockConfigurationsRunToTheEnd) {
  for (const char* algorithm : {"gradient", "nelder-mead", "annealing", "cmaes"}) {
    for (const char* kernel : {"library", "pipe"}) {
      const std::string name = std::string(algorithm) + "-rosenbrock-" + kernel + ".ini";
      SCOPED_TRACE(name);
      const auto rows = RunExample(name, 2);
      const std::string searched = algorithm;
      if ((searched == "nelder-mead" || searched == "cmaes") && !rows.empty()) {
        // Seeded, the simplex and CMA-ES reach the valley's minimum at (1, 1).
        EXPECT_NEAR(std::stod(rows.back()[0]), 1.0, 1e-4);
        EXPECT_NEAR(std::stod(rows.back()[1]), 1.0, 1e-4);
      }
    }
  }
}

// The example ./run.sh shows ends once the simplex has settled, not after hundreds of lines that
// all read "POS: (1.00|1.00) Val: 0.00".
TEST_F(ExamplesTest, TheRunShExampleEndsByItsStoppingRule) {
  const std::string script = ReadBytes(std::string(KALIBRIX_SOURCE_DIR) + "/run.sh");
  const std::string name = "nelder-mead-rosenbrock-library.ini";
  ASSERT_THAT(script, HasSubstr("config=examples/" + name));
  const auto rows = RunExample(name, 2);
  ASSERT_FALSE(rows.empty());
  // The best point stands 20 epochs before the end (the window of StopAfterStall=20).
  EXPECT_LT(rows.size(), 200u);
  const auto settled = rows[rows.size() - 21];
  EXPECT_EQ(settled, rows.back());
  EXPECT_NE(rows[rows.size() / 2], rows.back());
}

TEST_F(ExamplesTest, OscillatorCalibrationRecoversTheModel) {
  const auto rows = RunExample("calibration/oscillator.ini", 3);
  ASSERT_FALSE(rows.empty());
  // The measurements were made with x0 = 1.5, zeta = 0.12, omega = 2.5 and a little noise.
  EXPECT_NEAR(std::stod(rows.back()[0]), 1.5, 0.02);
  EXPECT_NEAR(std::stod(rows.back()[1]), 0.12, 0.01);
  EXPECT_NEAR(std::stod(rows.back()[2]), 2.5, 0.01);
}

// Every example configuration passes its own interface check, the calc calls included: they ask
// at the box's midpoint with the definition's number of parameters, as a search would.
TEST_F(ExamplesTest, EveryExampleConfigurationPassesItsCheck) {
  int checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(File("examples"))) {
    if (entry.path().extension() != ".ini") continue;
    SCOPED_TRACE(entry.path().string());
    const TRun run = Run({entry.path().string(), "--check"});
    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    EXPECT_THAT(run.Out, Not(HasSubstr("error!")));
    EXPECT_THAT(run.Out, HasSubstr("calling calc function again at the box's midpoint ("));
    ++checked;
  }
  EXPECT_GE(checked, 7);  // the six Rosenbrock configurations and the calibration
}

}  // namespace
}  // namespace runner_test
