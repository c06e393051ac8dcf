/*
 * Checks the gradient descent solver on two levels, with cost functions simple enough to work out
 * the expected numbers by hand. The single steps (feasible step, distance, line search, gradient
 * estimate) are called directly through a subclass that makes them public. Whole searches are
 * configured, started on their own thread and waited for, and then judged by the points they
 * evaluated, the result file, the log and the cost history. Tests that run or build several
 * solvers share one result file and one log, so the log is cleared in between where its content
 * matters.
 */
#include "solver/NumGradientDescentSolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "SolverTestSupport.h"
#include "platform/Errors.h"
#include "platform/Formatting.h"
#include "platform/Random.h"

namespace {

TParametersRange Box(std::initializer_list<std::pair<long double, long double>> bounds) {
  TParametersRange ranges;
  for (const auto& [lower, upper] : bounds) ranges.push_back({lower, upper, " p"});
  return ranges;
}

// Every point the cost function is asked for, in order. A search that keeps evaluating fails
// the test instead of hanging it.
struct TRecordedCost {
  explicit TRecordedCost(std::function<long double(const TDataVector&)> function)
      : Function(std::move(function)) {}

  std::function<long double(const TDataVector&)> Function;
  std::vector<TDataVector> Points;

  // The returned function keeps a pointer to this object, so the object must stay in place for as
  // long as the solver can evaluate. Calls 1 to 1000 are recorded before the cost is computed;
  // call 1001 throws and is not recorded.
  TCostFunction Bind() {
    return [this](const TDataVector& point) {
      if (Points.size() >= 1000) throw EKalibrixError("runaway: more than 1000 evaluations");
      Points.push_back(point);
      return Function(point);
    };
  }
};

// Opens the internal steps of the solver to the tests.
class TTestableGradientSolver : public TNumGradientDescentSolver {
 public:
  TTestableGradientSolver(const TParametersRange& ranges, TCostFunction cost,
                          const std::string& resultFile)
      : TNumGradientDescentSolver(ranges, std::move(cost), resultFile, "test", nullptr) {}

  using TNumGradientDescentSolver::Distance;
  using TNumGradientDescentSolver::EstimateGradient;
  using TNumGradientDescentSolver::LineSearch;
  using TNumGradientDescentSolver::MaxFeasibleStep;
  void BindLog(TLogList* log) { BindDisplays(nullptr, log, nullptr, nullptr); }
};

// 10 + p0 + 2 p1 on [-1, 1]^2: falls towards the corner (-1, -1).
long double Linear(const TDataVector& p) { return 10.0L + p[0] + 2.0L * p[1]; }

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Keeps empty fields: "a\tb\t" gives "a", "b" and "", and an empty line gives one empty field. For
// the last field tab is npos, and substr cuts the oversized count off at the end of the line.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t begin = 0;
  while (true) {
    const size_t tab = line.find('\t', begin);
    fields.push_back(line.substr(begin, tab - begin));
    if (tab == std::string::npos) return fields;
    begin = tab + 1;
  }
}

class GradientTest : public ::testing::Test {
 protected:
  // Takes back the fixed seed that a test may have set, even after a failed assertion, so that it
  // does not carry over into the next test.
  void TearDown() override { SetRandomSeed(std::nullopt); }

  // A whole search on its own thread, bound to the recording displays.
  void Run(TNumGradientDescentSolver& solver, int32_t epochs, bool minimise,
           const TDataVector& start) {
    // The settings and displays must be in place before the thread starts. WaitFor returns when
    // the thread has ended, so the tests can then read the log, the history and the recorded
    // points without a race.
    solver.Configure(epochs, minimise, start);
    solver.BindDisplays(nullptr, &Log, &Displays.Progress, &Displays.Eta);
    solver.Start();
    solver.WaitFor();
  }

  TPlainLocale Locale;
  TTempFolder Folder;
  // Initialised through Folder, which therefore has to be declared above it.
  std::string ResultFile = Folder.File("result.txt");
  TTestDisplays Displays;
  TTracingLog Log;
};

