/*
 * Runs whole Nelder-Mead searches over cheap cost functions and compares what they leave behind:
 * the points asked for, the final simplex, the history, the result file and the displays. A test
 * builds its bounds with Box, sets the epoch count and the direction through Configure, and calls
 * RunToEnd, which starts the search and waits for it. Configuration and display binding therefore
 * come before the start, and assertions after the wait. Where exact steps matter,
 * TFixedStartSolver replaces the drawn simplex with a given one.
 */
#include "solver/NelderMeadSolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SolverTestSupport.h"
#include "platform/Errors.h"
#include "platform/Random.h"

namespace {

// Every point the cost function was asked for, in order.
struct TCallRecorder {
  // No lock guards this list, so the tests read it after RunToEnd has returned.
  std::vector<TDataVector> Points;
};

// The recorder is held by reference and must outlive the solver, which is why tests declare it
// first. The point is stored before the function runs, so it is kept even when the function
// throws.
TCostFunction Recorded(TCallRecorder& recorder, std::function<long double(const TDataVector&)> f) {
  return [&recorder, f](const TDataVector& point) {
    recorder.Points.push_back(point);
    return f(point);
  };
}

// The minimum is 0 with every coordinate at 1; the point (3, 1) costs 4.
long double Sphere(const TDataVector& x) {
  long double sum = 0;
  for (const long double v : x) sum += (v - 1) * (v - 1);
  return sum;
}

// Bounds pass through unchecked and unswapped, which lets a test hand over a lower bound above the
// upper one.
TParametersRange Box(std::initializer_list<std::pair<long double, long double>> bounds) {
  TParametersRange ranges;
  for (const auto& [lower, upper] : bounds) ranges.push_back({lower, upper, " p"});
  return ranges;
}

// A Nelder-Mead search whose starting simplex is given instead of drawn, so that single steps
// can be checked exactly.
class TFixedStartSolver : public TNelderMeadSolver {
 public:
  // The start needs one point more than there are parameters, because InitVertices reads it by
  // vertex index without a range check. One parameter takes two points.
  TFixedStartSolver(const TParametersRange& ranges, TCostFunction cost, const std::string& file,
                    std::vector<TDataVector> start)
      : TNelderMeadSolver(ranges, std::move(cost), file, "test", nullptr),
        FStart(std::move(start)) {}
  // The thread has to stop here, while FStart and the InitVertices override still exist. Left to
  // the base destructor, a running search could reach members that are already gone.
  ~TFixedStartSolver() override { StopThread(); }

 protected:
  // Vertices are evaluated in the order given, so the recorded calls of a test begin with its
  // starting points.
  void InitVertices() override {
    for (size_t i = 0; i < FVertices.size(); ++i) {
      FVertices[i].Point = FStart[i];
      // The status text carries no count here, unlike the drawn simplex, so the log test expects
      // the same text once per vertex.
      EvaluateVertex(FVertices[i], "init vertices...");
    }
  }

 private:
  std::vector<TDataVector> FStart;
};

void RunToEnd(TSolver& solver) {
  solver.Start();
  solver.WaitFor();
}

class NelderMeadTest : public ::testing::Test {
 protected:
  // The seed is global state. Clearing it keeps a seed set by one test from fixing the random
  // numbers of the next.
  void TearDown() override { SetRandomSeed(std::nullopt); }

