/*
 * Checks Nelder-Mead on two levels. The first tests drive a stepper directly through a
 * TTestContext, calling Begin once and then Step per epoch, and compare the recorded points,
 * batches and reports with hand-computed ones. The later tests wrap a cost function in a search
 * setup, run it through a TSearchSession to its end, and examine the outcome together with the
 * history, the result file and the displays. A setup has to be complete before its session is
 * built, and displays are bound before the run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SolverTestSupport.h"
#include "platform/Errors.h"
#include "platform/Random.h"
#include "solver/NelderMeadStepper.h"

namespace {

// Lowest at 0 where every coordinate is 1; for example (0, 3) costs 1 + 4 = 5.
long double SphereAroundOne(const TDataVector& x) {
  long double sum = 0;
  for (const long double v : x) sum += (v - 1) * (v - 1);
  return sum;
}

// A Nelder-Mead stepper whose starting simplex is given instead of drawn, so that single steps
// can be checked exactly.
class TFixedStartStepper : public TNelderMeadStepper {
 public:
  // The epoch count and seed given to the base are placeholders for these tests, since the
  // starting points are not drawn. The start needs one point more than there are parameters.
  TFixedStartStepper(const TParametersRange& ranges, std::vector<TDataVector> start)
      : TNelderMeadStepper(ranges, 1, 1), FStart(std::move(start)) {}

 protected:
  // A virtual call made while the base is being constructed would not reach this override, so the
  // points have to be requested later, as Begin does.
  std::vector<TDataVector> StartingPoints() override { return FStart; }

 private:
  std::vector<TDataVector> FStart;
};

// Reduces points to plain numbers for the one-parameter cases. An empty point is not allowed,
// since element 0 is read unchecked.
std::vector<long double> FirstCoordinates(const std::vector<TDataVector>& points) {
  std::vector<long double> coordinates;
  for (const TDataVector& point : points) coordinates.push_back(point[0]);
  return coordinates;
}

// Keeps the stepper's own vertex order, so a comparison also checks how the simplex is sorted.
std::vector<TDataVector> VertexPoints(const TNelderMeadStepper& stepper) {
  std::vector<TDataVector> points;
  for (const TVertex& vertex : stepper.Vertices()) points.push_back(vertex.Point);
  return points;
}

// Epoch indices run from 0 without gaps. The reports are dropped, so a stepper that wants to stop
// is still stepped to the full count.
void RunEpochs(TStepper& stepper, TStepContext& context, int32_t epochs) {
  stepper.Begin(context);
  for (int32_t j = 0; j < epochs; ++j) stepper.Step(context, j);
}

class NelderMeadTest : public ::testing::Test {
 protected:
  // Gives a setup that writes to the fixture's result file. Tests that need another direction,
  // seed, file or kernel change the returned copy before they build the session.
  TSearchSetup Search(TParametersRange ranges, int32_t epochs, TCostFunction cost) {
    return FunctionSearch(saNelderMead, ranges, epochs, std::move(cost), ResultFile);
  }

  TPlainLocale Locale;
  TTempFolder Folder;
  // Needs Folder to be constructed already, so the order of these two members matters.
  std::string ResultFile = Folder.File("result.txt");
  TTestDisplays Displays;
};

// --- the algorithm's decisions, stepper alone ---------------------------------------------------

TEST_F(NelderMeadTest, OneParameterStepsExpandContractReduceOrChangeNothing) {
  struct Case {
    const char* name;
    std::vector<TDataVector> start;
    // An unlisted point makes at() throw, so a wrong trial point cannot slip through with an
    // invented cost.
    std::map<long double, long double> costs;  // cost of each point asked for
    // Begins with the two starting points. The reduction case ends with 1 twice because the
    // reduced vertex lands on the contraction point and is evaluated again.
    std::vector<long double> expectedCalls;
    // The first entry is the best vertex after the step, and the checks on the report rely on
    // that.
    std::vector<long double> expectedVertices;
  };
  // The last case tests the boundary between the branches: a reflection that ties with b is
  // neither better, which would try an expansion, nor worse, which would try a contraction, so it
  // ends after three calls.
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
    const auto costs = c.costs;
    TTestContext context([costs](const TDataVector& x) { return costs.at(x[0]); });
    TFixedStartStepper stepper(Box({{-10, 10}}), c.start);

    const long double start = stepper.Begin(context);
    const TEpochReport report = stepper.Step(context, 0);

    // Begin returns the lower of the two starting costs, wherever that vertex stands in the start:
    // 0.1 from the second one in the contraction case.
    EXPECT_EQ(start, std::min(costs.at(c.start[0][0]), costs.at(c.start[1][0]))) << c.name;
    EXPECT_EQ(FirstCoordinates(context.Points), c.expectedCalls) << c.name;
    EXPECT_EQ(FirstCoordinates(VertexPoints(stepper)), c.expectedVertices) << c.name;
    EXPECT_FALSE(report.Stopped) << c.name;
    // Has to stop the test on null, because the next check dereferences the pointer.
    ASSERT_NE(report.Point, nullptr) << c.name;
    EXPECT_EQ(*report.Point, TDataVector{c.expectedVertices[0]}) << c.name;
    EXPECT_EQ(report.Value, costs.at(c.expectedVertices[0])) << c.name;
    // Compares addresses, not coordinates: the shown point and the best point are one object here.
    EXPECT_EQ(report.ShownPoint, report.Point) << c.name;
  }
}

// The starting simplex and a reduction are asked for as batches of independent points, each
// point announced with its count; trial points one at a time.
TEST_F(NelderMeadTest, StartingSimplexAndReductionAreBatchesThatAnnounceTheirCounts) {
  const std::map<TDataVector, long double> costs = {{{0, 0}, 0}, {{1, 0}, 1}, {{0, 1}, 2}};
  // Points outside the table cost 10, worse than any starting vertex, which makes both the
  // reflection and the contraction fail and forces a reduction.
  TTestContext context([&](const TDataVector& x) {
    const auto found = costs.find(x);
    return found == costs.end() ? 10.0L : found->second;
  });
  TFixedStartStepper stepper(Box({{-10, 10}, {-10, 10}}), {{0, 0}, {1, 0}, {0, 1}});

  stepper.Begin(context);
  stepper.Step(context, 0);

  // b = (0, 0), w = (0, 1), centroid (0.5, 0): r = (1, -1) and k = (0.25, 0.5) are no better
  // than w, so the other two vertices move halfway towards b.
  EXPECT_EQ(context.Points,
            (std::vector<TDataVector>{
                {0, 0}, {1, 0}, {0, 1}, {1, -1}, {0.25L, 0.5L}, {0.5L, 0}, {0, 0.5L}}));
  // The simplex is one batch of 3, reflection and contraction are batches of 1, and the reduction
  // is one batch of 2. The best vertex is not evaluated again.
  EXPECT_EQ(context.BatchSizes, (std::vector<size_t>{3, 1, 1, 2}));
  // Both moved vertices cost 10, and the tie leaves them in their former order.
  EXPECT_EQ(VertexPoints(stepper), (std::vector<TDataVector>{{0, 0}, {0.5L, 0}, {0, 0.5L}}));
  // The simplex count starts at 0/2 because it numbers vertices with the first as 0, while a
  // reduction counts the moved points from 1.
  const std::vector<std::string> expected = {"",
                                             "init vertices...0/2",
                                             "init vertices...1/2",
                                             "init vertices...2/2",
                                             "computing reflection point cost function value...",
                                             "computing contraction point cost function value...",
                                             "computing reduction points...1/2",
                                             "computing reduction points...2/2"};
  EXPECT_EQ(context.Log.Trace, expected);
  EXPECT_EQ(context.Log.Lines.size(), 1u);  // the live status line stays for the position line
}

TEST_F(NelderMeadTest, StartingSimplexIsDrawnVertexByVertexFromTheSeed) {
  const TParametersRange ranges = Box({{-1, 3}, {10, 20}});
  TTestContext context(SphereAroundOne);
  TNelderMeadStepper stepper(ranges, 5, 777);
  stepper.Begin(context);

  // A second generator with the same seed replays the draws, so the loops below must take numbers
  // in the stepper's order: vertex by vertex, and coordinate by coordinate within a vertex.
  TRandomGenerator random(777);
  ASSERT_EQ(context.Points.size(), 3u);
  for (const TDataVector& point : context.Points) {
    for (size_t j = 0; j < ranges.size(); ++j) {
      const TParameterRange& range = ranges[j];
      // The comparison is exact, so both sides have to use the same arithmetic. A draw of 0.25
      // would give 0.25 * 4 - 1 = 0 for the first range and 0.25 * 10 + 10 = 12.5 for the second.
      EXPECT_EQ(point[j],
                random.Uniform() * (range.UpperBound - range.LowerBound) + range.LowerBound);
    }
  }
}

TEST_F(NelderMeadTest, EqualBoundsHoldTheirValueInEveryPoint) {
  TTestContext context(SphereAroundOne);
  TNelderMeadStepper stepper(Box({{-5, 5}, {3, 3}}), 50, 1);
  RunEpochs(stepper, context, 50);
  // Three starting points plus at least one point per epoch exceed 50, which proves that trial
  // points were checked too.
  ASSERT_GT(context.Points.size(), 50u);
  for (const TDataVector& point : context.Points) EXPECT_EQ(point[1], 3.0L);
}

TEST_F(NelderMeadTest, LowerBoundAboveUpperClampsEveryTrialPointToTheUpperBound) {
  TTestContext context(SphereAroundOne);
  // The range 5 to 1 has a negative width, so a draw u gives 5 - 4u, still between 1 and 5. Trial
  // points are clamped instead, and there the upper bound 1 wins.
  TNelderMeadStepper stepper(Box({{-5, 5}, {5, 1}}), 20, 1);
  RunEpochs(stepper, context, 20);
  const std::vector<TDataVector>& points = context.Points;
  ASSERT_GT(points.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {  // the starting simplex lies between the two bounds
    EXPECT_GE(points[i][1], 1.0L);
    EXPECT_LE(points[i][1], 5.0L);
  }
  // The first three points are the drawn simplex; from index 3 on they are trial points.
  for (size_t i = 3; i < points.size(); ++i) EXPECT_EQ(points[i][1], 1.0L);
}

TEST_F(NelderMeadTest, NoParametersAreRefused) {
  try {
    // The constructor itself has to throw, before a context exists or a point is asked for.
    // Reaching the next line is the failure.
    TNelderMeadStepper stepper({}, 10, 1);
    ADD_FAILURE() << "a simplex without parameters";
  } catch (const EKalibrixError& e) {
    EXPECT_TRUE(Contains(e.what(), "defines no parameters")) << e.what();
  }
}

// --- what a search shows and writes --------------------------------------------------------------

TEST_F(NelderMeadTest, MaximisingShowsAndWritesCostsNotNegatedCosts) {
  const auto hill = [](const TDataVector& x) {
    return 7 - (x[0] - 1) * (x[0] - 1) - (x[1] + 2) * (x[1] + 2);
  };
  TSearchSetup setup = Search(Box({{-5, 5}, {-5, 5}}), 200, hill);
  // The setup is copied into the session, so the direction must be changed before that. The
  // expected maximum is 7 at (1, -2).
  setup.Minimise = false;
  TSearchSession session(setup, &Displays.MainWindow);
  Displays.Bind(session);
  const TSearchOutcome outcome = RunToEnd(session);

  const TDataVector history = session.History();
  for (size_t e = 1; e < history.size(); ++e) EXPECT_GE(history[e], history[e - 1]);
  EXPECT_NEAR(static_cast<double>(history.back()), 7.0, 1e-6);
  const std::vector<std::string> lines = DataLines(ResultFile);
  ASSERT_EQ(lines.size(), 200u);
  EXPECT_EQ(LastField(lines.back()), "7");
  // An empty line, the separator and the closing line follow the last position, which puts it
  // fourth from the end.
  const std::string& lastPosition = Displays.Log.Lines[Displays.Log.Lines.size() - 4];
  EXPECT_TRUE(EndsWith(lastPosition, " Val: 7.00")) << lastPosition;
  // The outcome carries the cost with the sign the user sees, the same value as the last history
  // entry.
  EXPECT_EQ(outcome.BestCost, history.back());
  EXPECT_EQ(outcome.Kind, TOutcomeKind::EpochLimit);
}

TEST_F(NelderMeadTest, HundredEpochsOfTwoParametersGiveHundredResultLinesThatNeverWorsen) {
  const auto bumpy = [](const TDataVector& x) {
    return x[0] * x[0] + x[1] * x[1] + 3 * std::sin(5 * x[0]) * std::cos(4 * x[1]);
  };
  TSearchSession session(Search(Box({{-4, 4}, {-4, 4}}), 100, bumpy), nullptr);
  RunToEnd(session);

  const std::vector<std::string> lines = DataLines(ResultFile);
  ASSERT_EQ(lines.size(), 100u);
  const TDataVector history = session.History();
  for (size_t e = 0; e < lines.size(); ++e) {
    EXPECT_EQ(std::count(lines[e].begin(), lines[e].end(), '\t'), 2) << lines[e];
    // Entry 0 of the history is the starting simplex and has no line in the file, so line e is
    // compared with entry e + 1.
    EXPECT_EQ(LastField(lines[e]), FloatToText(history[e + 1])) << "epoch " << e;
    EXPECT_LE(history[e + 1], history[e]) << "epoch " << e;
  }
}

TEST_F(NelderMeadTest, LogShowsStatusLinesThenOnePositionLinePerEpoch) {
  TSearchSession session(Search(Box({{-10, 10}}), 2, [](const TDataVector& x) { return x[0] * 4; }),
                         nullptr);
  Displays.Bind(session);
  RunToEnd(session);

  // The comparison ends after the first reflection status because the simplex is drawn, and what
  // follows depends on the costs it meets.
  const std::vector<std::string> start(Displays.Log.Trace.begin(), Displays.Log.Trace.begin() + 4);
  EXPECT_EQ(start, (std::vector<std::string>{"", "init vertices...0/1", "init vertices...1/1",
                                             "computing reflection point cost function value..."}));
  // Each position line takes the place of the epoch's status line; a fresh status line follows.
  const std::vector<std::string>& lines = Displays.Log.Lines;
  // Two position lines, an empty line, the separator and the closing line.
  ASSERT_EQ(lines.size(), 5u);
  const TDataVector history = session.History();
  for (int e = 0; e < 2; ++e) {
    EXPECT_TRUE(Contains(lines[e], ": POS: (")) << lines[e];
    EXPECT_TRUE(EndsWith(lines[e], ") Val: " + FixedText(history[e + 1], '.'))) << lines[e];
  }
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], kSearchSeparator);
  EXPECT_TRUE(EndsWith(lines[4], ": SEARCH TERMINATED"));
}

TEST_F(NelderMeadTest, CancelEndsTheSearchAtTheEpochBoundaryAndFlushes) {
  // Lets the cost function reach a session that is still being constructed; it must be set before
  // the run, since evaluation 40 dereferences it.
  TSearchSession* self = nullptr;
  int evaluations = 0;
  TSearchSession session(Search(Box({{-5, 5}, {-5, 5}}), 1000,
                                [&](const TDataVector& x) {
                                  // in the middle of an epoch
                                  if (++evaluations == 40) self->CancelSearch();
                                  return SphereAroundOne(x);
                                }),
                         &Displays.MainWindow);
  self = &session;
  Displays.Bind(session);
  const TSearchOutcome outcome = RunToEnd(session);

  const int32_t lastEpoch = session.Epoch();
  // Evaluations 1 to 3 build the simplex and each epoch needs at least one more, so the cancelling
  // evaluation belongs to epoch 36 or an earlier one.
  EXPECT_LT(lastEpoch, 40);
  // Every finished epoch has its line on disk already, the cancelled one included.
  EXPECT_EQ(DataLines(ResultFile).size(), static_cast<size_t>(lastEpoch + 1));
  EXPECT_EQ(Displays.Progress.Positions.back(), 0);
  EXPECT_EQ(Displays.Eta.Texts.back(), "");
  EXPECT_TRUE(EndsWith(Displays.Log.Lines.back(), ": SEARCH TERMINATED"));
  EXPECT_EQ(Displays.MainWindow.Count, 1);
  EXPECT_EQ(outcome.Kind, TOutcomeKind::Cancelled);
  // A cancelled search is not an error, so its outcome has no message.
  EXPECT_EQ(outcome.Message, "");
  // Epoch is an index from zero while the outcome holds a count, hence the added 1.
  EXPECT_EQ(outcome.Epochs, lastEpoch + 1);
}

TEST_F(NelderMeadTest, CostFunctionErrorIsLoggedAndFlushesTheFinishedEpochs) {
  int evaluations = 0;
  auto session =
      std::make_unique<TSearchSession>(Search(Box({{-5, 5}, {-5, 5}}), 1000,
                                              [&](const TDataVector& x) {
                                                // With 26 evaluations left after the simplex and at
                                                // most four per epoch, at least six epochs are
                                                // complete when this throws.
                                                if (++evaluations == 30)
                                                  throw EKalibrixError("PIPE did not respond.");
                                                return SphereAroundOne(x);
                                              }),
                                       &Displays.MainWindow);
  Displays.Bind(*session);
  const TSearchOutcome outcome = RunToEnd(*session);

  const std::vector<std::string>& lines = Displays.Log.Lines;
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(EndsWith(lines[lines.size() - 3], ": ERROR: PIPE did not respond."))
      << lines[lines.size() - 3];
  EXPECT_EQ(lines[lines.size() - 2], kSearchSeparator);
  EXPECT_TRUE(EndsWith(lines.back(), ": SEARCH TERMINATED"));
  EXPECT_EQ(Displays.MainWindow.Count, 1);
  EXPECT_EQ(outcome.Kind, TOutcomeKind::KernelError);
  EXPECT_EQ(outcome.Message, "PIPE did not respond.");
  // A kernel error does not count as a search that ended, even though the log closes with the same
  // line as a normal one.
  EXPECT_FALSE(outcome.Ended());
  // The finished epochs reach the file at once, not only when the session goes.
  const size_t finished = DataLines(ResultFile).size();
  EXPECT_GT(finished, 0u);
  // The epoch that was interrupted is left out of the session's index, the outcome's count and the
  // file alike.
  EXPECT_EQ(finished, static_cast<size_t>(session->Epoch() + 1));
  EXPECT_EQ(outcome.Epochs, static_cast<int32_t>(finished));
  // The file is read again after the session is destroyed, to show that the destructor adds no
  // duplicate lines.
  session.reset();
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
    TCallRecorder calls;
    // Recording the cost function makes it possible to show below that a refused search evaluates
    // nothing.
    TSearchSession session(Search(c.ranges, c.epochs, calls.Recording(SphereAroundOne)),
                           &displays.MainWindow);
    displays.Bind(session);
    const TSearchOutcome outcome = RunToEnd(session);
    // The reason, the separator and the closing line. It is an assertion because Lines[0] is read
    // next.
    ASSERT_EQ(displays.Log.Lines.size(), 3u);
    EXPECT_TRUE(Contains(displays.Log.Lines[0], c.expectedText)) << displays.Log.Lines[0];
    EXPECT_EQ(displays.MainWindow.Count, 1);
    EXPECT_TRUE(DataLines(ResultFile).empty());
    EXPECT_TRUE(calls.Points.empty());
    // A setup that cannot be run is reported as a search error, distinct from the kernel error of
    // a cost function that throws.
    EXPECT_EQ(outcome.Kind, TOutcomeKind::SearchError);
    EXPECT_TRUE(Contains(outcome.Message, c.expectedText)) << outcome.Message;
  }
}

TEST_F(NelderMeadTest, OneEpochShowsNoTimeOfArrivalAndTwoShowOne) {
  for (const int32_t epochs : {1, 2}) {
    TTestDisplays displays;
    TSearchSession session(Search(Box({{0, 1}}), epochs, SphereAroundOne), nullptr);
    session.BindDisplays(nullptr, nullptr, &displays.Progress, &displays.Eta);
    RunToEnd(session);
    EXPECT_EQ(DataLines(ResultFile).size(), static_cast<size_t>(epochs));
    // The last text is the clearing one, so a single epoch leaves no room for an estimate and two
    // epochs leave room for one.
    EXPECT_EQ(displays.Eta.Texts.size(), static_cast<size_t>(epochs)) << epochs << " epochs";
    EXPECT_EQ(displays.Eta.Texts.back(), "");
    // Values are percentages of the epochs done, 1 of 2 being 50, with a final 0 that resets the
    // bar.
    const std::vector<int32_t> progress =
        epochs == 1 ? std::vector<int32_t>{100, 0} : std::vector<int32_t>{50, 100, 0};
    EXPECT_EQ(displays.Progress.Positions, progress);
  }
}

TEST_F(NelderMeadTest, SameSeedGivesTheSameResultFile) {
  const auto run = [&](uint32_t seed, const std::string& file) {
    TSearchSetup setup = Search(Box({{-3, 3}, {-3, 3}}), 60, SphereAroundOne);
    // The seed travels in the setup rather than in global state, so runs do not affect one another
    // and nothing has to be reset afterwards.
    setup.Seed = seed;
    setup.ResultFile = file;
    TSearchSession session(setup, nullptr);
    RunToEnd(session);
  };
  run(42, Folder.File("a.txt"));
  run(42, Folder.File("b.txt"));
  // The third run guards against a seed that has no effect, which the first two would not reveal.
  run(43, Folder.File("c.txt"));
  EXPECT_EQ(ReadBytes(Folder.File("a.txt")), ReadBytes(Folder.File("b.txt")));
  EXPECT_NE(ReadBytes(Folder.File("a.txt")), ReadBytes(Folder.File("c.txt")));
}

#ifdef ROSENBROCK_LIBRARY
// The example Rosenbrock library kernel, 2 parameters, 1000 epochs: the search ends within 1e-6
// of the optimum (cost 0 at (1, 1)) on most seeds.
TEST_F(NelderMeadTest, FindsTheRosenbrockValleyFloorOverTheLibraryKernel) {
  int hits = 0;
  std::string figures;
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    // No cost function is given, because the library kernel set on the next line supplies the
    // costs.
    TSearchSetup setup = Search(Box({{-2, 2}, {-2, 2}}), 1000, nullptr);
    setup.MakeKernel = LibraryKernel(ROSENBROCK_LIBRARY);
    setup.Seed = seed;
    TSearchSession session(setup, nullptr);
    const TSearchOutcome outcome = RunToEnd(session);
    // An early end would make the history meaningless for the hit count, so the test stops at the
    // first seed that does not use its full epoch limit.
    ASSERT_EQ(outcome.Kind, TOutcomeKind::EpochLimit) << outcome.Message;
    const long double best = session.History().back();
    EXPECT_EQ(outcome.BestCost, best);
    if (best < 1e-6L) ++hits;
    figures += " " + FloatToText(best);
  }
  std::cout << "Rosenbrock best costs after 1000 epochs, seeds 1..10:" << figures << "\n";
  // Eight of ten seeds have to get below 1e-6. The collected figures go into the message, so a
  // failure shows each seed's best cost.
  EXPECT_GE(hits, 8) << figures;
}
#endif

}  // namespace