TEST_F(GradientTest, FeasibleStepIsTheLargestStepInsideTheBox) {
  struct Case {
    const char* name;
    TParametersRange ranges;
    TDataVector x, d;
    long double expected;
  };
  // Each coordinate allows the distance to the bound it moves towards, divided by its component of
  // d. In the second case these are (-1 - 0) / -1 = 1 and (10 - 5) / 2.5 = 2, so 1 wins. A
  // direction of zeros limits nothing and gives 1. The quotients are exact in binary, which is why
  // they can be compared for equality.
  const Case cases[] = {
      {"one parameter", Box({{-1, 1}}), {0}, {2}, 0.5L},
      {"smallest over the coordinates", Box({{-1, 1}, {0, 10}}), {0, 5}, {-1, 2.5L}, 1},
      {"zero components ignored", Box({{-1, 1}, {0, 10}}), {0, 5}, {0, -1}, 5},
      {"all zero", Box({{-1, 1}, {0, 10}}), {0, 5}, {0, 0}, 1},
      {"on the bound, pointing out", Box({{-1, 1}}), {1}, {3}, 0},
  };
  for (const Case& c : cases) {
    TTestableGradientSolver solver(c.ranges, Linear, ResultFile);
    EXPECT_EQ(solver.MaxFeasibleStep(c.x, c.d), c.expected) << c.name;
  }
}

TEST_F(GradientTest, DistanceIsEuclideanAndRefusesPointsOfDifferentSizes) {
  EXPECT_EQ(TTestableGradientSolver::Distance({0, 0}, {3, 4}), 5.0);
  // A real distance cannot be negative, so -1 marks the mismatch unmistakably.
  EXPECT_EQ(TTestableGradientSolver::Distance({1}, {1, 2}), -1.0);
}

TEST_F(GradientTest, LineSearchBracketsAtATenthOfTheFeasibleStepThenNarrowsByGoldenSection) {
  TRecordedCost cost{[](const TDataVector& p) { return (p[0] - 0.3L) * (p[0] - 0.3L); }};
  TTestableGradientSolver solver(Box({{-1, 1}}), cost.Bind(), ResultFile);
  solver.BindLog(&Log);
  TDataVector x{0};

  // 0.09 is the cost at the start, 0.3 squared. The caller passes it in, so the first recorded
  // point is already the midpoint. The costs at 0, 0.1 and 1 are 0.09, 0.04 and 0.49: the middle
  // one is the lowest, which is what makes the three points a bracket.
  const long double f = solver.LineSearch(x, {2}, 0.09L);

  ASSERT_GE(cost.Points.size(), 3u);
  EXPECT_EQ(cost.Points[0][0], 0.1L);  // midpoint: 0.1 of the feasible step 0.5, times 2
  EXPECT_EQ(cost.Points[1][0], 1.0L);  // right point on the upper bound
  // The bracket (0, 0.1, 1) holds at once; the first probe goes into the longer side.
  EXPECT_EQ(cost.Points[2][0], 0.1L + 0.38197L * (1.0L - 0.1L));
  EXPECT_NEAR(static_cast<double>(x[0]), 0.3, 1e-8);
  // x is moved in place, and the returned cost must belong to exactly that x, not to a
  // neighbouring probe.
  EXPECT_EQ(f, (x[0] - 0.3L) * (x[0] - 0.3L));
  EXPECT_TRUE(Log.Lines.empty());  // the status line is gone
  // Trace still holds texts that were shown and later removed; Lines holds what is left.
  EXPECT_EQ(Log.Trace.front(), "computing initial interval midpoint - just guessing");
}

