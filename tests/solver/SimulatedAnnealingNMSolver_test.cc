/*
 * Checks the annealing solver in two ways: single steps on a hand-made simplex and temperature,
 * reached through a subclass that opens them, and complete searches whose state, history, log and
 * result file are read afterwards. Both depend on control of the random generator: the fixture
 * seeds it before each test, and some tests set its raw state to know the draws in advance.
 * Complete searches go through the fixture's Run, which waits for the solver before any assertion.
 * Their cost functions count or record calls, which separates the starting simplex from later
 * evaluations.
 */
#include "solver/SimulatedAnnealingNMSolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "SolverTestSupport.h"
#include "platform/Errors.h"
#include "platform/Formatting.h"
#include "platform/Random.h"
#include "solver/NelderMeadSolver.h"

namespace {

TParametersRange Box(int count) {
  return TParametersRange(static_cast<size_t>(count), TParameterRange{-2, 2, " p"});
}

// The minimum is 0 with every coordinate at 0.5, inside the box but off its centre; in two
// dimensions the point (0, 0) costs 0.25 + 0.25 = 0.5.
long double Sphere(const TDataVector& x) {
  long double sum = 0;
  for (const long double v : x) sum += (v - 0.5L) * (v - 0.5L);
  return sum;
}

// Opens the annealing steps and state to the tests.
class TTestableAnnealing : public TSimulatedAnnealingNMSolver {
 public:
  TTestableAnnealing(const TParametersRange& ranges, TCostFunction cost,
                     const std::string& resultFile)
      : TSimulatedAnnealingNMSolver(ranges, std::move(cost), resultFile, "test", nullptr) {}

  using TNelderMeadSolver::Reduce;
  using TSimulatedAnnealingNMSolver::FBestEver;
  using TSimulatedAnnealingNMSolver::FBestIndex;
  using TSimulatedAnnealingNMSolver::FInitialTemperature;
  using TSimulatedAnnealingNMSolver::FReferenceTemperature;
  using TSimulatedAnnealingNMSolver::FTemperature;
  using TSimulatedAnnealingNMSolver::FVertices;
  using TSimulatedAnnealingNMSolver::ReinsertBestEver;
  using TSimulatedAnnealingNMSolver::SortVertices;
  using TSimulatedAnnealingNMSolver::ThermalFluctuation;
  using TSimulatedAnnealingNMSolver::UpdateTemperature;

  // The order given is the order of positions, and perturbed values start at 0. The best ever and
  // the temperatures are left alone, so a test sets those it depends on.
  void SetSimplex(const std::vector<std::pair<TDataVector, long double>>& vertices) {
    FVertices.clear();
    for (const auto& [point, value] : vertices) FVertices.push_back({point, value, 0});
  }
};

// The state whose next draw is exactly 0: state * 134775813 + 1 = 0 (mod 2^32).
uint32_t StateBeforeZeroDraw() {
  uint32_t inverse = 134775813u;  // Newton's iteration for the inverse modulo 2^32
  // Each pass doubles the number of correct low bits. The multiplier is 5 modulo 8 and 5 * 5 = 25
  // = 1 (mod 8), so the start is right to 3 bits; the passes give 6, 12, 24 and 48, and the fifth
  // changes nothing.
  for (int i = 0; i < 5; ++i) inverse *= 2u - 134775813u * inverse;
  // Multiplying the negated inverse by the multiplier gives -1, and the generator's + 1 turns that
  // into 0.
  return 0u - inverse;
}

size_t CountContaining(const std::vector<std::string>& lines, const std::string& part) {
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(part) != std::string::npos;
  });
}

// Without a tab, rfind returns npos, which + 1 wraps to 0, so the whole line is returned.
std::string LastField(const std::string& line) { return line.substr(line.rfind('\t') + 1); }

class AnnealingTest : public ::testing::Test {
 protected:
  // Every random simplex of these tests is reproducible.
  void SetUp() override { SetRandomSeed(20261215); }
  void TearDown() override { SetRandomSeed(std::nullopt); }

  void Run(TNelderMeadSolver& solver, int32_t epochs, bool minimise) {
    solver.Configure(epochs, minimise);
    solver.BindDisplays(nullptr, &Displays.Log, &Displays.Progress, &Displays.Eta);
    solver.Start();
    solver.WaitFor();
  }

