// Levenberg–Marquardt alone, driven through a step context whose kernel gives residuals: the
// minima of small problems inside the box and on its bounds, the batches it asks for, the box
// it keeps to, and the way it starts and stops.

#include "solver/LevenbergMarquardtStepper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "SolverTestSupport.h"
#include "kernel/Kernel.h"

namespace {

using ::testing::HasSubstr;
using TResidualFunction = std::function<std::vector<double>(const TDataVector&)>;

// A step context over a residual function: a value is the residuals' sum of squares.
class TResidualContext : public TTestContext {
 public:
  // The base class is built first, so its lambda takes a copy of the function before the move
  // empties the parameter. Capturing the parameter by reference would leave the lambda dangling
  // once the constructor returns.
  explicit TResidualContext(TResidualFunction residuals)
      : TTestContext([residuals](const TDataVector& x) { return SumOfSquares(residuals(x)); }),
        Residuals(std::move(residuals)) {}

  // Answers one batch and records its size, then fills points, residuals and values index by
  // index, so the three sequences must have matching lengths.
  void ResidualValues(std::span<const TDataVector> points, std::span<long double> values,
                      std::span<std::vector<double>> residuals, const TBatchNotes&) override {
    BatchSizes.push_back(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      // A stepper that never stops asking ends in an exception here instead of hanging the test
      // run.
      if (Points.size() >= TCallRecorder::kRunaway) throw EKalibrixError("runaway stepper");
      Points.push_back(points[i]);
      residuals[i] = Residuals(points[i]);
      // An empty residual vector stands for a failed evaluation. It gets an infinite cost, because
      // an empty sum of squares would be zero and look like a perfect fit.
      values[i] = residuals[i].empty() ? HUGE_VALL : SumOfSquares(residuals[i]);
    }
  }

