#include "solver/AnnealingStepper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "SolverTestSupport.h"
#include "platform/Errors.h"
#include "platform/Formatting.h"
#include "platform/Random.h"
#include "solver/NelderMeadStepper.h"

namespace {

TParametersRange Cube(int count) {
  return TParametersRange(static_cast<size_t>(count), TParameterRange{-2, 2, " p"});
}

long double SphereAroundHalf(const TDataVector& x) {
  long double sum = 0;
  for (const long double v : x) sum += (v - 0.5L) * (v - 0.5L);
  return sum;
}

// Opens the annealing steps and state to the tests.
class TTestableAnnealing : public TAnnealingStepper {
 public:
  TTestableAnnealing(const TParametersRange& ranges, int32_t epochLimit = 100, uint32_t seed = 1)
      : TAnnealingStepper(ranges, epochLimit, seed) {}

  using TAnnealingStepper::BeforeOrder;
  using TAnnealingStepper::FBestEver;
  using TAnnealingStepper::FBestIndex;
  using TAnnealingStepper::FInitialTemperature;
  using TAnnealingStepper::FRandom;
  using TAnnealingStepper::FReferenceTemperature;
  using TAnnealingStepper::FTemperature;
  using TAnnealingStepper::FVertices;
  using TAnnealingStepper::Order;
  using TAnnealingStepper::ReinsertBestEver;
  using TAnnealingStepper::ThermalFluctuation;
  using TNelderMeadStepper::Reduce;

  void SetSimplex(const std::vector<std::pair<TDataVector, long double>>& vertices) {
    FVertices.clear();
    for (const auto& [point, value] : vertices) FVertices.push_back({point, value, 0});
  }
};

// The state whose next draw is exactly 0: state * 134775813 + 1 = 0 (mod 2^32).
uint32_t StateBeforeZeroDraw() {
  uint32_t inverse = 134775813u;  // Newton's iteration for the inverse modulo 2^32
  for (int i = 0; i < 5; ++i) inverse *= 2u - 134775813u * inverse;
  return 0u - inverse;
}

size_t CountContaining(const std::vector<std::string>& lines, const std::string& part) {
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string& line) { return Contains(line, part); });
}

// The epochs' reports of a stepper run alone, and the context it ran in.
struct TDirectRun {
  explicit TDirectRun(std::function<long double(const TDataVector&)> value)
      : Context(std::move(value)) {}
  TTestContext Context;
  std::vector<TValuedPoint> Reports;
};

void RunDirectEpochs(TStepper& stepper, TDirectRun& run, int32_t epochs) {
  stepper.Begin(run.Context);
  for (int32_t j = 0; j < epochs; ++j) {
    const TEpochReport report = stepper.Step(run.Context, j);
    run.Reports.push_back({*report.Point, report.Value});
  }
}

// The first three evaluations (the starting simplex of two parameters) all cost 7.
std::function<long double(const TDataVector&)> FlatStart() {
  auto calls = std::make_shared<int>(0);
  return [calls](const TDataVector& x) { return ++*calls <= 3 ? 7.0L : SphereAroundHalf(x); };
}

class AnnealingTest : public ::testing::Test {
 protected:
  TSearchSetup Search(int32_t epochs, TCostFunction cost, const std::string& file) {
    TSearchSetup setup =
        FunctionSearch(saSimulatedAnnealing, Cube(2), epochs, std::move(cost), file);
    setup.Seed = kSeed;
    return setup;
  }

  static constexpr uint32_t kSeed = 20261215;
  TPlainLocale Locale;
  TTempFolder Folder;
  std::string ResultFile = Folder.File("result.txt");
  TTestDisplays Displays;
};

// --- the algorithm's decisions, stepper alone ---------------------------------------------------

TEST_F(AnnealingTest, ThermalFluctuationRedrawsAZeroDrawAndIsNeverNegative) {
  TTestableAnnealing stepper(Cube(1));
  stepper.FTemperature = 2;
  stepper.FRandom.SetState(StateBeforeZeroDraw());
  // The draw 0 is refused; the next one, from state 0, is 1 / 2^32.
  EXPECT_EQ(stepper.ThermalFluctuation(), -2 * std::log(1.0L / 4294967296.0L));
  EXPECT_EQ(stepper.FRandom.State(), 1u);

  stepper.FTemperature = 0;
  EXPECT_EQ(stepper.ThermalFluctuation(), 0.0L);
  EXPECT_FALSE(std::signbit(stepper.ThermalFluctuation()));
}

