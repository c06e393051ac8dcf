#include "solver/GradientStepper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "SolverTestSupport.h"
#include "platform/Errors.h"
#include "platform/Formatting.h"
#include "platform/Random.h"

namespace {

// The difference step for a signed cost f0: 2^-26 * f0, the square root of the machine
// epsilon times the cost.
long double StepFor(long double f0) { return std::ldexp(1.0L, -26) * f0; }

// 10 + p0 + 2 p1 on [-1, 1]^2: falls towards the corner (-1, -1).
long double Linear(const TDataVector& p) { return 10.0L + p[0] + 2.0L * p[1]; }

bool Traced(const TTestContext& context, const std::string& text) {
  const std::vector<std::string>& trace = context.Log.Trace;
  return std::find(trace.begin(), trace.end(), text) != trace.end();
}

class GradientTest : public ::testing::Test {
 protected:
  TSearchSetup Search(TParametersRange ranges, int32_t epochs, TDataVector start,
                      TCostFunction cost) {
    TSearchSetup setup =
        FunctionSearch(saNumericalGradientDescent, ranges, epochs, std::move(cost), ResultFile);
    setup.StartPoint = std::move(start);
    return setup;
  }

  TPlainLocale Locale;
  TTempFolder Folder;
  std::string ResultFile = Folder.File("result.txt");
  TTestDisplays Displays;
};

// --- the algorithm's decisions, stepper alone ---------------------------------------------------

TEST_F(GradientTest, MachineEpsilonIsTheDoublePrecisionOne) {
  EXPECT_EQ(TGradientStepper::MachineEpsilon(), std::ldexp(1.0, -52));
  const TGradientStepper stepper(Box({{-1, 1}}), {}, 1);
  EXPECT_EQ(stepper.Eps(), std::ldexp(1.0, -52));
}

TEST_F(GradientTest, DistanceIsEuclideanAndRefusesPointsOfDifferentSizes) {
  EXPECT_EQ(TGradientStepper::Distance({0, 0}, {3, 4}), 5.0);
  EXPECT_EQ(TGradientStepper::Distance({1}, {1, 2}), -1.0);
}

// The line search's first interval ends at the largest step along the descent direction that
// stays inside the box, and its midpoint lies at a tenth of that step.
TEST_F(GradientTest, FirstIntervalEndsAtTheLargestStepInsideTheBox) {
  struct Case {
    const char* name;
    TParametersRange ranges;
    TDataVector start;
    std::function<long double(const TDataVector&)> cost;
    TDataVector expectedEnd;
  };
  const Case cases[] = {
      // Direction 2 from 0 in [-1, 1]: the step 0.5 reaches the upper bound.
      {"one parameter",
       Box({{-1, 1}}),
       {0},
       [](const TDataVector& p) { return 10 - 2 * p[0]; },
       {1}},
      // Direction (-1, 2.5): the first coordinate reaches its bound at step 1, before the
      // second does at step 2.
      {"smallest over the coordinates",
       Box({{-1, 1}, {0, 10}}),
       {0, 5},
       [](const TDataVector& p) { return 20 + p[0] - 2.5L * p[1]; },
       {-1, 7.5L}},
      // Direction (0, 1): the first coordinate does not limit the step and does not move.
      {"zero components ignored",
       Box({{-1, 1}, {0, 10}}),
       {0, 5},
       [](const TDataVector& p) { return 20 - p[1]; },
       {0, 10}},
  };
  for (const Case& c : cases) {
    TTestContext context(c.cost);
    TGradientStepper stepper(c.ranges, c.start, 1);
    stepper.Begin(context);
    stepper.Step(context, 0);

    const size_t n = c.start.size();
    ASSERT_GT(context.Points.size(), n + 2) << c.name;
    const TDataVector& middle = context.Points[n + 1];
    const TDataVector& end = context.Points[n + 2];
    for (size_t i = 0; i < n; ++i) {
      EXPECT_NEAR(static_cast<double>(end[i]), static_cast<double>(c.expectedEnd[i]), 1e-12)
          << c.name;
      EXPECT_NEAR(static_cast<double>(middle[i]),
                  static_cast<double>(c.start[i] + 0.1L * (c.expectedEnd[i] - c.start[i])), 1e-12)
          << c.name;
    }
    // Falling all the way to the box: the epoch ends on the bound.
    EXPECT_EQ(stepper.Position(), end) << c.name;
  }
}

TEST_F(GradientTest, LineSearchBracketsAtATenthOfTheFeasibleStepThenNarrowsByGoldenSection) {
  const auto parabola = [](const TDataVector& p) { return (p[0] - 0.3L) * (p[0] - 0.3L); };
  TTestContext context(parabola);
  TGradientStepper stepper(Box({{-1, 1}}), {0}, 1);
  const long double f0 = parabola({0});
  EXPECT_EQ(stepper.Begin(context), f0);
  const TEpochReport report = stepper.Step(context, 0);

  // The start, the probe, then the line search. The direction is about 0.6, the feasible step
  // about 1 / 0.6.
  const std::vector<TDataVector>& points = context.Points;
  ASSERT_GE(points.size(), 5u);
  EXPECT_EQ(points[1][0], StepFor(f0));
  EXPECT_NEAR(static_cast<double>(points[2][0]), 0.1, 1e-7);   // the midpoint
  EXPECT_NEAR(static_cast<double>(points[3][0]), 1.0, 1e-12);  // the right point, on the bound
  // The bracket (0, b, c) holds at once; the first probe goes into the longer side.
  EXPECT_EQ(points[4][0], points[2][0] + 0.38197L * (points[3][0] - points[2][0]));
  EXPECT_NEAR(static_cast<double>(stepper.Position()[0]), 0.3, 1e-8);
  EXPECT_EQ(report.Value, parabola(stepper.Position()));
  EXPECT_EQ(*report.Point, stepper.Position());
  EXPECT_FALSE(report.Stopped);
  // The status lines were shown, then removed.
  EXPECT_TRUE(context.Log.Lines.empty());
  for (const char* status :
       {"computing initial cost function value...", "computing gradient",
        "computing gradient...1/1", "computing initial interval midpoint - just guessing",
        "computing initial interval right point - just guessing", "narrowing down interval."}) {
    EXPECT_TRUE(Traced(context, status)) << status;
  }
}

TEST_F(GradientTest, LineSearchEndsWithoutAStepWhenNoLowerPointIsFound) {
  struct Case {
    const char* name;
    TParametersRange ranges;
    long double start;
    // The cost of the n-th point asked for (counted from 1).
    std::function<long double(int call, long double p)> cost;
    bool settlesOnTheEnd;  // on the interval's far end, else where it started
    long double expectedValue;
    bool searchesTheLine;
  };
  // A start and a direction of about -1e-6 for which the midpoint, halved towards the start,
  // stops one unit in the last place short of it and would be tested for ever.
  const auto onlyStartIsLow = [](int call, long double p) {
    if (call == 1) return 1.0L;
    if (p == 0.7L + StepFor(1)) return 1 + 1e-6L * StepFor(1);
    return 2.0L;
  };
  // The same towards the far end of the interval, which alone is lower than the start.
  auto end = std::make_shared<long double>(0);
  const auto onlyEndIsLow = [end](int call, long double p) {
    if (call == 1) return 2.0L;
    if (call == 2) return 2 + 1e-6L * StepFor(2);
    if (call == 4) *end = p;
    return call >= 4 && p == *end ? 1.0L : 3.0L;
  };
  const Case cases[] = {
      {"pinned against the bound", Box({{-1, 1}}), -1,
       [](int, long double p) { return 10 + 3 * p; }, false, 7, false},
      {"start is the lowest point", Box({{-1, 1}}), 0,
       [](int, long double p) { return 7 + std::fabs(p); }, false, 7, true},
      {"midpoint stuck next to the start", Box({{0, 2}}), 0.7L, onlyStartIsLow, false, 1, true},
      {"midpoint stuck next to the end", Box({{0.7L, 2}}), 1.5L, onlyEndIsLow, true, 1, true},
  };
  for (const Case& k : cases) {
    int calls = 0;
    TTestContext context([&](const TDataVector& p) { return k.cost(++calls, p[0]); });
    TGradientStepper stepper(k.ranges, {k.start}, 1);
    stepper.Begin(context);
    const TEpochReport report = stepper.Step(context, 0);

    EXPECT_FALSE(report.Stopped) << k.name;  // a blocked epoch still reports its point
    EXPECT_EQ(stepper.Position()[0], k.settlesOnTheEnd ? *end : k.start) << k.name;
    EXPECT_EQ(report.Value, k.expectedValue) << k.name;
    EXPECT_EQ(context.Points.size() > 2, k.searchesTheLine) << k.name;
    EXPECT_LT(context.Points.size(), 100u) << k.name;
    EXPECT_EQ(Traced(context, "computing initial interval midpoint - just guessing"),
              k.searchesTheLine)
        << k.name;
    EXPECT_TRUE(context.Log.Lines.empty()) << k.name;
  }
}

TEST_F(GradientTest, DifferenceStepFollowsTheSignedCostAndStopsShortOfTheBounds) {
  struct Case {
    long double f0, nearBound;
  };
  // The second coordinate lies closer to the bound the step points at than the step itself.
  const Case cases[] = {{4, 1 - std::ldexp(1.0L, -30)}, {-4, -1 + std::ldexp(1.0L, -30)}};
  for (const Case& k : cases) {
    const TDataVector x0{0.1L, k.nearBound, 0.3L};
    TTestContext context([&](const TDataVector& p) {
      return k.f0 + 3 * (p[0] - x0[0]) - 2 * (p[1] - x0[1]) + 5 * (p[2] - x0[2]);
    });
    TGradientStepper stepper(Box({{-1, 1}, {-1, 1}, {-1, 1}}), x0, 1);
    stepper.Begin(context);
    stepper.Step(context, 0);

    const long double h = StepFor(k.f0);
    const std::vector<TDataVector>& points = context.Points;
    ASSERT_GE(points.size(), 4u) << k.f0;
    // One batch of the two probes that stay inside the box.
    EXPECT_EQ(context.BatchSizes[1], 2u) << k.f0;
    EXPECT_EQ(points[1], (TDataVector{x0[0] + h, x0[1], x0[2]})) << k.f0;
    EXPECT_EQ(points[2], (TDataVector{x0[0], x0[1], x0[2] + h})) << k.f0;
    // The direction (-3, 0, -5): the midpoint leaves the unprobed coordinate alone.
    const TDataVector& middle = points[3];
    EXPECT_EQ(middle[1], x0[1]) << k.f0;
    EXPECT_NEAR(static_cast<double>((middle[0] - x0[0]) / (middle[2] - x0[2])), 0.6, 1e-9) << k.f0;
    EXPECT_LT(middle[0], x0[0]) << k.f0;
    EXPECT_TRUE(Traced(context, "computing gradient...1/3")) << k.f0;
    EXPECT_FALSE(Traced(context, "computing gradient...2/3")) << k.f0;
    EXPECT_TRUE(Traced(context, "computing gradient...3/3")) << k.f0;
    EXPECT_TRUE(context.Log.Lines.empty()) << k.f0;
  }
}

// The line search's loops are not bounded by a count: each round asks whether the search must
// end at once, and no point is asked for after that.
TEST_F(GradientTest, LineSearchLoopsEndAtOnceWhenTheSearchIsAborted) {
  struct Case {
    const char* name;
    std::function<long double(const TDataVector&)> cost;
  };
  const Case cases[] = {
      {"bracketing", [](const TDataVector& p) { return 7 + std::fabs(p[0]); }},
      {"narrowing", [](const TDataVector& p) { return (p[0] - 0.3L) * (p[0] - 0.3L); }},
  };
  for (const Case& c : cases) {
    TTestContext context(nullptr);
    context.Function = [&](const TDataVector& p) {
      // The start, the probe and the first interval's two points.
      if (context.Points.size() == 4) context.Abort = true;
      return c.cost(p);
    };
    TGradientStepper stepper(Box({{-1, 1}}), {0}, 1);
    stepper.Begin(context);
    EXPECT_THROW(stepper.Step(context, 0), EKalibrixError) << c.name;
    EXPECT_EQ(context.Points.size(), 4u) << c.name;
  }
}

TEST_F(GradientTest, RandomStartIsDrawnCoordinateByCoordinateFromTheSeed) {
  TTestContext context(Linear);
  TGradientStepper stepper(Box({{-1, 1}, {2, 6}}), {}, 99);
  stepper.Begin(context);
  TRandomGenerator random(99);
  const long double u0 = random.Uniform();
  const long double u1 = random.Uniform();
  EXPECT_EQ(context.Points.front(), (TDataVector{-1 + u0 * 2, 2 + u1 * 4}));
  EXPECT_TRUE(context.Log.Lines.empty());
}

// --- what a search shows and writes --------------------------------------------------------------

TEST_F(GradientTest, ZeroCostEndsTheSearchWithAClearErrorInsteadOfNaN) {
  TCallRecorder calls;
  TSearchSession session(Search(Box({{-1, 1}}), 5, {0},
                                calls.Recording([](const TDataVector& p) { return p[0] * p[0]; })),
                         &Displays.MainWindow);
  Displays.Bind(session);
  const TSearchOutcome outcome = RunToEnd(session);

  EXPECT_EQ(calls.Points.size(), 1u);
  EXPECT_EQ(outcome.Kind, TOutcomeKind::SearchError);
  EXPECT_TRUE(Contains(outcome.Message, "cost at the current point is 0")) << outcome.Message;
  ASSERT_EQ(Displays.Log.Lines.size(), 3u);
  EXPECT_TRUE(Contains(Displays.Log.Lines[0], ": ERROR: cannot estimate the gradient"));
  EXPECT_TRUE(EndsWith(Displays.Log.Lines[2], ": SEARCH TERMINATED"));
  EXPECT_TRUE(DataLines(ResultFile).empty());
  for (const long double entry : session.History()) EXPECT_FALSE(std::isnan(entry));
  EXPECT_EQ(Displays.MainWindow.Count, 1);
}

// Like the simplex searches, a gradient search needs a parameter: without one it would stop at
// once with an empty result file and no word of why.
TEST_F(GradientTest, NoParametersEndTheSearchWithAnError) {
  TCallRecorder calls;
  TSearchSession session(Search({}, 4, {}, calls.Recording([](const TDataVector&) { return 3; })),
                         &Displays.MainWindow);
  Displays.Bind(session);
  const TSearchOutcome outcome = RunToEnd(session);

  EXPECT_EQ(outcome.Kind, TOutcomeKind::SearchError);
  EXPECT_TRUE(Contains(outcome.Message, "defines no parameters")) << outcome.Message;
  EXPECT_TRUE(calls.Points.empty());
  EXPECT_TRUE(DataLines(ResultFile).empty());
  ASSERT_EQ(Displays.Log.Lines.size(), 3u);
  EXPECT_TRUE(Contains(Displays.Log.Lines[0], ": ERROR: ")) << Displays.Log.Lines[0];
  EXPECT_EQ(Displays.Log.Lines[1], kSearchSeparator);
  EXPECT_EQ(Displays.MainWindow.Count, 1);
}

// A gradient of zero ends the search after the epoch that found it, without a result line, and
// the outcome says why.
TEST_F(GradientTest, ZeroGradientStopsAfterOneEpochWithoutAResultLine) {
  struct Case {
    const char* name;
    TDataVector start;
    long double cost;
    bool minimise;
    std::string expectedReason;
    size_t expectedEvaluations;
  };
  // Cost 1e8 (or -1e8 when maximising): a difference step of about 1.5, past both bounds.
  const std::string past = "every probe would leave the box: the difference step " +
                           FloatToText(StepFor(1e8L)) +
                           ", which is proportional to the cost, reaches past the bounds";
  const Case cases[] = {
      {"constant cost", {0.5L, 0.5L}, 5, true, "the cost did not change at any probe", 3},
      {"every probe leaves the box", {0.5L, 0.5L}, 1e8L, true, past, 1},
      {"every probe leaves the box, maximising", {0.5L, 0.5L}, -1e8L, false, past, 1},
  };
  for (const Case& c : cases) {
    TTestDisplays displays;
    TCallRecorder calls;
    TSearchSetup setup = Search(Box({{-1, 1}, {-1, 1}}), 10, c.start,
                                calls.Recording([&](const TDataVector&) { return c.cost; }));
    setup.Minimise = c.minimise;
    TSearchSession session(setup, nullptr);
    displays.Bind(session);
    const TSearchOutcome outcome = RunToEnd(session);

    EXPECT_EQ(outcome.Kind, TOutcomeKind::ZeroGradient) << c.name;
    EXPECT_EQ(outcome.Message, c.expectedReason) << c.name;
    EXPECT_TRUE(outcome.Ended()) << c.name;
    EXPECT_EQ(outcome.Epochs, 0) << c.name;
    EXPECT_FALSE(outcome.HasBest) << c.name;
    EXPECT_EQ(calls.Points.size(), c.expectedEvaluations) << c.name;
    EXPECT_EQ(outcome.Evaluations, static_cast<int64_t>(c.expectedEvaluations)) << c.name;
    EXPECT_TRUE(DataLines(ResultFile).empty()) << c.name;
    EXPECT_EQ(session.History()[1], 0.0L) << c.name;
    EXPECT_EQ(displays.Log.Lines.size(), 2u) << c.name;  // only the closing lines
    EXPECT_EQ(displays.Eta.Texts, (std::vector<std::string>{""})) << c.name;
    EXPECT_EQ(displays.Progress.Positions, (std::vector<int32_t>{0})) << c.name;
  }
}

TEST_F(GradientTest, LinearCostEndsTheFirstEpochOnTheBoundary) {
  TSearchSession session(Search(Box({{-1, 1}, {-1, 1}}), 1, {0.5L, 0.5L}, Linear), nullptr);
  RunToEnd(session);

  // Direction about (-1, -2): the second coordinate reaches its bound at step 0.75.
  const std::vector<std::string> lines = DataLines(ResultFile);
  ASSERT_EQ(lines.size(), 1u);
  const std::vector<std::string> fields = SplitTabs(lines[0]);
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_NEAR(static_cast<double>(TextToExtended(fields[0])), -0.25, 1e-9);
  EXPECT_NEAR(static_cast<double>(TextToExtended(fields[1])), -1, 1e-15);
  EXPECT_NEAR(static_cast<double>(session.History()[1]), 7.75, 1e-9);
  EXPECT_EQ(fields[2], FloatToText(session.History()[1]));
}

TEST_F(GradientTest, LogKeepsOnePositionLineAnEpochAndNoStatusLines) {
  TSearchSession session(Search(Box({{-1, 1}, {-1, 1}}), 4, {0.5L, 0.5L}, Linear), nullptr);
  Displays.Bind(session);
  RunToEnd(session);

  // After the first epoch the point sits on the bound the direction points out of: the later
  // epochs are blocked and report the same point.
  const std::vector<std::string>& lines = Displays.Log.Lines;
  ASSERT_EQ(lines.size(), 6u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(Contains(lines[i], ": NEW POS: (")) << lines[i];
    EXPECT_TRUE(EndsWith(lines[i], "|-1.00) Val: 7.75")) << lines[i];
  }
  EXPECT_EQ(lines[4], kSearchSeparator);
  EXPECT_EQ(DataLines(ResultFile).size(), 4u);
  // The status lines were shown, then removed.
  const std::vector<std::string>& trace = Displays.Log.Trace;
  for (const char* status : {"computing initial cost function value...", "computing gradient",
                             "computing gradient...2/2", "correcting start interval midpoint."}) {
    EXPECT_NE(std::find(trace.begin(), trace.end(), status), trace.end()) << status;
  }
}

// A blocked epoch reports its start point unchanged: a position line of known coordinates and
// cost, in the locale's notation.
TEST_F(GradientTest, PositionLineShowsCoordinatesAndCostWithTwoDecimals) {
  struct Case {
    const char* name;
    char separator;
    bool minimise;
    TParametersRange ranges;
    TDataVector start;
    TCostFunction cost;
    std::string expectedTail;
  };
  // Each cost rises from the start, which lies on the lower bounds: the direction points out
  // of the box.
  const Case cases[] = {
      {"point",
       '.',
       true,
       Box({{0.25L, 1}, {-3.1L, 0}}),
       {0.25L, -3.1L},
       [](const TDataVector& p) { return 12 + (p[0] - 0.25L) + (p[1] + 3.1L); },
       ": NEW POS: (0.25|-3.10) Val: 12.00"},
      {"comma, maximising",
       ',',
       false,
       Box({{1.5L, 2}}),
       {1.5L},
       [](const TDataVector& p) { return -2 - (p[0] - 1.5L); },
       ": NEW POS: (1,50) Val: -2,00"},
  };
  for (const Case& c : cases) {
    TLocaleSettings locale;
    locale.DecimalSeparator = c.separator;
    SetCurrentLocale(locale);
    TTestDisplays displays;
    TSearchSetup setup = Search(c.ranges, 1, c.start, c.cost);
    setup.Minimise = c.minimise;
    TSearchSession session(setup, nullptr);
    displays.Bind(session);
    RunToEnd(session);
    SetCurrentLocale(TLocaleSettings{});

    ASSERT_EQ(displays.Log.Lines.size(), 3u) << c.name;
    EXPECT_TRUE(EndsWith(displays.Log.Lines[0], c.expectedTail)) << displays.Log.Lines[0];
  }
}

TEST_F(GradientTest, EstimatedTimeOfArrivalNeedsASecondEpoch) {
  for (const int32_t epochs : {1, 2}) {
    TRecordingPanel eta;
    TSearchSession session(Search(Box({{-1, 1}, {-1, 1}}), epochs, {0.5L, 0.5L}, Linear), nullptr);
    session.BindDisplays(nullptr, nullptr, nullptr, &eta);
    RunToEnd(session);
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
  TSearchSetup setup = Search(Box({{-1, 1}, {-1, 1}}), 3, {0.9L, 0.9L}, hill);
  setup.Minimise = false;
  TSearchSession session(setup, nullptr);
  Displays.Bind(session);
  const TSearchOutcome outcome = RunToEnd(session);

  EXPECT_EQ(outcome.Kind, TOutcomeKind::EpochLimit);
  const TDataVector history = session.History();
  const std::vector<std::string> lines = DataLines(ResultFile);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(history[0], hill({0.9L, 0.9L}));
  for (size_t e = 0; e < lines.size(); ++e) {
    EXPECT_GT(history[e + 1], 19.9L);
    EXPECT_EQ(LastField(lines[e]), FloatToText(history[e + 1]));
    EXPECT_TRUE(EndsWith(Displays.Log.Lines[e], " Val: 20.00")) << Displays.Log.Lines[e];
  }
  EXPECT_EQ(outcome.BestCost, *std::max_element(history.begin() + 1, history.end()));
}

TEST_F(GradientTest, GivenStartPointIsUsedAsIsAndAShortOneIsFilledAtRandom) {
  // Outside the bounds, and followed by the cost of a resumed result line.
  TCallRecorder full;
  TSearchSession session(
      Search(Box({{-1, 1}, {-1, 1}}), 1, {0.25L, 2.5L, 99}, full.Recording(Linear)), nullptr);
  Displays.Bind(session);
  RunToEnd(session);
  EXPECT_EQ(full.Points.front(), (TDataVector{0.25L, 2.5L}));
  // The line saying where it lies outside the box, the position line and the closing lines.
  ASSERT_EQ(Displays.Log.Lines.size(), 4u);
  EXPECT_EQ(Displays.Log.Lines.front(),
            "the resumed point lies outside the box: parameter 2 is 2.5, outside [-1, 1]");

  TTestDisplays displays;
  TCallRecorder shortStart;
  TSearchSetup setup = Search(Box({{-1, 1}, {2, 6}}), 1, {0.25L}, shortStart.Recording(Linear));
  setup.Seed = 1234;
  TSearchSession filled(setup, nullptr);
  displays.Bind(filled);
  RunToEnd(filled);
  TRandomGenerator random(1234);
  EXPECT_EQ(shortStart.Points.front(), (TDataVector{0.25L, 2 + random.Uniform() * (6 - 2)}));
  ASSERT_FALSE(displays.Log.Lines.empty());
  EXPECT_EQ(displays.Log.Lines.front(),
            "the start point holds 1 of 2 coordinates; the other 1 start at random within their "
            "bounds");
}

TEST_F(GradientTest, EpochLimitBelowOneIsRefused) {
  for (const int32_t epochs : {0, -5}) {
    TCallRecorder calls;
    TSearchSession session(Search(Box({{-1, 1}}), epochs, {}, calls.Recording(Linear)), nullptr);
    const TSearchOutcome outcome = RunToEnd(session);
    EXPECT_EQ(outcome.Kind, TOutcomeKind::SearchError) << epochs;
    EXPECT_TRUE(Contains(outcome.Message, "at least 1")) << outcome.Message;
    EXPECT_TRUE(calls.Points.empty()) << epochs;
  }
}

// Not a number compares false with everything: the line search used to wait for a bracket that
// could never close. It now counts as the worst value, and the search goes on around it.
TEST_F(GradientTest, NotANumberInTheLineSearchCountsAsTheWorstValue) {
  TCallRecorder calls;
  const auto cliff = [](const TDataVector& p) {
    return p[0] < 0.85L ? std::numeric_limits<long double>::quiet_NaN() : 10 + p[0];
  };
  TSearchSession session(Search(Box({{-1, 1}}), 3, {0.9L}, calls.Recording(cliff)), nullptr);
  Displays.Bind(session);
  const TSearchOutcome outcome = RunToEnd(session);

  EXPECT_EQ(outcome.Kind, TOutcomeKind::EpochLimit) << outcome.Message;
  EXPECT_LT(calls.Points.size(), 1000u);
  const std::vector<std::string> lines = DataLines(ResultFile);
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) {
    const long double x = TextToExtended(SplitTabs(line)[0]);
    EXPECT_GE(x, 0.85L) << line;
    EXPECT_LT(x, 0.9L) << line;  // it did go downhill
    EXPECT_NEAR(static_cast<double>(TextToExtended(LastField(line))), static_cast<double>(10 + x),
                1e-12)
        << line;
  }
  // One line says so, and it stays: the status line it was placed above is gone.
  const std::vector<std::string> said = Displays.Log.LinesWith("is NAN");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_TRUE(said[0].starts_with("the kernel's cost at (")) << said[0];
  EXPECT_TRUE(EndsWith(said[0], ") is NAN; such points count as the worst possible cost"))
      << said[0];
  EXPECT_EQ(Displays.Log.Lines[0], said[0]);
  EXPECT_TRUE(Contains(Displays.Log.Lines[1], ": NEW POS: (")) << Displays.Log.Lines[1];
}

}  // namespace
