// Spending fewer evaluations: the stopping rule, the evaluation cache and the closing summary.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "SolverTestSupport.h"
#include "kernel/KernelPool.h"
#include "solver/EvaluationStore.h"
#include "solver/MultiStartSearch.h"
#include "solver/SearchOutcome.h"
#include "solver/StopRule.h"

namespace {

constexpr long double kInf = std::numeric_limits<long double>::infinity();

// Its one-sided differences at (0.5, 0.5) point downhill, but every step that way goes uphill:
// the line search is blocked there, and each epoch repeats the last one exactly.
long double Kink(const TDataVector& x) {
  return 1 + std::fabs(x[0] - 0.5L) + std::fabs(x[1] - 0.5L);
}

// --- the rule alone ---------------------------------------------------------------------------

TEST(StopRuleTest, FiresOnceTheWindowShowsNeitherProgressNorMovement) {
  struct Epoch {
    long double value;
    long double extent;
    bool exploring = false;
  };
  struct Case {
    const char* name;
    int32_t window;
    long double tolerance;
    long double start;
    std::vector<Epoch> epochs;
    int fires;  // the 1-based epoch after which Observe says stop; 0 never
  };
  const Case cases[] = {
      {"off", 0, 1e-12L, 5, {{5, 0}, {5, 0}, {5, 0}}, 0},
      {"flat and still: after exactly W epochs", 3, 1e-12L, 5, {{5, 0}, {5, 0}, {5, 0}, {5, 0}}, 3},
      {"improving by more than the tolerance", 3, 1e-3L, 10, {{9, 0}, {8, 0}, {7, 0}, {6, 0}}, 0},
      {"improving within the tolerance, relative", 2, 1e-3L, 1, {{0.9999L, 0}, {0.9998L, 0}}, 2},
      {"progress spread wider than the window",
       2,
       1.5e-4L,
       1,
       {{0.9999L, 0}, {0.9998L, 0}, {0.9998L, 0}},
       3},
      {"a move beyond the tolerance restarts the window",
       2,
       1e-6L,
       5,
       {{5, 0}, {5, 0.5L}, {5, 0}, {5, 1e-6L}},
       4},
      {"a stepper without an extent is judged on its values", 2, 1e-6L, 5, {{5, -1}, {5, -1}}, 2},
      {"worse values are no progress (annealing)", 2, 1e-12L, 1, {{2, 0}, {3, 0}}, 2},
      {"a cost of zero must stop changing", 2, 1e-12L, 1e-3L, {{0, 0}, {0, 0}, {0, 0}}, 3},
      {"infinitely bad all along", 2, 1e-12L, kInf, {{kInf, 0}, {kInf, 0}}, 2},
      {"from infinitely bad to finite is progress", 2, 1e-12L, kInf, {{5, 0}, {5, 0}, {5, 0}}, 3},
      {"not a number is no progress", 2, 1e-12L, 5, {{NAN, 0}, {NAN, 0}}, 2},
      {"not a number as the extent is movement", 1, 1e-6L, 5, {{5, NAN}, {5, 0}}, 2},
      // At the default tolerance a best that does not change at all is a stall, however wide
      // the simplex; a tolerance chosen keeps the extent's part, and so does a search exploring.
      {"default tolerance: an unchanged best, wide apart",
       3,
       1e-12L,
       5,
       {{5, 0.3L}, {6, 0.3L}, {5, 0.3L}, {5, 0.3L}},
       3},
      {"default tolerance: a best still improving", 2, 1e-12L, 5, {{4, 0.3L}, {3, 0.3L}}, 0},
      {"a tolerance chosen: an unchanged best, wide apart",
       3,
       1e-6L,
       5,
       {{5, 0.3L}, {5, 0.3L}, {5, 0.3L}, {5, 0.3L}},
       0},
      {"exploring: an unchanged best, wide apart",
       2,
       1e-12L,
       5,
       {{5, 0.3L, true}, {5, 0.3L, true}, {5, 0.3L, true}},
       0},
      {"exploring, then cold", 2, 1e-12L, 5, {{5, 0.3L, true}, {5, 0.3L, true}, {5, 0.3L}}, 3},
  };
  for (const Case& c : cases) {
    TEconomySettings settings;
    settings.StopAfterStall = c.window;
    settings.StopTolerance = c.tolerance;
    TStopRule rule(settings);
    EXPECT_EQ(rule.On(), c.window > 0) << c.name;
    rule.Start(c.start);
    int fired = 0;
    for (std::size_t i = 0; i < c.epochs.size() && fired == 0; ++i) {
      TEpochReport report;
      report.Value = c.epochs[i].value;
      report.Extent = c.epochs[i].extent;
      report.Exploring = c.epochs[i].exploring;
      if (rule.Observe(report)) fired = static_cast<int>(i) + 1;
    }
    EXPECT_EQ(fired, c.fires) << c.name;
  }
}

TEST(StopRuleTest, ReasonNamesTheWindowTheToleranceAndTheExtent) {
  TStopRule rule({25, 1e-9L, false, ""});
  EXPECT_EQ(rule.Reason("the step"),
            "over the last 25 epochs the best cost improved by at most 1E-9 of itself and the "
            "step stayed within 1E-9 of the box");
  TStopRule stall({2, TEconomySettings::DefaultStopTolerance, false, ""});
  stall.Start(5);
  TEpochReport report;
  report.Value = 5;
  report.Extent = 0.5L;
  EXPECT_FALSE(stall.Observe(report));
  EXPECT_TRUE(stall.Observe(report));
  EXPECT_EQ(stall.Reason("the step"), "over the last 2 epochs the best cost did not change");
}

// --- the store --------------------------------------------------------------------------------

TEST(EvaluationStoreTest, WithoutReuseAValueIsTakenOnceWithReuseItStaysUpToTheBound) {
  const TDataVector a = {1, 2};
  const TDataVector b = {1, 3};
  long double cost = 0;
  bool ahead = false;

  TEvaluationStore plain;
  plain.Put(a, 5);
  EXPECT_TRUE(plain.Take(a, cost, &ahead));
  EXPECT_EQ(cost, 5);
  EXPECT_TRUE(ahead);
  EXPECT_FALSE(plain.Take(a, cost));
  plain.Put(b, 6);
  EXPECT_EQ(plain.DropUnused(), 1u);
  EXPECT_FALSE(plain.Holds(b));

  TEvaluationStore cache(true, 3);
  cache.Put(a, 5, /*ahead=*/true);
  cache.Put(b, 6, /*ahead=*/false);
  EXPECT_EQ(cache.DropUnused(), 0u);
  for (const bool firstUseAhead : {true, false}) {  // the first use of a value evaluated ahead
    EXPECT_TRUE(cache.Take(a, cost, &ahead));
    EXPECT_EQ(ahead, firstUseAhead);
  }
  EXPECT_TRUE(cache.Take(b, cost, &ahead));
  EXPECT_FALSE(ahead);
  EXPECT_EQ(cost, 6);
  // Exactly the same bits only: -0 is not 0.
  cache.Put({-0.0L, 2}, 7, false);
  EXPECT_FALSE(cache.Holds({0.0L, 2}));
  // Full (3): the point learnt first goes.
  cache.Put({9, 9}, 8, false);
  EXPECT_FALSE(cache.Holds(a));
  EXPECT_TRUE(cache.Holds(b));
  EXPECT_EQ(cache.Size(), 3u);
}

// --- searches ---------------------------------------------------------------------------------

class EconomyTest : public ::testing::Test {
 protected:
  TSearchSetup Search(TSearchAlgorithm algorithm, int32_t epochs, TCostFunction cost,
                      const std::string& resultFile) {
    return FunctionSearch(algorithm, kTwoParameters, epochs, std::move(cost), resultFile);
  }