TEST_F(AnnealingTest, OrderSortsByPerturbedValueAndTracksTheLowestTrueValue) {
  TTestableAnnealing stepper(Cube(2));
  // Positions 0 to 2 as drawn; a large temperature lets the fluctuations decide the order.
  stepper.SetSimplex({{{0, 0}, 5}, {{1, 0}, 1}, {{0, 1}, 3}});
  stepper.FBestEver = {{9, 9}, 4, 0};
  stepper.FTemperature = 100;
  const uint32_t state = 77;
  TRandomGenerator random(state);
  std::vector<long double> fluctuation;  // drawn position by position, before the sort
  for (int i = 0; i < 3; ++i) fluctuation.push_back(-100 * std::log(random.Uniform()));
  stepper.FRandom.SetState(state);

  stepper.Order();

  const std::vector<TVertex>& v = stepper.Vertices();
  for (size_t i = 0; i + 1 < v.size(); ++i) EXPECT_LE(v[i].PerturbedValue, v[i + 1].PerturbedValue);
  const std::vector<TDataVector> drawn = {{0, 0}, {1, 0}, {0, 1}};
  const long double values[] = {5, 1, 3};
  for (const TVertex& vertex : v) {
    const size_t was = std::find(drawn.begin(), drawn.end(), vertex.Point) - drawn.begin();
    ASSERT_LT(was, drawn.size());
    EXPECT_EQ(vertex.PerturbedValue, fluctuation[was] + values[was]);
  }
  EXPECT_EQ(v[stepper.FBestIndex].Value, 1);
  // The best ever is renewed from positions 1 to N only.
  EXPECT_EQ(stepper.FBestEver.Value, std::min({4.0L, v[1].Value, v[2].Value}));
}

TEST_F(AnnealingTest, BestEverIgnoresTheVertexInFront) {
  TTestableAnnealing stepper(Cube(1));
  stepper.SetSimplex({{{0}, 1}, {{1}, 3}});
  stepper.FBestEver = {{9}, 2, 0};
  stepper.FTemperature = 0;  // the order stays the order of the values
  stepper.Order();
  EXPECT_EQ(stepper.FBestIndex, 0u);
  EXPECT_EQ(stepper.FBestEver.Point, (TDataVector{9}));
}

TEST_F(AnnealingTest, TemperatureFallsAsTheFourthPowerAndReinsertsEachTimeItHalves) {
  TTestableAnnealing stepper(Cube(1), 100);
  stepper.SetSimplex({{{0}, 1}, {{1}, 3}});
  stepper.FBestEver = {{0.25L}, 0.5L, 0.75L};
  stepper.FInitialTemperature = stepper.FTemperature = stepper.FReferenceTemperature = 1;
  std::vector<int32_t> checks;
  for (int32_t j = 0; j < 100; ++j) {
    const long double reference = stepper.FReferenceTemperature;
    stepper.BeforeOrder(j);
    const long double f = 1 - j / 100.0L;
    EXPECT_EQ(stepper.FTemperature, f * f * f * f) << j;
    if (stepper.FReferenceTemperature != reference) checks.push_back(j);
    if (j == 15) {
      EXPECT_EQ(stepper.FVertices[1].Point, (TDataVector{1}));
    }
    if (j == 16) {
      EXPECT_EQ(stepper.FVertices[1].Point, stepper.FBestEver.Point);
      EXPECT_EQ(stepper.FVertices[1].Value, 0.5L);
      EXPECT_EQ(stepper.FVertices[1].PerturbedValue, 0.75L);
    }
  }
  ASSERT_GE(checks.size(), 4u);
  EXPECT_EQ(std::vector<int32_t>(checks.begin(), checks.begin() + 4),
            (std::vector<int32_t>{16, 30, 42, 52}));
}

