#include "solver/CmaEsStepper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "SolverTestSupport.h"

namespace {

using ::testing::HasSubstr;

constexpr long double kPi = std::numbers::pi_v<long double>;

TParametersRange CubeOf(std::size_t n, long double lower, long double upper) {
  return TParametersRange(n, {lower, upper, " p"});
}

long double Rastrigin(const TDataVector& x) {
  long double sum = 10.0L * x.size();
  for (const long double v : x) sum += v * v - 10.0L * std::cos(2.0L * kPi * v);
  return sum;
}

// Runs the stepper until it converges by itself or `epochs` have passed; the last report.
TEpochReport RunStepper(TCmaEsStepper& stepper, TTestContext& context, int32_t epochs) {
  stepper.Begin(context);
  TEpochReport report;
  for (int32_t j = 0; j < epochs; ++j) {
    report = stepper.Step(context, j);
    if (report.Converged) break;
  }
  return report;
}

std::vector<std::string> LinesWith(const std::vector<std::string>& lines, const std::string& part) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    if (Contains(line, part)) found.push_back(line);
  }
  return found;
}

class CmaEsTest : public ::testing::Test {
 protected:
  TPlainLocale Locale;
  TTempFolder Folder;
  std::string ResultFile = Folder.File("result.txt");
  TTestDisplays Displays;
};

// --- finding minima -----------------------------------------------------------------------------

// Smooth, ill-conditioned, non-separable and multimodal problems, with their minimum inside the
// box, on a face or in a corner: each is found, and no point the search asks for leaves the box.
TEST_F(CmaEsTest, FindsKnownMinimaInsideAndOnTheBoundsWithEveryPointInTheBox) {
  struct Case {
    const char* name;
    TParametersRange ranges;
    std::function<long double(const TDataVector&)> cost;
    TDataVector minimum;
    long double within;  // of each coordinate of the minimum
  };
  const auto shifted = [](const TDataVector& x) {
    long double sum = 0;
    for (std::size_t i = 0; i < x.size(); ++i) sum += (x[i] - 0.1L * i) * (x[i] - 0.1L * i);
    return sum;
  };
  const auto rotatedEllipsoid = [](const TDataVector& x) {  // axes along the diagonals
    const long double u = x[0] + x[1] - 3, v = x[0] - x[1] + 1;
    return 1e4L * u * u + v * v;
  };
  const auto rosenbrock = [](const TDataVector& x) {
    long double sum = 0;
    for (std::size_t i = 0; i + 1 < x.size(); ++i) {
      sum += 100 * (x[i + 1] - x[i] * x[i]) * (x[i + 1] - x[i] * x[i]) + (1 - x[i]) * (1 - x[i]);
    }
    return sum;
  };
  // The unconstrained minimum (2, -3, 0.5) lies outside: the box's is on a face and an edge.
  const auto beyond = [](const TDataVector& x) {
    return (x[0] - 2) * (x[0] - 2) + (x[1] + 3) * (x[1] + 3) + (x[2] - 0.5L) * (x[2] - 0.5L);
  };
  // Falls towards the corner (-1, -1) along both axes.
  const auto slope = [](const TDataVector& x) { return x[0] + 2 * x[1] + 0.1L * x[0] * x[1]; };
  const Case cases[] = {
      {"shifted sphere, 6 parameters",
       CubeOf(6, -1, 1),
       shifted,
       {0, 0.1L, 0.2L, 0.3L, 0.4L, 0.5L},
       1e-6L},
      {"rotated ellipsoid", CubeOf(2, -5, 5), rotatedEllipsoid, {1, 2}, 1e-6L},
      {"Rosenbrock, 4 parameters", CubeOf(4, -2, 2), rosenbrock, {1, 1, 1, 1}, 1e-4L},
      {"minimum on a face and an edge", CubeOf(3, -1, 1), beyond, {1, -1, 0.5L}, 1e-6L},
      {"minimum in a corner", CubeOf(2, -1, 1), slope, {-1, -1}, 1e-9L},
      {"Rastrigin, 2 parameters", CubeOf(2, -5.12L, 5.12L), Rastrigin, {0, 0}, 1e-5L},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTestContext context(c.cost);
    TCmaEsStepper stepper(c.ranges, {}, 0, 1e-10L, 7);
    const TEpochReport report = RunStepper(stepper, context, 3000);
    ASSERT_NE(report.Point, nullptr);
    for (std::size_t i = 0; i < c.minimum.size(); ++i) {
      EXPECT_NEAR(static_cast<double>((*report.Point)[i]), static_cast<double>(c.minimum[i]),
                  static_cast<double>(c.within))
          << "coordinate " << i;
    }
    EXPECT_EQ(report.Value, c.cost(*report.Point));
    const auto outside = std::find_if(context.Points.begin(), context.Points.end(),
                                      [&](const TDataVector& p) { return !InBox(p, c.ranges); });
    EXPECT_TRUE(outside == context.Points.end()) << "a point outside the box was evaluated";
  }
}