  TPlainLocale Locale;
  TTempFolder Folder;
};

// A simplex settled where the kernel's cost no longer changes (a kernel computed in double keeps
// its vertices about 1E-8 of the box apart; this one rounds its cost to 1E-6) never comes within
// the default tolerance of the box: the rule still ends the search once its best cost rests.
TEST_F(EconomyTest, ASettledSimplexOnAFlatCostStopsAtTheDefaultTolerance) {
  const TParametersRange box = {
      {-1, 1, " a"}, {-1, 1, " b"}, {-1, 1, " c"}, {-1, 1, " d"}, {-1, 1, " e"}};
  const auto quadratic = [](const TDataVector& x) {
    double sum = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double d = static_cast<double>(x[i]) - 0.1 * static_cast<double>(i);
      sum += (i + 1) * d * d;
    }
    return std::floor(static_cast<long double>(sum) * 1e6L) / 1e6L;
  };
  TSearchSetup setup =
      FunctionSearch(saNelderMead, box, 10000, quadratic, Folder.File("result.txt"));
  setup.Economy.StopAfterStall = 50;
  TSearchSession session(setup, nullptr);
  const TSearchOutcome outcome = RunToEnd(session);
  EXPECT_EQ(outcome.Kind, TOutcomeKind::Converged) << outcome.Message;
  EXPECT_LT(outcome.Epochs, 3000);
  EXPECT_EQ(outcome.Message, "over the last 50 epochs the best cost did not change");
  EXPECT_LT(outcome.BestCost, 1e-5L);
}