TEST_F(AnnealingTest, ReinsertionPutsTheBestEverInTheLastPlaceOnlyWhenItIsMissing) {
  struct Case {
    const char* name;
    TDataVector bestEver;
    TDataVector expectedLast;
  };
  const Case cases[] = {
      {"missing", {0.5L, 0.5L}, {0.5L, 0.5L}},
      {"a vertex has it", {1, 0}, {0, 1}},
      {"differs in the last coordinate only", {1, 0.25L}, {1, 0.25L}},
  };
  for (const Case& c : cases) {
    TTestableAnnealing stepper(Cube(2));
    stepper.SetSimplex({{{0, 0}, 5}, {{1, 0}, 1}, {{0, 1}, 3}});
    stepper.FBestEver = {c.bestEver, -1, -2};
    stepper.ReinsertBestEver();
    EXPECT_EQ(stepper.FVertices[2].Point, c.expectedLast) << c.name;
    EXPECT_EQ(stepper.FVertices[1].Point, (TDataVector{1, 0})) << c.name;
  }

  // The best ever is its own copy: a reduction that moves the vertex it came from leaves it
  // behind, and the next check puts it back.
  TTestableAnnealing stepper(Cube(2));
  TTestContext context(SphereAroundHalf);
  stepper.SetSimplex({{{0, 0}, 5}, {{1, 0}, 1}, {{0, 1}, 3}});
  stepper.FBestEver = stepper.FVertices[1];
  stepper.Reduce(context);
  EXPECT_EQ(stepper.FVertices[1].Point, (TDataVector{0.5L, 0}));
  stepper.ReinsertBestEver();
  EXPECT_EQ(stepper.FVertices[2].Point, (TDataVector{1, 0}));
  EXPECT_EQ(stepper.FVertices[2].Value, 1);
}

// The position line shows the vertex in front (lowest perturbed value); the history, the chart
// and the result line take the lowest true value, which can be another vertex.
TEST_F(AnnealingTest, ReportTakesTheLowestTrueValueAndShowsTheVertexInFront) {
  TTestContext context(SphereAroundHalf);
  TTestableAnnealing stepper(Cube(2), 50, kSeed);
  stepper.Begin(context);
  int differing = 0;
  for (int32_t j = 0; j < 50; ++j) {
    const TEpochReport report = stepper.Step(context, j);
    const std::vector<TVertex>& v = stepper.Vertices();
    const auto lowest = std::min_element(
        v.begin(), v.end(), [](const TVertex& a, const TVertex& b) { return a.Value < b.Value; });
    EXPECT_EQ(*report.Point, lowest->Point) << j;
    EXPECT_EQ(report.Value, lowest->Value) << j;
    EXPECT_EQ(*report.ShownPoint, v[0].Point) << j;
    EXPECT_EQ(report.ShownValue, v[0].Value) << j;
    if (*report.ShownPoint != *report.Point) ++differing;
  }
  EXPECT_GT(differing, 0);
}

// The search counts a cost that is not a number as the worst value there is, +INF. A starting
// vertex of that value must not make the temperature, a fifth of the starting spread, infinite:
// every fluctuation would then be infinite and the simplex would no longer anneal.
TEST_F(AnnealingTest, WorstValueAtAStartingVertexLeavesTheTemperatureFinite) {
  for (const bool worst : {false, true}) {
    int calls = 0;
    TTestContext context([&](const TDataVector& x) {
      return ++calls == 1 && worst ? std::numeric_limits<long double>::infinity()
                                   : SphereAroundHalf(x);
    });
    TTestableAnnealing stepper(Cube(2), 200, 7);
    stepper.Begin(context);
    long double value = 0;
    for (int32_t j = 0; j < 200; ++j) value = stepper.Step(context, j).Value;

    EXPECT_TRUE(std::isfinite(stepper.FInitialTemperature)) << worst;
    EXPECT_LT(value, 1e-3L) << worst;
  }
}

TEST_F(AnnealingTest, EqualStartingValuesDecideAsNelderMeadPlusTheBestEverLine) {
  // T0 = 0: nothing is perturbed, and the random numbers drawn for the fluctuations do not
  // change the decisions.
  TNelderMeadStepper plainStepper(Cube(2), 40, kSeed);
  TTestableAnnealing annealingStepper(Cube(2), 40, kSeed);
  TDirectRun plainRun(FlatStart());
  TDirectRun annealingRun(FlatStart());
  RunDirectEpochs(plainStepper, plainRun, 40);
  RunDirectEpochs(annealingStepper, annealingRun, 40);

  EXPECT_EQ(annealingStepper.FInitialTemperature, 0);
  EXPECT_EQ(annealingStepper.FReferenceTemperature, 0);
  EXPECT_EQ(annealingRun.Context.Points, plainRun.Context.Points);
  ASSERT_EQ(annealingRun.Reports.size(), plainRun.Reports.size());
  for (size_t j = 0; j < plainRun.Reports.size(); ++j) {
    EXPECT_EQ(annealingRun.Reports[j].Point, plainRun.Reports[j].Point) << j;
    EXPECT_EQ(annealingRun.Reports[j].Value, plainRun.Reports[j].Value) << j;
  }
  const std::optional<TValuedPoint> last = annealingStepper.LastLine();
  ASSERT_TRUE(last);
  EXPECT_LT(last->Value, 7);
  EXPECT_FALSE(plainStepper.LastLine());

  // The same two searches write the same lines, and the annealing one the best ever after them.
  const std::string plainFile = Folder.File("plain.txt");
  TSearchSetup plainSetup = Search(40, FlatStart(), plainFile);
  plainSetup.Algorithm = saNelderMead;
  TSearchSession plain(plainSetup, nullptr);
  TSearchSession annealing(Search(40, FlatStart(), ResultFile), nullptr);
  RunToEnd(plain);
  RunToEnd(annealing);
  EXPECT_EQ(annealing.History(), plain.History());
  std::vector<std::string> expected = DataLines(plainFile);
  ASSERT_EQ(expected.size(), 40u);
  expected.push_back(ResultLineText(last->Point, last->Value));
  EXPECT_EQ(DataLines(ResultFile), expected);
}