TEST_F(GradientTest, LineSearchEndsWithoutAStepWhenNoLowerPointIsFound) {
  struct Case {
    const char* name;
    TParametersRange ranges;
    long double x, d, f0;
    std::function<long double(const TDataVector&)> function;
    long double expectedX, expectedF;
    bool evaluates;
  };
  const long double start = 0.7L;
  // A start and a direction for which the midpoint, halved towards the start, stops one unit in
  // the last place short of it and would be tested for ever.
  const auto onlyStartIsLow = [start](const TDataVector& p) { return p[0] == start ? 1 : 2; };
  // The same towards the boundary point c.
  const long double c = 1.5L + ((0.7L - 1.5L) / -1e-6L) * -1e-6L;
  // The costs are picked by exact comparison, so c is computed with the same rounding as a step to
  // the bound; a plain 0.7L could differ from it in the last place. The start costs 2, c costs 1
  // and everything between costs 3, so no midpoint is ever low enough and the search has to settle
  // for c.
  const auto onlyBoundaryIsLow = [c](const TDataVector& p) {
    return p[0] == 1.5L ? 2.0L : p[0] == c ? 1.0L : 3.0L;
  };
  // In the first case the feasible step is 0, so the passed cost 7 comes back and the function's 5
  // is never seen. In the next two every other point costs more than the start, so x and f0 come
  // back unchanged.
  const Case cases[] = {
      {"pinned against the bound", Box({{-1, 1}}), -1, -1, 7, [](const TDataVector&) { return 5; },
       -1, 7, false},
      {"start is the lowest point", Box({{-1, 1}}), 0, -1, 7,
       [](const TDataVector& p) { return 7 + std::fabs(p[0]); }, 0, 7, true},
      {"midpoint stuck next to the start", Box({{0, 2}}), start, -1e-6L, 1, onlyStartIsLow, start,
       1, true},
      {"midpoint stuck next to the boundary", Box({{0.7L, 2}}), 1.5L, -1e-6L, 2, onlyBoundaryIsLow,
       c, 1, true},
  };
  for (const Case& k : cases) {
    TRecordedCost cost{k.function};
    TTestableGradientSolver solver(k.ranges, cost.Bind(), ResultFile);
    solver.BindLog(&Log);
    Log.Lines.clear();
    TDataVector x{k.x};

    const long double f = solver.LineSearch(x, {k.d}, k.f0);

    EXPECT_EQ(x[0], k.expectedX) << k.name;
    EXPECT_EQ(f, k.expectedF) << k.name;
    EXPECT_EQ(!cost.Points.empty(), k.evaluates) << k.name;
    // Halving uses up the digits of a long double within some tens of evaluations, so this limit
    // is much tighter than the 1000 that Bind allows.
    EXPECT_LT(cost.Points.size(), 100u) << k.name;
    EXPECT_TRUE(Log.Lines.empty()) << k.name;
  }
}

TEST_F(GradientTest, DifferenceStepFollowsTheSignedCostAndStopsShortOfTheBounds) {
  // The difference step is the cost times 2^-26, here 4 * 2^-26 = 2^-24, about 6e-8. A cost of -4
  // turns the step round. The second coordinate is only 2^-30, about 9e-10, from its bound, so a
  // full step would leave the box.
  const long double step = std::ldexp(4.0L, -26);
  struct Case {
    long double f0, h, nearBound;
  };
  // The second coordinate lies closer to the bound the step points at than the step itself.
  const Case cases[] = {{4, step, 1 - std::ldexp(1.0L, -30)},
                        {-4, -step, -1 + std::ldexp(1.0L, -30)}};
  for (const Case& k : cases) {
    const TDataVector x0{0.1L, k.nearBound, 0.3L};
    TRecordedCost cost{[&](const TDataVector& p) {
      return k.f0 + 3 * (p[0] - x0[0]) - 2 * (p[1] - x0[1]) + 5 * (p[2] - x0[2]);
    }};
    TTestableGradientSolver solver(Box({{-1, 1}, {-1, 1}, {-1, 1}}), cost.Bind(), ResultFile);
    solver.BindLog(&Log);
    Log.Lines.clear();
    TDataVector x = x0;

    const TDataVector g = solver.EstimateGradient(x, k.f0);

    // Two probes for three parameters: the blocked coordinate is not evaluated and gets the
    // component 0.
    ASSERT_EQ(cost.Points.size(), 2u) << k.f0;
    EXPECT_EQ(cost.Points[0], (TDataVector{x0[0] + k.h, x0[1], x0[2]})) << k.f0;
    EXPECT_EQ(cost.Points[1], (TDataVector{x0[0], x0[1], x0[2] + k.h})) << k.f0;
    // Each coordinate is put back after its probe, otherwise the next difference would mix two
    // changes.
    EXPECT_EQ(x, x0) << k.f0;
    ASSERT_EQ(g.size(), 3u);
    // The result is the negated slope, the direction of descent: (f0 - f) / h = -3h / h = -3.
    // Dividing by so small a step magnifies the rounding of the cost, hence the tolerance.
    EXPECT_NEAR(static_cast<double>(g[0]), -3, 1e-9) << k.f0;
    EXPECT_EQ(g[1], 0.0L) << k.f0;
    EXPECT_NEAR(static_cast<double>(g[2]), -5, 1e-9) << k.f0;
    EXPECT_TRUE(Log.Lines.empty()) << k.f0;
  }
}