// A search that stops by its rule is the same search as without the rule, cut short: its result
// lines are the first lines of the full search's, its log says which rule stopped it, and the
// annealing search still writes its best point ever.
TEST_F(EconomyTest, ConvergedSearchIsTheFullSearchCutShortAndSaysWhy) {
  struct Case {
    TSearchAlgorithm algorithm;
    TCostFunction cost;
    TDataVector start;
    const char* extent;     // empty: judged on the costs alone
    const char* tolerance;  // as the reason writes it
    int32_t epochs = 3000;  // of the full search
  };
  // The annealing search's fluctuations keep its simplex apart until it has nearly cooled down:
  // only a loose tolerance ends it early.
  const Case cases[] = {
      {saNelderMead, Bumpy, {}, "the simplex's extent", "1E-9"},
      {saSimulatedAnnealing, Bumpy, {}, "the simplex's extent", "0.05"},
      {saNumericalGradientDescent, Kink, {0.5L, 0.5L}, "the step", "1E-9"},
      // Before its restarts run out.
      {saCmaEs, Bumpy, {}, "", "1E-9", 300},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.algorithm);
    const std::string fullFile = Folder.File("full.txt");
    const std::string cutFile = Folder.File("cut.txt");
    TSearchSetup full = Search(c.algorithm, c.epochs, c.cost, fullFile);
    full.StartPoint = c.start;
    TSearchSession fullSession(full, nullptr);
    ASSERT_EQ(RunToEnd(fullSession).Kind, TOutcomeKind::EpochLimit) << name;

    TSearchSetup cut = full;
    cut.ResultFile = cutFile;
    cut.Economy.StopAfterStall = 20;
    cut.Economy.StopTolerance = TextToExtended(c.tolerance);
    TTestDisplays displays;
    TSearchSession cutSession(cut, nullptr);
    displays.Bind(cutSession);
    const TSearchOutcome outcome = RunToEnd(cutSession);

    ASSERT_EQ(outcome.Kind, TOutcomeKind::Converged) << name << ": " << outcome.Message;
    EXPECT_TRUE(outcome.Ended()) << name;
    EXPECT_LT(outcome.Epochs, c.epochs) << name;
    EXPECT_GE(outcome.Epochs, 20) << name;
    const std::string tolerance = c.tolerance;
    const std::string extent = c.extent;
    const std::string reason =
        "over the last 20 epochs the best cost improved by at most " + tolerance + " of itself" +
        (extent.empty() ? "" : " and " + extent + " stayed within " + tolerance + " of the box");
    EXPECT_EQ(outcome.Message, reason) << name;
    EXPECT_EQ(displays.Log.LinesWith(": STOPPING RULE: " + reason).size(), 1u) << name;
    const std::vector<std::string>& log = displays.Log.Lines;
    ASSERT_GE(log.size(), 3u);
    EXPECT_TRUE(EndsWith(log[log.size() - 3], ": STOPPING RULE: " + reason)) << name;
    EXPECT_EQ(displays.Log.Summary.at(0), "outcome: converged (" + reason + ") after " +
                                              std::to_string(outcome.Epochs) + " epochs");

    const std::vector<std::string> fullLines = DataLines(fullFile);
    const std::vector<std::string> cutLines = DataLines(cutFile);
    const std::size_t epochs = static_cast<std::size_t>(outcome.Epochs);
    const bool lastLine = c.algorithm == saSimulatedAnnealing;
    ASSERT_EQ(cutLines.size(), epochs + (lastLine ? 1 : 0)) << name;
    for (std::size_t i = 0; i < epochs; ++i) EXPECT_EQ(cutLines[i], fullLines[i]) << name << i;
  }
}