TEST_F(AnnealingTest, OneEpochRunsAtTheStartingTemperatureWhenMaximising) {
  // Maximising, the stepper minimises the negated costs.
  const auto cost = [](const TDataVector& x) { return 10 - SphereAroundHalf(x); };
  TDirectRun run([&](const TDataVector& x) { return -cost(x); });
  TTestableAnnealing stepper(Cube(2), 1, kSeed);
  RunDirectEpochs(stepper, run, 1);

  std::vector<long double> costs;
  for (const TDataVector& point : run.Context.Points) costs.push_back(cost(point));
  ASSERT_GE(costs.size(), 4u);
  const auto [lo, hi] = std::minmax_element(costs.begin(), costs.begin() + 3);
  EXPECT_EQ(stepper.FInitialTemperature, 0.2L * (*hi - *lo));
  EXPECT_GT(stepper.FInitialTemperature, 0);
  EXPECT_EQ(stepper.FTemperature, stepper.FInitialTemperature);
  EXPECT_EQ(stepper.FReferenceTemperature, stepper.FInitialTemperature);

  TSearchSetup setup = Search(1, cost, ResultFile);
  setup.Minimise = false;
  TSearchSession session(setup, nullptr);
  Displays.Bind(session);
  RunToEnd(session);
  const std::vector<std::string> lines = DataLines(ResultFile);
  ASSERT_EQ(lines.size(), 2u);  // the epoch, then the best ever
  const long double best = session.History()[1];
  EXPECT_EQ(LastField(lines[0]), FloatToText(best));
  EXPECT_NE(std::find(costs.begin(), costs.end(), best), costs.end());
  EXPECT_EQ(lines[1], ResultLineText(stepper.FBestEver.Point, -stepper.FBestEver.Value));
  EXPECT_EQ(CountContaining(Displays.Log.Lines, ": POS: ("), 1u);
  EXPECT_EQ(Displays.Eta.Texts, (std::vector<std::string>{""}));
}

TEST_F(AnnealingTest, CancelStillWritesTheBestEverLineButAnErrorDoesNot) {
  for (const bool cancel : {true, false}) {
    TTestDisplays displays;
    TSearchSession* self = nullptr;
    int calls = 0;
    TSearchSession session(Search(
                               1000,
                               [&](const TDataVector& x) {
                                 if (++calls == 20) {
                                   if (!cancel) throw EKalibrixError("kernel gone");
                                   self->CancelSearch();
                                 }
                                 return SphereAroundHalf(x);
                               },
                               ResultFile),
                           nullptr);
    self = &session;
    displays.Bind(session);
    const TSearchOutcome outcome = RunToEnd(session);

    const size_t epochs = CountContaining(displays.Log.Lines, ": POS: (");
    EXPECT_GT(epochs, 0u) << cancel;
    EXPECT_LT(epochs, 20u) << cancel;
    EXPECT_EQ(outcome.Kind, cancel ? TOutcomeKind::Cancelled : TOutcomeKind::KernelError);
    const std::vector<std::string> lines = DataLines(ResultFile);
    ASSERT_EQ(lines.size(), cancel ? epochs + 1 : epochs) << cancel;
    if (cancel) {
      // The best ever of the same search run alone for as many epochs.
      TTestableAnnealing stepper(Cube(2), 1000, kSeed);
      TDirectRun run(SphereAroundHalf);
      RunDirectEpochs(stepper, run, static_cast<int32_t>(epochs));
      const std::optional<TValuedPoint> last = stepper.LastLine();
      ASSERT_TRUE(last);
      EXPECT_EQ(lines.back(), ResultLineText(last->Point, last->Value));
    }
    EXPECT_TRUE(EndsWith(displays.Log.Lines.back(), ": SEARCH TERMINATED"));
  }
}

}  // namespace