TEST_F(GradientTest, ZeroCostEndsTheSearchWithAClearErrorInsteadOfNaN) {
  TRecordedCost cost{[](const TDataVector& p) { return p[0] * p[0]; }};
  TNumGradientDescentSolver solver(Box({{-1, 1}}), cost.Bind(), ResultFile, "test",
                                   &Displays.MainWindow);
  Run(solver, 5, true, {0});

  // A cost of 0 makes the difference step 0 as well, and the quotient would be 0 / 0. The search
  // has to stop after evaluating the start, before any probe.
  EXPECT_EQ(cost.Points.size(), 1u);
  EXPECT_TRUE(Contains(solver.SearchError(), "cost at the current point is 0"));
  ASSERT_EQ(Log.Lines.size(), 3u);
  EXPECT_TRUE(Contains(Log.Lines[0], ": ERROR: cannot estimate the gradient"));
  EXPECT_TRUE(EndsWith(Log.Lines[2], ": SEARCH TERMINATED"));
  EXPECT_TRUE(DataLines(ResultFile).empty());
  for (const long double entry : solver.History()) EXPECT_FALSE(std::isnan(entry));
  // The window is told of the end once, also when the search fails.
  EXPECT_EQ(Displays.MainWindow.Count, 1);
}

TEST_F(GradientTest, NoParametersEvaluatesTheStartOnceAndWritesNoResultLine) {
  TRecordedCost cost{[](const TDataVector&) { return 3; }};
  TNumGradientDescentSolver solver({}, cost.Bind(), ResultFile, "test", &Displays.MainWindow);
  Run(solver, 4, true, {});

  EXPECT_FALSE(solver.FatalException());
  EXPECT_EQ(cost.Points.size(), 1u);
  EXPECT_TRUE(DataLines(ResultFile).empty());
  // The history has one entry more than the epoch limit: the cost at the start, then one per
  // epoch, which stays 0 for epochs that were not completed.
  EXPECT_EQ(solver.History(), (TDataVector{3, 0, 0, 0, 0}));
  ASSERT_EQ(Log.Lines.size(), 2u);
  EXPECT_EQ(Log.Lines[0], kSearchSeparator);
  EXPECT_EQ(Displays.MainWindow.Count, 1);
}