  TPlainLocale Locale;
  // Must stay above ResultFile, whose initialiser calls it: members are initialised in order of
  // declaration.
  TTempFolder Folder;
  std::string ResultFile = Folder.File("result.txt");
  TTestDisplays Displays;
};

TEST_F(AnnealingTest, ThermalFluctuationRedrawsAZeroDrawAndIsNeverNegative) {
  TTestableAnnealing solver(Box(1), Sphere, ResultFile);
  solver.FTemperature = 2;
  SetRandomState(StateBeforeZeroDraw());
  // The draw 0 is refused; the next one, from state 0, is 1 / 2^32.
  EXPECT_EQ(solver.ThermalFluctuation(), -2 * std::log(1.0L / 4294967296.0L));
  // State 0 steps to 0 * 134775813 + 1 = 1, so exactly two draws were made; a third would have
  // left 134775814.
  EXPECT_EQ(RandomState(), 1u);

  solver.FTemperature = 0;
  EXPECT_EQ(solver.ThermalFluctuation(), 0.0L);
  // The equality above cannot tell -0.0 from 0.0, so the sign bit is checked separately.
  EXPECT_FALSE(std::signbit(solver.ThermalFluctuation()));
}

TEST_F(AnnealingTest, SortOrdersByPerturbedValueAndTracksTheLowestTrueValue) {
  TTestableAnnealing solver(Box(2), Sphere, ResultFile);
  // Positions 0 to 3 as drawn; a large temperature lets the fluctuations decide the order.
  solver.SetSimplex({{{0, 0}, 5}, {{1, 0}, 1}, {{0, 1}, 3}});
  // The value 4 lies between the vertices' 3 and 5, so the outcome depends on which vertex the
  // sort puts in front: with value 1 in front the best ever becomes 3, otherwise it becomes 1.
  solver.FBestEver = {{9, 9}, 4, 0};
  solver.FTemperature = 100;
  const uint32_t state = 77;
  SetRandomState(state);
  std::vector<long double> fluctuation;  // drawn position by position, before the sort
  for (int i = 0; i < 3; ++i) fluctuation.push_back(-100 * std::log(RandomUniform()));
  // Rewinds the generator so that the sort meets the same three draws that were just recorded.
  SetRandomState(state);

  solver.SortVertices();

  const std::vector<TVertex>& v = solver.FVertices;
  for (size_t i = 0; i + 1 < v.size(); ++i) EXPECT_LE(v[i].PerturbedValue, v[i + 1].PerturbedValue);
  const std::vector<TDataVector> drawn = {{0, 0}, {1, 0}, {0, 1}};
  const long double values[] = {5, 1, 3};
  for (const TVertex& vertex : v) {
    // The sort moves the vertices, so the distinct points serve as keys to find the position each
    // was drawn at.
    const size_t was = std::find(drawn.begin(), drawn.end(), vertex.Point) - drawn.begin();
    ASSERT_LT(was, drawn.size());
    EXPECT_EQ(vertex.PerturbedValue, fluctuation[was] + values[was]);
  }
  ASSERT_GE(solver.FBestIndex, 0);
  // Unlike the best ever, this index takes in the front vertex too.
  EXPECT_EQ(v[solver.FBestIndex].Value, 1);
  // The best ever is renewed from positions 1 to N only.
  EXPECT_EQ(solver.FBestEver.Value, std::min({4.0L, v[1].Value, v[2].Value}));
}

TEST_F(AnnealingTest, BestEverIgnoresTheVertexInFront) {
  TTestableAnnealing solver(Box(1), Sphere, ResultFile);
  solver.SetSimplex({{{0}, 1}, {{1}, 3}});
  // The front vertex, at 1, would beat this 2 but is not considered; the other, at 3, is no
  // improvement.
  solver.FBestEver = {{9}, 2, 0};
  solver.FTemperature = 0;  // the order stays the order of the values
  solver.SortVertices();
  EXPECT_EQ(solver.FBestIndex, 0);
  EXPECT_EQ(solver.FBestEver.Point, (TDataVector{9}));
}