// A kernel over a cost function that notes each point it is asked for; several instances may
// call it at once.
class TSharedRecorder {
 public:
  TInstanceMaker Instances(TCostFunction cost) {
    return [this, cost](int) {
      return MakeFunctionKernel([this, cost](const TDataVector& point) {
        std::lock_guard lock(FMutex);
        Points.push_back(point);
        return cost(point);
      });
    };
  }
  std::size_t Distinct() const {
    std::set<std::vector<long double>> distinct(Points.begin(), Points.end());
    return distinct.size();
  }
  std::vector<TDataVector> Points;

 private:
  std::mutex FMutex;
};

// A gradient search stuck at a kink repeats its epochs: with the cache on, only the first epoch
// reaches the kernel, every point once, and the search goes exactly as without the cache, with
// one kernel instance or three that evaluate ahead.
TEST_F(EconomyTest, CacheAnswersABlockedGradientSearchsRepeatedEpochsFromMemory) {
  struct Case {
    const char* name;
    int instances;
    bool reuse;
    int32_t epochs;
  };
  const Case cases[] = {
      {"one instance, no cache", 1, false, 6},    {"one instance, cache, 1 epoch", 1, true, 1},
      {"one instance, cache", 1, true, 6},        {"three instances, cache", 3, true, 6},
      {"three instances, no cache", 3, false, 6},
  };
  const std::string reference = Folder.File("reference.txt");
  int64_t firstEpochCalls = 0;
  for (const Case& c : cases) {
    TSharedRecorder recorder;
    const std::string resultFile = Folder.File("result.txt");
    TSearchSetup setup = Search(saNumericalGradientDescent, c.epochs, Kink, resultFile);
    setup.StartPoint = {0.5L, 0.5L};
    setup.MakeKernel = [&recorder, c] {
      return std::make_unique<TKernelPool>(c.instances, recorder.Instances(Kink));
    };
    setup.Economy.ReuseEvaluations = c.reuse;
    TSearchSession session(setup, nullptr);
    const TSearchOutcome outcome = RunToEnd(session);
    ASSERT_EQ(outcome.Kind, TOutcomeKind::EpochLimit) << c.name << ": " << outcome.Message;

    const int64_t calls = static_cast<int64_t>(recorder.Points.size());
    EXPECT_EQ(outcome.KernelCalls, calls) << c.name;
    EXPECT_EQ(outcome.Evaluations, outcome.CacheHits + outcome.KernelCalls -
                                       outcome.AheadEvaluations + outcome.AheadUsed)
        << c.name;
    if (c.reuse) {
      EXPECT_EQ(calls, static_cast<int64_t>(recorder.Distinct())) << c.name;
      if (c.epochs == 1) firstEpochCalls = calls;
      if (c.instances == 1) {
        EXPECT_EQ(calls, firstEpochCalls) << c.name << ": later epochs";
      }
      if (c.epochs > 1) {
        EXPECT_GT(outcome.CacheHits, 0) << c.name;
      }
    } else {
      EXPECT_EQ(outcome.CacheHits, 0) << c.name;
      if (c.instances == 1) {
        EXPECT_EQ(calls, outcome.Evaluations) << c.name;
      }
    }
    // The epochs repeat: the result lines are the same line.
    const std::vector<std::string> lines = DataLines(resultFile);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.epochs)) << c.name;
    EXPECT_EQ(lines.back(), ResultLineText({0.5L, 0.5L}, 1)) << c.name;
    if (c.epochs == 6) {
      if (!std::filesystem::exists(reference)) std::filesystem::copy_file(resultFile, reference);
      EXPECT_EQ(lines, DataLines(reference)) << c.name;
    }
  }
}