// --- generations --------------------------------------------------------------------------------

// One value (the start, which is the resumed point) before the first epoch, then one batch of
// lambda points per epoch: 4 + floor(3 ln n) unless the population is set. The first generation
// is named ahead when spare instances can take it.
TEST_F(CmaEsTest, EachEpochAsksForOneBatchOfThePopulation) {
  struct Case {
    std::size_t n;
    int32_t population;
    std::size_t lambda;
  };
  const Case cases[] = {{1, 0, 4}, {2, 0, 6}, {10, 0, 10}, {100, 0, 17}, {3, 24, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE("n = " + std::to_string(c.n) + ", population " + std::to_string(c.population));
    const TParametersRange ranges = CubeOf(c.n, -1, 1);
    const TDataVector start(c.n, 0.25L);
    TTestContext context([](const TDataVector& x) { return x[0] * x[0]; });
    context.Budget = 3;
    TCmaEsStepper stepper(ranges, start, c.population, 1e-12L, 1);
    stepper.Begin(context);
    for (int32_t j = 0; j < 3; ++j) stepper.Step(context, j);

    EXPECT_EQ(context.BatchSizes, (std::vector<std::size_t>{1, c.lambda, c.lambda, c.lambda}));
    EXPECT_EQ(context.Points.front(), start);
    ASSERT_EQ(context.Expected.size(), 1u);
    EXPECT_EQ(context.Expected[0], std::vector<TDataVector>(context.Points.begin() + 1,
                                                            context.Points.begin() + 1 + c.lambda));
    EXPECT_EQ(stepper.Population(), static_cast<int>(c.lambda));
  }
}

// The same seed draws the same search; another seed another one. A resumed point that lies
// outside the box is named in the log, and the search starts from the nearest point of the box;
// a short one is completed at random.
TEST_F(CmaEsTest, StartsFromTheResumedPointOrAtRandom) {
  const TParametersRange ranges = CubeOf(3, 0, 1);
  const auto cost = [](const TDataVector& x) { return x[0] + x[1] + x[2]; };
  const auto firstPoints = [&](const TDataVector& start, uint32_t seed, TTestContext& context) {
    TCmaEsStepper stepper(ranges, start, 0, 1e-12L, seed);
    stepper.Begin(context);
    stepper.Step(context, 0);
    return context.Points;
  };
  TTestContext a(cost), b(cost), c(cost);
  EXPECT_EQ(firstPoints({}, 5, a), firstPoints({}, 5, b));
  EXPECT_NE(firstPoints({}, 6, c), a.Points);
  EXPECT_TRUE(InBox(a.Points.front(), ranges));

  TTestContext outside(cost);
  const std::vector<TDataVector> points = firstPoints({0.5L, 2, -1}, 5, outside);
  EXPECT_EQ(points.front(), (TDataVector{0.5L, 1, 0}));
  EXPECT_THAT(outside.Log.Trace,
              ::testing::Contains(HasSubstr("the resumed point lies outside the box: parameter 2 "
                                            "is 2, outside [0, 1], parameter 3 is -1")));
  EXPECT_THAT(outside.Log.Trace,
              ::testing::Contains("the search starts from the nearest point of the box"));

  TTestContext shorter(cost);
  const std::vector<TDataVector> completed = firstPoints({0.5L}, 5, shorter);
  EXPECT_EQ(completed.front()[0], 0.5L);
  EXPECT_THAT(shorter.Log.Trace, ::testing::Contains(HasSubstr("the start point holds 1 of 3")));
}

// --- restarts and the end -------------------------------------------------------------------

// A run caught in a local minimum of Rastrigin's function stalls and starts again with twice the
// population, each restart a line of the log; a cost that never changes stalls every run until
// no restart is left, and the search ends converged, saying so.
TEST_F(CmaEsTest, StalledRunsRestartWithTwiceThePopulationUntilNoneIsLeft) {
  TTestContext rugged(Rastrigin);
  TCmaEsStepper local(CubeOf(3, -5.12L, 5.12L), {}, 0, 1e-12L, 3);
  local.Begin(rugged);
  for (int32_t j = 0; j < 2000 && local.Restarts() == 0; ++j) local.Step(rugged, j);
  ASSERT_EQ(local.Restarts(), 1);
  const std::vector<std::string> restarts = LinesWith(rugged.Log.Lines, "restart ");
  ASSERT_EQ(restarts.size(), 1u);
  EXPECT_THAT(restarts[0], ::testing::StartsWith("restart 1 of at most 9, population 14, from a "
                                                 "random point of the box: the last run stalled, "
                                                 "the costs of its last"));
  // The batches after the first restart have twice the default 7 points.
  const auto doubled = std::find(rugged.BatchSizes.begin(), rugged.BatchSizes.end(), 14u);
  ASSERT_NE(doubled, rugged.BatchSizes.end());
  EXPECT_TRUE(std::all_of(rugged.BatchSizes.begin() + 1, doubled,
                          [](std::size_t size) { return size == 7; }));

  TTestContext flat([](const TDataVector&) { return 2.5L; });
  TCmaEsStepper stalled(CubeOf(1, 0, 1), {}, 0, 1e-12L, 3);
  const TEpochReport report = RunStepper(stalled, flat, 10000);
  EXPECT_EQ(stalled.Restarts(), TCmaEsStepper::kMaxRestarts);
  EXPECT_EQ(stalled.Population(), 4 << TCmaEsStepper::kMaxRestarts);
  EXPECT_TRUE(report.Converged);
  EXPECT_THAT(report.StopReason, ::testing::EndsWith(") with no restart left"));
}

// Through a search: one result line per generation, each the best point found so far (so the
// last is the best); the search ends by itself once the step size is below the tolerance, with
// its reason logged and as the outcome's message.
TEST_F(CmaEsTest, SearchWritesTheBestSoFarAndEndsConvergedWhenTheStepIsTiny) {
  const auto bowl = [](const TDataVector& x) {
    return (x[0] - 0.2L) * (x[0] - 0.2L) + 4 * (x[1] + 0.3L) * (x[1] + 0.3L);
  };
  TSearchSetup setup = FunctionSearch(saCmaEs, CubeOf(2, -1, 1), 2000, bowl, ResultFile);
  setup.Economy.StopTolerance = 1e-7L;
  TSearchSession session(setup, nullptr);
  Displays.Bind(session);
  const TSearchOutcome outcome = RunToEnd(session);

  const std::string reason = "the step size fell below 1E-7 of the box";
  ASSERT_EQ(outcome.Kind, TOutcomeKind::Converged) << outcome.Message;
  EXPECT_EQ(outcome.Message, reason);
  EXPECT_LT(outcome.Epochs, 2000);
  EXPECT_EQ(Displays.Log.LinesWith(": CONVERGED: " + reason).size(), 1u);
  const std::vector<std::string> lines = DataLines(ResultFile);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(outcome.Epochs));
  long double previous = INFINITY;
  for (const std::string& line : lines) {
    const long double cost = TextToExtended(LastField(line));
    EXPECT_LE(cost, previous);
    previous = cost;
  }
  EXPECT_NEAR(static_cast<double>(outcome.BestPoint[0]), 0.2, 1e-6);
  EXPECT_NEAR(static_cast<double>(outcome.BestPoint[1]), -0.3, 1e-6);
}

}  // namespace