TEST_F(AnnealingTest, TemperatureFallsAsTheFourthPowerAndReinsertsEachTimeItHalves) {
  TTestableAnnealing solver(Box(1), Sphere, ResultFile);
  solver.SetSimplex({{{0}, 1}, {{1}, 3}});
  // The point matches neither vertex, so it counts as missing, and the differing values 0.5 and
  // 0.75 show that the whole vertex is copied.
  solver.FBestEver = {{0.25L}, 0.5L, 0.75L};
  solver.FInitialTemperature = solver.FTemperature = solver.FReferenceTemperature = 1;
  std::vector<int32_t> checks;
  for (int32_t j = 0; j < 100; ++j) {
    const long double reference = solver.FReferenceTemperature;
    solver.UpdateTemperature(j, 100);
    const long double f = 1 - j / 100.0L;
    EXPECT_EQ(solver.FTemperature, f * f * f * f) << j;
    // A changed reference marks a step at which the temperature had halved since the last such
    // step.
    if (solver.FReferenceTemperature != reference) checks.push_back(j);
    if (j == 15) {
      EXPECT_EQ(solver.FVertices[1].Point, (TDataVector{1}));
    }
    if (j == 16) {
      EXPECT_EQ(solver.FVertices[1].Point, solver.FBestEver.Point);
      EXPECT_EQ(solver.FVertices[1].Value, 0.5L);
      EXPECT_EQ(solver.FVertices[1].PerturbedValue, 0.75L);
    }
  }
  ASSERT_GE(checks.size(), 4u);
  // From reference 1 the limit is 0.5: 0.85^4 = 0.522 is above it and 0.84^4 = 0.498 below, hence
  // 16. The reference then becomes 0.498, and 0.71^4 = 0.254 still exceeds its half, 0.249, while
  // 0.70^4 = 0.240 does not, hence 30.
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
    TTestableAnnealing solver(Box(2), Sphere, ResultFile);
    solver.SetSimplex({{{0, 0}, 5}, {{1, 0}, 1}, {{0, 1}, 3}});
    // The value -1 belongs to no vertex, so in the second case the match can only come from the
    // point.
    solver.FBestEver = {c.bestEver, -1, -2};
    solver.ReinsertBestEver();
    EXPECT_EQ(solver.FVertices[2].Point, c.expectedLast) << c.name;
    EXPECT_EQ(solver.FVertices[1].Point, (TDataVector{1, 0})) << c.name;
  }

  // The best ever is its own copy: a reduction that moves the vertex it came from leaves it
  // behind, and the next check puts it back.
  TTestableAnnealing solver(Box(2), Sphere, ResultFile);
  solver.SetSimplex({{{0, 0}, 5}, {{1, 0}, 1}, {{0, 1}, 3}});
  solver.FBestEver = solver.FVertices[1];
  solver.Reduce();
  // The reduction moved (1, 0) halfway towards the front vertex (0, 0).
  EXPECT_EQ(solver.FVertices[1].Point, (TDataVector{0.5L, 0}));
  solver.ReinsertBestEver();
  EXPECT_EQ(solver.FVertices[2].Point, (TDataVector{1, 0}));
  EXPECT_EQ(solver.FVertices[2].Value, 1);
}

TEST_F(AnnealingTest, EqualStartingValuesDecideAsNelderMeadPlusTheBestEverLine) {
  // The starting simplex (three evaluations) all cost 7, so T0 = 0 and nothing is perturbed.
  const auto flatStart = [](int& calls) {
    // Each solver has its own counter, so both get three flat evaluations; a shared one would
    // leave the second without a flat start.
    return [&calls](const TDataVector& x) { return ++calls <= 3 ? 7.0L : Sphere(x); };
  };
  int plainCalls = 0;
  int annealingCalls = 0;
  const std::string plainFile = Folder.File("plain.txt");
  TNelderMeadSolver plain(Box(2), flatStart(plainCalls), plainFile, "test", nullptr);
  TTestableAnnealing annealing(Box(2), flatStart(annealingCalls), ResultFile);
  SetRandomSeed(4242);
  Run(plain, 40, true);
  Run(annealing, 40, true);

  EXPECT_EQ(annealing.FInitialTemperature, 0);
  EXPECT_EQ(annealing.FReferenceTemperature, 0);
  EXPECT_EQ(annealing.History(), plain.History());
  // Equal counts show that the annealing steps cost no evaluations of their own.
  EXPECT_EQ(annealingCalls, plainCalls);
  std::vector<std::string> expected = DataLines(plainFile);
  ASSERT_EQ(expected.size(), 40u);
  const TVertex& best = annealing.FBestEver;
  std::string bestLine;
  // The closing line holds the coordinates and then the value, separated by tabs.
  for (const long double x : best.Point) bestLine += FloatToText(x) + "\t";
  expected.push_back(bestLine + FloatToText(best.Value));
  EXPECT_EQ(DataLines(ResultFile), expected);
  EXPECT_LT(best.Value, 7);
}