  TResidualFunction Residuals;
};

struct TRun {
  TDataVector Point;
  int Epochs = 0;
  bool Converged = false;
  std::string Reason;
};

// Begin must come before the first Step. The loop ends on convergence or after 500 epochs, and in
// the second case Converged stays false, so callers have to check it before trusting Point.
TRun Minimise(TResidualContext& context, const TParametersRange& box, uint32_t seed,
              TFiniteDifferences differences = TFiniteDifferences::Forward,
              const TDataVector& start = {}) {
  TLevenbergMarquardtStepper stepper(box, start, seed, differences);
  stepper.Begin(context);
  TRun run;
  for (int epoch = 0; epoch < 500 && !run.Converged; ++epoch) {
    const TEpochReport report = stepper.Step(context, epoch);
    // The loop index starts at zero, so convergence in epoch 0 counts as one epoch.
    run.Epochs = epoch + 1;
    run.Converged = report.Converged;
    run.Reason = report.StopReason;
  }
  run.Point = stepper.Position();
  return run;
}

// Runs 6 problems with 2 difference schemes and 3 seeds, 36 searches in all. A failure names its
// combination through the scoped trace.
TEST(LevenbergMarquardtTest, FindsTheMinimaOfSmallProblemsInsideTheBoxAndOnItsBounds) {
  const std::vector<double> times = {0.0, 0.5, 1.0, 1.5, 2.0, 3.0, 4.0};
  const struct {
    const char* Name;
    TParametersRange Box;
    TResidualFunction Residuals;
    TDataVector Minimum;
  } problems[] = {
      {"linear",
       Box({{-5, 5}, {-5, 5}}),
       [](const TDataVector& x) {
         // The three residuals agree on one point: at (1, -2) they are 0, 0 and 1 - 2 + 1 = 0.
         return std::vector<double>{double(x[0] - 1), double(x[1] + 2), double(x[0] + x[1] + 1)};
       },
       {1.0L, -2.0L}},
      {"Rosenbrock",
       Box({{-2, 2}, {-1, 3}}),
       [](const TDataVector& x) {
         return std::vector<double>{double(10 * (x[1] - x[0] * x[0])), double(1 - x[0])};
       },
       {1.0L, 1.0L}},
      {"exponential decay",
       Box({{0, 5}, {0, 2}}),
       [&](const TDataVector& x) {
         // The target curve is the model itself at (2, 0.5), so the residuals vanish exactly
         // there.
         std::vector<double> r;
         for (const double t : times) {
           r.push_back(double(x[0]) * std::exp(-double(x[1]) * t) - 2.0 * std::exp(-0.5 * t));
         }
         return r;
       },
       {2.0L, 0.5L}},
      {"residuals that cannot all vanish",
       Box({{-10, 10}}),
       [](const TDataVector& x) {
         // The cost is 2(x - 2)² + 2, so the best point is 2 with a cost of 2, and a stop rule
         // that waits for zero cost would not end here.
         return std::vector<double>{double(x[0] - 1), double(x[0] - 3)};
       },
       {2.0L}},
      {"one coordinate on its upper bound",
       Box({{-1, 2}, {0, 1}}),
       [](const TDataVector& x) {
         // Without the box the first coordinate would settle at 3. Its upper bound holds it at 2,
         // while the second stays free to reach 0.5.
         return std::vector<double>{double(x[0] - 3), double(x[1] - 0.5)};
       },
       {2.0L, 0.5L}},
      {"a corner of the box",
       Box({{0, 1}, {0, 1}}),
       [](const TDataVector& x) {
         // At (0, 0) the slope of the cost is 8 along both coordinates, so it rises towards the
         // inside and the corner is the minimum.
         return std::vector<double>{double(x[0] + 4), double(x[1] + 4), double(x[0] - x[1])};
       },
       {0.0L, 0.0L}},
  };
  for (const auto& problem : problems) {
    for (const TFiniteDifferences differences :
         {TFiniteDifferences::Forward, TFiniteDifferences::Central}) {
      for (const uint32_t seed : {1u, 77u, 4242u}) {
        SCOPED_TRACE(std::string(problem.Name) + ", " +
                     std::string(FiniteDifferencesText(differences)) + ", seed " +
                     std::to_string(seed));
        // A fresh context for each run keeps the recorded points of one search out of the box
        // check of another.
        TResidualContext context(problem.Residuals);
        const TRun run = Minimise(context, problem.Box, seed, differences);
        EXPECT_TRUE(run.Converged);
        EXPECT_LT(run.Epochs, 100);
        for (std::size_t j = 0; j < run.Point.size(); ++j) {
          EXPECT_NEAR(static_cast<double>(run.Point[j]), static_cast<double>(problem.Minimum[j]),
                      1e-6)
              << "parameter " << j + 1;
        }
        // Every point it asked for lies in the box, the Jacobian's included.
        for (const TDataVector& point : context.Points) EXPECT_TRUE(InBox(point, problem.Box));
      }
    }
  }
}

// With three parameters, forward differences need one shifted point per parameter, 3 in total, and
// central differences need two, 6 in total. The batch of 1 before them is the starting point that
// Begin evaluates.
TEST(LevenbergMarquardtTest, AsksForTheJacobianAndTheDampingsAsOneBatchEach) {
  const auto residuals = [](const TDataVector& x) {
    return std::vector<double>{double(x[0] - 1), double(x[1] - 2), double(x[2] * x[2] - 4)};
  };
  const TParametersRange box = Box({{-5, 5}, {-5, 5}, {0.5, 5}});
  for (const auto& [differences, jacobian] :
       {std::pair{TFiniteDifferences::Forward, std::size_t{3}},
        std::pair{TFiniteDifferences::Central, std::size_t{6}}}) {
    TResidualContext context(residuals);
    TLevenbergMarquardtStepper stepper(box, {}, 9, differences);
    stepper.Begin(context);
    const TEpochReport report = stepper.Step(context, 0);
    EXPECT_THAT(context.BatchSizes,
                ::testing::ElementsAre(1u, jacobian,
                                       std::size_t{TLevenbergMarquardtStepper::TrialDampings}));
    EXPECT_THAT(report.PositionNote, HasSubstr(" damping: "));
    // The report points at the stepper's own position rather than at a copy, so it must not
    // outlive the stepper.
    EXPECT_EQ(report.Point, &stepper.Position());
  }
}

TEST(LevenbergMarquardtTest, StartsFromTheResumedPointKeptInsideTheBox) {
  TResidualContext context([](const TDataVector& x) {
    return std::vector<double>{double(x[0] - 0.25), double(x[1])};
  });
  const TParametersRange box = Box({{0, 1}, {-1, 1}});
  // A resume point holds the cost after the coordinates; one outside the box is moved inside.
  TLevenbergMarquardtStepper stepper(box, {0.5L, 3.0L, 99.0L}, 3, TFiniteDifferences::Forward);
  stepper.Begin(context);
  // The second coordinate, 3, is pulled back to its upper bound 1, and the trailing 99 is not
  // taken for a coordinate.
  EXPECT_EQ(context.Points.front(), (TDataVector{0.5L, 1.0L}));
  EXPECT_THAT(context.Log.Trace, ::testing::Contains(HasSubstr("outside the box")));
}

TEST(LevenbergMarquardtTest, StopsWhenNoDampingLowersTheCostAndWithoutResidualsAtTheStart) {
  // A cost whose residual jumps: the linear model promises what no step keeps.
  TResidualContext stuck([](const TDataVector& x) {
    // At 0.5 the cost is 1, while elsewhere in the box it is (2 + x)², at least 4. The start is
    // therefore already the best point, and the search has to stop without leaving it.
    return std::vector<double>{x[0] == 0.5L ? 1.0 : 2.0 + double(x[0])};
  });
  const TRun run = Minimise(stuck, Box({{0, 1}}), 1, TFiniteDifferences::Forward, {0.5L});
  EXPECT_TRUE(run.Converged);
  EXPECT_THAT(run.Reason,
              ::testing::AnyOf(HasSubstr("no damping up to"), HasSubstr("projected gradient")));
  EXPECT_EQ(run.Point, (TDataVector{0.5L}));

  TResidualContext failing([](const TDataVector&) { return std::vector<double>{}; });
  TLevenbergMarquardtStepper stepper(Box({{0, 1}}), {}, 1, TFiniteDifferences::Forward);
  // The stepper is built outside the lambda, so the expected error has to come from Begin, when
  // the first evaluation returns no residuals.
  EXPECT_THAT([&] { stepper.Begin(failing); },
              ::testing::ThrowsMessage<EKalibrixError>(HasSubstr("no finite residuals")));
}

}  // namespace