// The summary of several starts counts what every start did, each counter, and names the start
// its best point came from.
TEST_F(EconomyTest, SeveralStartsSumEveryCounterAndNameTheBestStart) {
  using TCounter = int64_t TSearchOutcome::*;
  const TCounter kCounters[] = {&TSearchOutcome::Evaluations,      &TSearchOutcome::KernelCalls,
                                &TSearchOutcome::AheadEvaluations, &TSearchOutcome::AheadUsed,
                                &TSearchOutcome::CacheHits,        &TSearchOutcome::NotANumber,
                                &TSearchOutcome::ArchiveAnswers,   &TSearchOutcome::RetriedTries,
                                &TSearchOutcome::FailedEvaluations};
  TSharedRecorder recorder;
  // Not a number on one side, and a cache the simplex hits: every counter has something to add.
  const auto cost = [](const TDataVector& x) {
    return x[0] > 0.6L ? std::numeric_limits<long double>::quiet_NaN() : Bumpy(x);
  };
  TSearchSetup setup = Search(saNelderMead, 30, cost, Folder.File("run.txt"));
  setup.MakeKernel = [&recorder, cost] {
    return std::make_unique<TKernelPool>(2, recorder.Instances(cost));
  };
  setup.Economy.ReuseEvaluations = true;
  TMultiStartSearch run(setup, 3, nullptr);
  run.Start();
  run.WaitFor();
  const TSearchOutcome total = run.Outcome();
  ASSERT_EQ(total.Kind, TOutcomeKind::EpochLimit) << total.Message;

  TSearchOutcome sum;
  std::size_t best = 0;
  for (int i = 0; i < 3; ++i) {
    const TSearchOutcome start = run.StartSearch(i).Outcome();
    for (const TCounter field : kCounters) sum.*field += start.*field;
    if (start.BestCost < run.StartSearch(static_cast<int>(best)).Outcome().BestCost) best = i;
  }
  EXPECT_GT(sum.CacheHits, 0);
  EXPECT_GT(sum.NotANumber, 0);
  for (const TCounter field : kCounters) EXPECT_EQ(total.*field, sum.*field);
  const std::vector<std::string> summary = SummaryLines(total, {"x", "y"});
  EXPECT_EQ(total.BestStart, static_cast<int>(best) + 1);
  EXPECT_EQ(total.BestCost, run.StartSearch(static_cast<int>(best)).Outcome().BestCost);
  EXPECT_TRUE(Contains(summary.back(), " of start " + std::to_string(best + 1) + ":"))
      << summary.back();
}