TEST_F(AnnealingTest, OneEpochRunsAtTheStartingTemperatureWhenMaximising) {
  std::vector<long double> costs;
  TTestableAnnealing solver(
      Box(2),
      [&costs](const TDataVector& x) {
        costs.push_back(10 - Sphere(x));
        return costs.back();
      },
      ResultFile);
  Run(solver, 1, false);

  ASSERT_GE(costs.size(), 4u);
  // Two parameters make a simplex of three vertices, so the first three recorded costs are the
  // starting ones. Costs of 4, 6 and 9 would give a starting temperature of 0.2 * (9 - 4) = 1.
  const auto [lo, hi] = std::minmax_element(costs.begin(), costs.begin() + 3);
  EXPECT_EQ(solver.FInitialTemperature, 0.2L * (*hi - *lo));
  EXPECT_GT(solver.FInitialTemperature, 0);
  EXPECT_EQ(solver.FTemperature, solver.FInitialTemperature);
  EXPECT_EQ(solver.FReferenceTemperature, solver.FInitialTemperature);
  const std::vector<std::string> lines = DataLines(ResultFile);
  ASSERT_EQ(lines.size(), 2u);  // the epoch, then the best ever
  EXPECT_EQ(LastField(lines[0]), FloatToText(solver.History()[1]));
  // The history holds a cost that was really evaluated, not one with a fluctuation added.
  EXPECT_NE(std::find(costs.begin(), costs.end(), solver.History()[1]), costs.end());
  // When maximising, the solver keeps negated costs, so the sign is turned back before comparing
  // with the file.
  EXPECT_EQ(LastField(lines[1]), FloatToText(-solver.FBestEver.Value));
  EXPECT_EQ(CountContaining(Displays.Log.Lines, ": POS: ("), 1u);
  EXPECT_EQ(Displays.Eta.Texts, (std::vector<std::string>{""}));
}

TEST_F(AnnealingTest, CancelStillWritesTheBestEverLineButAnErrorDoesNot) {
  for (const bool cancel : {true, false}) {
    // Both passes share the fixture's displays; lines left from the first would be counted as
    // epochs of the second.
    Displays.Log.Lines.clear();
    // The cost function needs the solver it is passed to, so the pointer is filled in after
    // construction and before Run. It is atomic because the search may call the function from
    // another thread.
    std::atomic<TSolver*> self{nullptr};
    int calls = 0;
    TTestableAnnealing solver(
        Box(2),
        [&](const TDataVector& x) {
          // The 20th call comes well after the three starting evaluations, so some epochs are
          // already written, yet far fewer than the 1000 requested.
          if (++calls == 20) {
            if (!cancel) throw EKalibrixError("kernel gone");
            self.load()->CancelSearch();
          }
          return Sphere(x);
        },
        ResultFile);
    self = &solver;
    Run(solver, 1000, true);

    const size_t epochs = CountContaining(Displays.Log.Lines, ": POS: (");
    EXPECT_GT(epochs, 0u) << cancel;
    EXPECT_LT(epochs, 20u) << cancel;
    const std::vector<std::string> lines = DataLines(ResultFile);
    ASSERT_EQ(lines.size(), cancel ? epochs + 1 : epochs) << cancel;
    if (cancel) {
      EXPECT_EQ(LastField(lines.back()), FloatToText(solver.FBestEver.Value));
    }
    // The error does not escape from Run; the solver holds it for the caller to inspect, and a
    // cancelled search holds none.
    EXPECT_EQ(static_cast<bool>(solver.FatalException()), !cancel);
    EXPECT_TRUE(EndsWith(Displays.Log.Lines.back(), ": SEARCH TERMINATED"));
  }
}

}  // namespace