  TPlainLocale Locale;
  TTempFolder Folder;
  // Initialised from Folder, so it must stay declared after it.
  std::string ResultFile = Folder.File("result.txt");
  TTestDisplays Displays;
};

// With one parameter the simplex has two vertices, and the best one is also the centroid.
// Reflection is then r = 2b - w, expansion e = b + 2(r - b) and contraction k = (b + w) / 2. For b
// = 0 and w = 1 that gives -1, -2 and 0.5.
TEST_F(NelderMeadTest, OneParameterStepsExpandContractReduceOrChangeNothing) {
  struct Case {
    const char* name;
    std::vector<TDataVector> start;
    // Lookups go through at(), so a point the case does not list throws. The keys are compared
    // exactly, which works because the coordinates used are exact binary fractions.
    std::map<long double, long double> costs;  // cost of each point asked for
    // The order counts, and so do repeats: the reduction case asks for 1 twice, first as the
    // contraction point and then as the reduced vertex.
    std::vector<long double> expectedCalls;
    // Listed from the lowest cost to the highest, the order the simplex has after the epoch.
    std::vector<long double> expectedVertices;
  };
  const Case cases[] = {
      // b = 0, w = 1: r = -1 beats b, e = -2 beats r.
      {"expansion", {{0}, {1}}, {{0, 0}, {1, 1}, {-1, -1}, {-2, -2}}, {0, 1, -1, -2}, {-2, 0}},
      // b = 0, w = 1: r = -1 beats b, e = -2 does not beat r.
      {"expansion refused",
       {{0}, {1}},
       {{0, 0}, {1, 1}, {-1, -1}, {-2, 5}},
       {0, 1, -1, -2},
       {-1, 0}},
      // b = 1, w = 0: r = 2 is worse than b (the second worst), k = 0.5 beats w.
      {"contraction",
       {{0}, {1}},
       {{0, 0.9}, {1, 0.1}, {2, 1.1}, {0.5, 0.4}},
       {0, 1, 2, 0.5},
       {1, 0.5}},
      // b = 0, w = 2: r = -2 is worse, k = 1 does not beat w: reduce w towards b.
      {"reduction", {{0}, {2}}, {{0, 0}, {2, 1}, {-2, 5}, {1, 3}}, {0, 2, -2, 1, 1}, {0, 1}},
      // b = 1, w = 3: r = -1 costs exactly as much as b: nothing changes.
      {"nothing changes", {{1}, {3}}, {{1, 1}, {3, 3}, {-1, 1}}, {1, 3, -1}, {1, 3}},
  };
  for (const Case& c : cases) {
    TCallRecorder calls;
    const auto costs = c.costs;
    TFixedStartSolver solver(
        Box({{-10, 10}}), Recorded(calls, [costs](const TDataVector& x) { return costs.at(x[0]); }),
        ResultFile, c.start);
    // The second argument is the direction: true minimises, and the maximising test passes false.
    solver.Configure(1, true);
    RunToEnd(solver);
    // This also shows that no unlisted point was asked for, since its lookup would have thrown.
    EXPECT_FALSE(solver.FatalException()) << c.name;
    std::vector<long double> called;
    for (const TDataVector& point : calls.Points) called.push_back(point[0]);
    EXPECT_EQ(called, c.expectedCalls) << c.name;
    std::vector<long double> vertices;
    for (const TVertex& vertex : solver.Vertices()) vertices.push_back(vertex.Point[0]);
    EXPECT_EQ(vertices, c.expectedVertices) << c.name;
  }
}

TEST_F(NelderMeadTest, EqualBoundsHoldTheirValueInEveryPoint) {
  TCallRecorder calls;
  TNelderMeadSolver solver(Box({{-5, 5}, {3, 3}}), Recorded(calls, Sphere), ResultFile, "test",
                           nullptr);
  solver.Configure(50, true);
  RunToEnd(solver);
  // Three starting points and at least one trial point in each of 50 epochs make 53 or more, so
  // the loop below has real trial points to check.
  ASSERT_GT(calls.Points.size(), 50u);
  for (const TDataVector& point : calls.Points) EXPECT_EQ(point[1], 3.0L);
}

TEST_F(NelderMeadTest, LowerBoundAboveUpperClampsEveryTrialPointToTheUpperBound) {
  TCallRecorder calls;
  // Raising a coordinate to the lower bound 5 and then capping it at the upper bound 1 gives 1
  // whatever it was before. The expectation depends on the upper bound having the last word.
  TNelderMeadSolver solver(Box({{-5, 5}, {5, 1}}), Recorded(calls, Sphere), ResultFile, "test",
                           nullptr);
  solver.Configure(20, true);
  RunToEnd(solver);
  ASSERT_GT(calls.Points.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {  // the starting simplex lies between the two bounds
    EXPECT_GE(calls.Points[i][1], 1.0L);
    EXPECT_LE(calls.Points[i][1], 5.0L);
  }
  // Two parameters make a simplex of three vertices, so index 3 is the first trial point.
  for (size_t i = 3; i < calls.Points.size(); ++i) EXPECT_EQ(calls.Points[i][1], 1.0L);
}

TEST_F(NelderMeadTest, MaximisingShowsAndWritesCostsNotNegatedCosts) {
  // The top is 7 at (1, -2), inside the box. A search that leaked its internal sign would show -7.
  const auto hill = [](const TDataVector& x) {
    return 7 - (x[0] - 1) * (x[0] - 1) - (x[1] + 2) * (x[1] + 2);
  };
  TNelderMeadSolver solver(Box({{-5, 5}, {-5, 5}}), hill, ResultFile, "test", &Displays.MainWindow);
  solver.BindDisplays(nullptr, &Displays.Log, &Displays.Progress, &Displays.Eta);
  solver.Configure(200, false);
  RunToEnd(solver);

  const TDataVector history = solver.History();
  // When maximising, the best cost may only rise or stay, the reverse of the minimising tests.
  for (size_t e = 1; e < history.size(); ++e) EXPECT_GE(history[e], history[e - 1]);
  EXPECT_NEAR(static_cast<double>(history.back()), 7.0, 1e-6);
  const std::vector<std::string> lines = DataLines(ResultFile);
  ASSERT_EQ(lines.size(), 200u);
  EXPECT_EQ(lines.back().substr(lines.back().rfind('\t') + 1), "7");
  // The log ends with the last position, an empty line, the separator and the closing line, so the
  // position is fourth from the end.
  const std::string& lastPosition = Displays.Log.Lines[Displays.Log.Lines.size() - 4];
  EXPECT_TRUE(EndsWith(lastPosition, " Val: 7.00")) << lastPosition;
}

TEST_F(NelderMeadTest, HundredEpochsOfTwoParametersGiveHundredResultLinesThatNeverWorsen) {
  // The sine and cosine term makes many local minima. The test asks for steady progress, not for
  // the global minimum.
  const auto bumpy = [](const TDataVector& x) {
    return x[0] * x[0] + x[1] * x[1] + 3 * std::sin(5 * x[0]) * std::cos(4 * x[1]);
  };
  TNelderMeadSolver solver(Box({{-4, 4}, {-4, 4}}), bumpy, ResultFile, "test", nullptr);
  solver.Configure(100, true);
  RunToEnd(solver);

  const std::vector<std::string> lines = DataLines(ResultFile);
  ASSERT_EQ(lines.size(), 100u);
  const TDataVector history = solver.History();
  for (size_t e = 0; e < lines.size(); ++e) {
    // Two tabs separate three fields: two coordinates and the cost.
    EXPECT_EQ(std::count(lines[e].begin(), lines[e].end(), '\t'), 2) << lines[e];
    // History has one entry more than the file has lines. Entry 0 belongs to the starting simplex,
    // so line e goes with entry e + 1.
    EXPECT_LE(history[e + 1], history[e]) << "epoch " << e;
  }
}

TEST_F(NelderMeadTest, LogShowsStatusLinesThenOnePositionLinePerEpoch) {
  TTracingLog log;
  // The cost is four times the coordinate, so the expansion point -1.25 costs -5, the value the
  // position line has to show.
  TFixedStartSolver solver(Box({{-10, 10}}), [](const TDataVector& x) { return x[0] * 4; },
                           ResultFile, {{0.25}, {1}});
  solver.BindDisplays(nullptr, &log, nullptr, nullptr);
  solver.Configure(1, true);
  RunToEnd(solver);

  // b = 0.25, w = 1: r = -0.5 beats b, e = -1.25 beats r.
  const std::vector<std::string> trace(log.Trace.begin(), log.Trace.begin() + 5);
  // The leading empty text comes from the line opened before the first status. Later statuses
  // overwrite that line, which is why the trace holds five texts while the log ends with four
  // lines.
  const std::vector<std::string> expected = {"", "init vertices...", "init vertices...",
                                             "computing reflection point cost function value...",
                                             "computing expansion point cost function value..."};
  EXPECT_EQ(trace, expected);
  ASSERT_EQ(log.Lines.size(), 4u);
  EXPECT_TRUE(EndsWith(log.Lines[0], ": POS: (-1.25) Val: -5.00")) << log.Lines[0];
  EXPECT_EQ(log.Lines[1], "");
  EXPECT_EQ(log.Lines[2], std::string(54, '-'));
  EXPECT_TRUE(EndsWith(log.Lines[3], ": SEARCH TERMINATED"));
}

TEST_F(NelderMeadTest, InitialSimplexAndReductionAnnounceTheirCounts) {
  TTracingLog log;
  TNelderMeadSolver solver(Box({{-1, 1}, {-1, 1}, {-1, 1}}), Sphere, ResultFile, "test", nullptr);
  solver.BindDisplays(nullptr, &log, nullptr, nullptr);
  solver.Configure(30, true);
  RunToEnd(solver);
  // Skips the empty first entry. Three parameters give four vertices, counted from 0/3 to 3/3.
  const std::vector<std::string> init(log.Trace.begin() + 1, log.Trace.begin() + 5);
  const std::vector<std::string> expected = {"init vertices...0/3", "init vertices...1/3",
                                             "init vertices...2/3", "init vertices...3/3"};
  EXPECT_EQ(init, expected);
  for (const std::string& text : log.Trace) {
    // Whether a reduction occurs depends on the drawn simplex. One that does moves the three
    // vertices other than the best, hence the total of 3.
    if (text.rfind("computing reduction points...", 0) == 0) {
      EXPECT_TRUE(text.ends_with("/3")) << text;
    }
  }
}

TEST_F(NelderMeadTest, CancelEndsTheSearchAtTheEpochBoundaryAndFlushes) {
  // The cost function needs the solver before it exists, so it captures this pointer, which must
  // be set before the search starts.
  TNelderMeadSolver* self = nullptr;
  int evaluations = 0;
  auto solver = std::make_unique<TNelderMeadSolver>(
      Box({{-5, 5}, {-5, 5}}),
      [&](const TDataVector& x) {
        if (++evaluations == 40) self->CancelSearch();  // in the middle of an epoch
        return Sphere(x);
      },
      ResultFile, "test", &Displays.MainWindow);
  self = solver.get();
  solver->BindDisplays(nullptr, &Displays.Log, &Displays.Progress, &Displays.Eta);
  solver->Configure(1000, true);
  RunToEnd(*solver);

  const int32_t lastEpoch = solver->Epoch();
  // Three evaluations build the simplex and an epoch takes at least one, so evaluation 40 falls in
  // epoch 36 at the latest.
  EXPECT_LT(lastEpoch, 40);
  // Every finished epoch has its line on disk already, the cancelled one included.
  EXPECT_EQ(DataLines(ResultFile).size(), static_cast<size_t>(lastEpoch + 1));
  EXPECT_EQ(Displays.Progress.Positions.back(), 0);
  EXPECT_EQ(Displays.Eta.Texts.back(), "");
  EXPECT_TRUE(EndsWith(Displays.Log.Lines.back(), ": SEARCH TERMINATED"));
  EXPECT_EQ(Displays.MainWindow.Count, 1);
}

TEST_F(NelderMeadTest, CostFunctionErrorIsLoggedAndFlushesTheFinishedEpochs) {
  int evaluations = 0;
  auto solver = std::make_unique<TNelderMeadSolver>(
      Box({{-5, 5}, {-5, 5}}),
      [&](const TDataVector& x) {
        // The simplex uses evaluations 1 to 3, leaving 26 good ones before the throw. An epoch of
        // two parameters takes at most four, reflection, contraction and two reductions, so at
        // least six epochs finish.
        if (++evaluations == 30) throw EKalibrixError("PIPE did not respond.");
        return Sphere(x);
      },
      ResultFile, "test", &Displays.MainWindow);
  solver->BindDisplays(nullptr, &Displays.Log, &Displays.Progress, &Displays.Eta);
  solver->Configure(1000, true);
  RunToEnd(*solver);

  const std::vector<std::string>& lines = Displays.Log.Lines;
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(EndsWith(lines[lines.size() - 3], ": ERROR: PIPE did not respond."))
      << lines[lines.size() - 3];
  EXPECT_EQ(lines[lines.size() - 2], std::string(54, '-'));
  EXPECT_TRUE(EndsWith(lines.back(), ": SEARCH TERMINATED"));
  EXPECT_EQ(Displays.MainWindow.Count, 1);
  EXPECT_EQ(solver->SearchError(), "PIPE did not respond.");
  EXPECT_TRUE(solver->FatalException());
  // The finished epochs reach the file at once, not only when the solver goes.
  const size_t finished = DataLines(ResultFile).size();
  EXPECT_GT(finished, 0u);
  // Epoch still names the last finished epoch, counted from zero; the interrupted one adds neither
  // a line nor a count.
  EXPECT_EQ(finished, static_cast<size_t>(solver->Epoch() + 1));
  // Destroying the solver must not write the finished epochs a second time.
  solver.reset();
  EXPECT_EQ(DataLines(ResultFile).size(), finished);
}

TEST_F(NelderMeadTest, RefusesASearchWithoutParametersOrEpochs) {
  struct Case {
    TParametersRange ranges;
    int32_t epochs;
    const char* expectedText;
  };
  const Case cases[] = {{{}, 10, "defines no parameters"},
                        {Box({{0, 1}}), 0, "maximum number of epochs is 0"}};
  for (const Case& c : cases) {
    TTestDisplays displays;
    TNelderMeadSolver solver(c.ranges, Sphere, ResultFile, "test", &displays.MainWindow);
    solver.BindDisplays(nullptr, &displays.Log, nullptr, nullptr);
    solver.Configure(c.epochs, true);
    RunToEnd(solver);
    // A refused search still logs a full ending of three lines with the reason first. The
    // assertion stops the test before Lines[0] is read from an empty log.
    ASSERT_EQ(displays.Log.Lines.size(), 3u);
    EXPECT_NE(displays.Log.Lines[0].find(c.expectedText), std::string::npos)
        << displays.Log.Lines[0];
    EXPECT_EQ(displays.MainWindow.Count, 1);
    EXPECT_TRUE(DataLines(ResultFile).empty());
  }
}

TEST_F(NelderMeadTest, OneEpochShowsNoTimeOfArrivalAndTwoShowOne) {
  for (const int32_t epochs : {1, 2}) {
    TTestDisplays displays;
    TNelderMeadSolver solver(Box({{0, 1}}), Sphere, ResultFile, "test", nullptr);
    solver.BindDisplays(nullptr, nullptr, &displays.Progress, &displays.Eta);
    solver.Configure(epochs, true);
    RunToEnd(solver);
    EXPECT_EQ(DataLines(ResultFile).size(), static_cast<size_t>(epochs));
    // With one epoch the single text is the final clearing. With two, an estimate after the first
    // epoch comes before it.
    EXPECT_EQ(displays.Eta.Texts.size(), static_cast<size_t>(epochs)) << epochs << " epochs";
    EXPECT_EQ(displays.Eta.Texts.back(), "");
    // Progress is the percentage of epochs done, so two epochs give 50 and 100, and the closing 0
    // resets the bar.
    const std::vector<int32_t> progress =
        epochs == 1 ? std::vector<int32_t>{100, 0} : std::vector<int32_t>{50, 100, 0};
    EXPECT_EQ(displays.Progress.Positions, progress);
  }
}

TEST_F(NelderMeadTest, SameSeedGivesTheSameResultFile) {
  const auto run = [&](uint32_t seed, const std::string& file) {
    // The seed has to be set before the solver is built and run, and again for each run, because
    // the previous run has used up random numbers.
    SetRandomSeed(seed);
    TNelderMeadSolver solver(Box({{-3, 3}, {-3, 3}}), Sphere, file, "test", nullptr);
    solver.Configure(60, true);
    RunToEnd(solver);
  };
  run(42, Folder.File("a.txt"));
  run(42, Folder.File("b.txt"));
  // A different seed has to change the file; otherwise the equality below would also hold for a
  // search that ignores its seed.
  run(43, Folder.File("c.txt"));
  EXPECT_EQ(ReadBytes(Folder.File("a.txt")), ReadBytes(Folder.File("b.txt")));
  EXPECT_NE(ReadBytes(Folder.File("a.txt")), ReadBytes(Folder.File("c.txt")));
}

#ifdef ROSENBROCK_LIBRARY
// The example Rosenbrock library kernel, 2 parameters, 1000 epochs: the search ends within 1e-6
// of the optimum (cost 0 at (1, 1)) on most seeds.
TEST_F(NelderMeadTest, FindsTheRosenbrockValleyFloorOverTheLibraryKernel) {
  const std::string definition = Folder.File("rosenbrock.txt");
  // One line per parameter, with lower bound, upper bound and comment separated by tabs.
  WriteBytes(definition, "-2\t2\t# x\r\n-2\t2\t# y\r\n");
  int hits = 0;
  std::string figures;
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    SetRandomSeed(seed);
    TNelderMeadSolver solver(ROSENBROCK_LIBRARY, "", ikLibrary, definition, ResultFile, "test",
                             nullptr);
    solver.Configure(1000, true);
    RunToEnd(solver);
    ASSERT_FALSE(solver.FatalException());
    const long double best = solver.History().back();
    if (best < 1e-6L) ++hits;
    figures += " " + FloatToText(best);
  }
  std::cout << "Rosenbrock best costs after 1000 epochs, seeds 1..10:" << figures << "\n";
  // Two misses in ten are allowed, and the message lists the best costs so that a failure shows
  // how far off they were.
  EXPECT_GE(hits, 8) << figures;
}
#endif

}  // namespace