// Every ending has its summary, logged below the closing lines: the outcome with its reason,
// the evaluations, and the best of the result lines.
TEST_F(EconomyTest, EveryEndingHasItsSummaryBelowTheClosingLines) {
  struct Case {
    const char* name;
    TSearchAlgorithm algorithm;
    int32_t epochs;
    TDataVector start;
    int32_t stall;
    int cancelAtCall;  // 0: never
    int failAtCall;    // 0: never
    std::function<long double(const TDataVector&)> cost;
    std::string outcome;  // the summary's first line, up to " after"
  };
  const Case cases[] = {
      {"epoch limit", saNelderMead, 12, {}, 0, 0, 0, Bumpy, "outcome: epoch limit"},
      {"converged",
       saNumericalGradientDescent,
       100,
       {0.5L, 0.5L},
       5,
       0,
       0,
       Kink,
       "outcome: converged (over the last 5 epochs the best cost improved by at most 1E-12 of "
       "itself and the step stayed within 1E-12 of the box)"},
      {"cancelled", saNelderMead, 1000, {}, 0, 10, 0, Bumpy, "outcome: cancelled"},
      {"flat: zero gradient",
       saNumericalGradientDescent,
       10,
       {},
       0,
       0,
       0,
       [](const TDataVector&) { return 3.0L; },
       "outcome: zero gradient (the cost did not change at any probe)"},
      {"every probe leaves the box: zero gradient",
       saNumericalGradientDescent,
       10,
       {},
       0,
       0,
       0,
       [](const TDataVector& x) { return 1.4e11L + x[0]; },
       "outcome: zero gradient (every probe would leave the box: the difference step "},
      {"kernel error",
       saNelderMead,
       100,
       {},
       0,
       0,
       9,
       Bumpy,
       "outcome: kernel error (the kernel broke)"},
  };
  for (const Case& c : cases) {
    const std::string resultFile = Folder.File("result.txt");
    TSearchSession* self = nullptr;
    int calls = 0;
    TSearchSetup setup = Search(
        c.algorithm, c.epochs,
        [&](const TDataVector& x) {
          ++calls;
          if (calls == c.cancelAtCall) self->CancelSearch();
          if (calls == c.failAtCall) {
            throw EKalibrixError("the kernel broke");
          }
          return c.cost(x);
        },
        resultFile);
    setup.StartPoint = c.start;
    setup.Economy.StopAfterStall = c.stall;
    TTestDisplays displays;
    TSearchSession session(setup, nullptr);
    self = &session;
    displays.Bind(session);
    const TSearchOutcome outcome = RunToEnd(session);

    EXPECT_TRUE(EndsWith(displays.Log.Lines.back(), ": SEARCH TERMINATED")) << c.name;
    // Whatever the ending, the progress and the time of arrival are reset.
    ASSERT_FALSE(displays.Progress.Positions.empty()) << c.name;
    EXPECT_EQ(displays.Progress.Positions.back(), 0) << c.name;
    EXPECT_EQ(displays.Eta.Text, "") << c.name;
    const std::vector<std::string>& summary = displays.Log.Summary;
    ASSERT_EQ(summary, SummaryLines(outcome, {"x", "y"})) << c.name;
    ASSERT_EQ(summary.size(), 3u) << c.name;
    EXPECT_EQ(summary[0].rfind(c.outcome, 0), 0u) << c.name << ": " << summary[0];
    EXPECT_TRUE(EndsWith(summary[0], " after " + std::to_string(outcome.Epochs) +
                                         (outcome.Epochs == 1 ? " epoch" : " epochs")))
        << summary[0];
    EXPECT_EQ(outcome.KernelCalls, calls - (c.failAtCall ? 1 : 0)) << c.name;
    EXPECT_EQ(summary[1], "evaluations: " + std::to_string(outcome.Evaluations) + " asked for, " +
                              std::to_string(outcome.KernelCalls) +
                              " kernel calls (0 answered from memory; 0 evaluated ahead, of "
                              "which 0 used)")
        << c.name;
    const std::vector<std::string> lines = DataLines(resultFile);
    if (lines.empty()) {
      EXPECT_EQ(summary[2], "best: no result line") << c.name;
      continue;
    }
    // The best line, its epoch, and its numbers as the result file has them.
    std::size_t best = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (TextToExtended(LastField(lines[i])) < TextToExtended(LastField(lines[best]))) best = i;
    }
    const std::vector<std::string> fields = SplitTabs(lines[best]);
    EXPECT_EQ(summary[2], "best: cost " + fields[2] + " at epoch " + std::to_string(best + 1) +
                              ": x = " + fields[0] + ", y = " + fields[1])
        << c.name;
  }
}

}  // namespace