TEST_F(GradientTest, ConstantCostStopsAfterOneEpochWithoutAResultLine) {
  TRecordedCost cost{[](const TDataVector&) { return 5; }};
  TNumGradientDescentSolver solver(Box({{-1, 1}, {-1, 1}}), cost.Bind(), ResultFile, "test",
                                   nullptr);
  Run(solver, 10, true, {0.5L, 0.5L});

  EXPECT_FALSE(solver.FatalException());
  EXPECT_EQ(cost.Points.size(), 3u);  // the start and one probe per parameter
  EXPECT_TRUE(DataLines(ResultFile).empty());
  // Both probes cost 5 like the start, so the gradient is zero and the epoch ends without an
  // entry.
  EXPECT_EQ(solver.History()[1], 0.0L);
  EXPECT_EQ(Log.Lines.size(), 2u);  // only the closing lines
  // The only report is the clearing at the end, here and for the progress below.
  EXPECT_EQ(Displays.Eta.Texts, (std::vector<std::string>{""}));
  EXPECT_EQ(Displays.Progress.Positions, (std::vector<int32_t>{0}));
}

TEST_F(GradientTest, LinearCostEndsTheFirstEpochOnTheBoundary) {
  TNumGradientDescentSolver solver(Box({{-1, 1}, {-1, 1}}), Linear, ResultFile, "test", nullptr);
  Run(solver, 1, true, {0.5L, 0.5L});

  // Direction about (-1, -2): the second coordinate reaches its bound at step 0.75.
  const std::vector<std::string> lines = DataLines(ResultFile);
  // From (0.5, 0.5) the limits are 1.5 / 1 = 1.5 and 1.5 / 2 = 0.75. A step of 0.75 leads to
  // (-0.25, -1), where the cost is 10 - 0.25 - 2 = 7.75. The first coordinate has the wider
  // tolerance because it depends on the estimated gradient, while the second is fixed by its
  // bound.
  ASSERT_EQ(lines.size(), 1u);
  const std::vector<std::string> fields = SplitTabs(lines[0]);
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_NEAR(static_cast<double>(TextToExtended(fields[0])), -0.25, 1e-9);
  EXPECT_NEAR(static_cast<double>(TextToExtended(fields[1])), -1, 1e-15);
  EXPECT_NEAR(static_cast<double>(solver.History()[1]), 7.75, 1e-9);
  EXPECT_EQ(fields[2], FloatToText(solver.History()[1]));
}

TEST_F(GradientTest, LogKeepsOnePositionLineAnEpochAndNoStatusLines) {
  TNumGradientDescentSolver solver(Box({{-1, 1}, {-1, 1}}), Linear, ResultFile, "test", nullptr);
  Run(solver, 4, true, {0.5L, 0.5L});

  // After the first epoch the point sits on the bound the direction points out of: the later
  // epochs are blocked and report the same point.
  ASSERT_EQ(Log.Lines.size(), 6u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(Contains(Log.Lines[i], ": NEW POS: (")) << Log.Lines[i];
    EXPECT_TRUE(EndsWith(Log.Lines[i], "|-1.00) Val: 7.75")) << Log.Lines[i];
  }
  EXPECT_EQ(Log.Lines[4], kSearchSeparator);
  // Blocked epochs write their result line too.
  EXPECT_EQ(DataLines(ResultFile).size(), 4u);
  // The status lines were shown, then removed.
  for (const char* status : {"computing initial cost function value...", "computing gradient",
                             "computing gradient...2/2", "correcting start interval midpoint."}) {
    // Whole texts are compared. The midpoint is corrected here because a linear cost is lowest at
    // the far end, so the first midpoint, at about 11.13, is not below the 7.75 on the boundary.
    EXPECT_NE(std::find(Log.Trace.begin(), Log.Trace.end(), status), Log.Trace.end()) << status;
  }
}

TEST_F(GradientTest, EstimatedTimeOfArrivalNeedsASecondEpoch) {
  for (const int32_t epochs : {1, 2}) {
    TRecordingPanel eta;
    TNumGradientDescentSolver solver(Box({{-1, 1}, {-1, 1}}), Linear, ResultFile, "test", nullptr);
    solver.Configure(epochs, true, {0.5L, 0.5L});
    solver.BindDisplays(nullptr, nullptr, nullptr, &eta);
    solver.Start();
    solver.WaitFor();
    // One text per epoch: a single epoch only clears the panel, while two give an estimate and
    // then the clearing.
    ASSERT_EQ(eta.Texts.size(), static_cast<size_t>(epochs)) << epochs;
    EXPECT_EQ(eta.Texts.back(), "") << epochs;
    if (epochs == 2) {
      EXPECT_NE(eta.Texts.front(), "");
    }
  }
}

TEST_F(GradientTest, MaximisingReportsTheKernelsOwnValues) {
  const auto hill = [](const TDataVector& p) {
    return 20 - (p[0] - 0.3L) * (p[0] - 0.3L) - (p[1] + 0.2L) * (p[1] + 0.2L);
  };
  TNumGradientDescentSolver solver(Box({{-1, 1}, {-1, 1}}), hill, ResultFile, "test", nullptr);
  Run(solver, 3, false, {0.9L, 0.9L});

  EXPECT_FALSE(solver.FatalException());
  const TDataVector history = solver.History();
  const std::vector<std::string> lines = DataLines(ResultFile);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(history[0], hill({0.9L, 0.9L}));
  for (size_t e = 0; e < lines.size(); ++e) {
    // The contours of the hill are circles, so the first direction points straight at the peak
    // (0.3, -0.2) and one line search nearly reaches 20. Costs with their sign turned for
    // minimising would show up here as about -20.
    EXPECT_GT(history[e + 1], 19.9L);
    EXPECT_EQ(SplitTabs(lines[e]).back(), FloatToText(history[e + 1]));
    EXPECT_TRUE(EndsWith(Log.Lines[e], " Val: 20.00")) << Log.Lines[e];
  }
}

TEST_F(GradientTest, GivenStartPointIsUsedAsIsAndAShortOneIsFilledAtRandom) {
  // Outside the bounds, and followed by the cost of a resumed result line.
  TRecordedCost full{Linear};
  TNumGradientDescentSolver solver(Box({{-1, 1}, {-1, 1}}), full.Bind(), ResultFile, "test",
                                   nullptr);
  Run(solver, 1, true, {0.25L, 2.5L, 99});
  // 2.5 is not pulled back to the bound 1, and the third value, 99, is dropped because there are
  // only two parameters.
  EXPECT_EQ(full.Points.front(), (TDataVector{0.25L, 2.5L}));
  EXPECT_EQ(Log.Lines.size(), 3u);  // position line and closing lines only

  SetRandomSeed(1234);
  SetRandomState(1234);
  // The first number drawn from state 1234. The search, seeded with 1234, must draw the same one
  // for its missing coordinate, which then becomes 2 + u * 4.
  const long double u = RandomUniform();
  TRecordedCost shortStart{Linear};
  TNumGradientDescentSolver filled(Box({{-1, 1}, {2, 6}}), shortStart.Bind(), ResultFile, "test",
                                   nullptr);
  // Removes the lines of the first search, so that the notice about the short start point can be
  // expected in front.
  Log.Lines.clear();
  Run(filled, 1, true, {0.25L});
  EXPECT_EQ(shortStart.Points.front(), (TDataVector{0.25L, 2 + u * (6 - 2)}));
  ASSERT_FALSE(Log.Lines.empty());
  EXPECT_EQ(Log.Lines.front(),
            "the start point holds 1 of 2 coordinates; the other 1 start at random within their "
            "bounds");
}

TEST_F(GradientTest, EpochLimitBelowOneIsRefused) {
  TNumGradientDescentSolver solver(Box({{-1, 1}}), Linear, ResultFile, "test", nullptr);
  for (const int32_t epochs : {0, -5}) {
    try {
      solver.Configure(epochs, true, {});
      // Reached only when Configure accepts the limit. The try block is there so that the message
      // can be checked as well as the type.
      ADD_FAILURE() << epochs;
    } catch (const ERangeError& e) {
      EXPECT_TRUE(Contains(e.what(), "at least 1")) << e.what();
    }
  }
}

}  // namespace
