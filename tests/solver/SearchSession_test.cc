#include "solver/SearchSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "SolverTestSupport.h"
#include "platform/Dispatcher.h"
#include "platform/Errors.h"
#include "solver/AnnealingStepper.h"
#include "solver/Chart.h"
#include "solver/CmaEsStepper.h"
#include "solver/GradientStepper.h"
#include "solver/LevenbergMarquardtStepper.h"
#include "solver/NelderMeadStepper.h"
#include "support/RecordingCanvas.h"

namespace {

long double Sphere(const TDataVector& x) {
  long double sum = 0;
  for (const long double v : x) sum += v * v;
  return sum;
}

const std::string kHeader = "# Result file created by Kalibrix v1.2\r\n#\r\n#  x\t y\t\r\n";

// The outcome names the best of the result lines, the first of equal ones, and the lines' own
// text is that of its point and cost.
void ExpectBestOfLines(const TSearchOutcome& outcome, const std::vector<std::string>& lines,
                       bool minimise, const std::string& name) {
  ASSERT_TRUE(outcome.HasBest) << name;
  ASSERT_GE(outcome.BestEpoch, 1) << name;
  ASSERT_LE(outcome.BestEpoch, static_cast<int32_t>(lines.size())) << name;
  const size_t best = static_cast<size_t>(outcome.BestEpoch - 1);
  EXPECT_EQ(lines[best], ResultLineText(outcome.BestPoint, outcome.BestCost)) << name;
  const long double sign = minimise ? 1 : -1;
  const long double bestValue = sign * TextToExtended(LastField(lines[best]));
  for (size_t i = 0; i < lines.size(); ++i) {
    const long double value = sign * TextToExtended(LastField(lines[i]));
    EXPECT_GE(value, bestValue) << name << ": line " << i + 1 << " beats the best";
    if (i < best) {
      EXPECT_NE(lines[i], lines[best]) << name << ": an earlier line is as good";
    }
  }
}

class SearchSessionTest : public ::testing::Test {
 protected:
  TSearchSetup Search(TSearchAlgorithm algorithm, int32_t epochs, TCostFunction cost) {
    return FunctionSearch(algorithm, kTwoParameters, epochs, std::move(cost), ResultFile);
  }

  TPlainLocale Locale;
  TTempFolder Folder;
  std::string ResultFile = Folder.File("result.txt");
  TTestDisplays Displays;
};

// --- setting up -------------------------------------------------------------------------------

TEST_F(SearchSessionTest, MakeStepperBuildsTheChosenAlgorithm) {
  TSearchSetup setup = Search(saNumericalGradientDescent, 10, Sphere);
  EXPECT_NE(dynamic_cast<TGradientStepper*>(MakeStepper(setup).get()), nullptr);
  setup.Algorithm = saNelderMead;
  const std::unique_ptr<TStepper> simplex = MakeStepper(setup);
  EXPECT_NE(dynamic_cast<TNelderMeadStepper*>(simplex.get()), nullptr);
  EXPECT_EQ(dynamic_cast<TAnnealingStepper*>(simplex.get()), nullptr);
  setup.Algorithm = saSimulatedAnnealing;
  EXPECT_NE(dynamic_cast<TAnnealingStepper*>(MakeStepper(setup).get()), nullptr);
  setup.Algorithm = saCmaEs;
  EXPECT_NE(dynamic_cast<TCmaEsStepper*>(MakeStepper(setup).get()), nullptr);
  setup.Algorithm = saLevenbergMarquardt;
  EXPECT_NE(dynamic_cast<TLevenbergMarquardtStepper*>(MakeStepper(setup).get()), nullptr);

  setup.Algorithm = static_cast<TSearchAlgorithm>(99);
  EXPECT_THROW(MakeStepper(setup), ERangeError);
  TSearchSession session(setup, nullptr);
  const TSearchOutcome outcome = RunToEnd(session);
  EXPECT_EQ(outcome.Kind, TOutcomeKind::SearchError);
  EXPECT_TRUE(Contains(outcome.Message, "Unknown search algorithm 99")) << outcome.Message;
}

TEST_F(SearchSessionTest, InProcessKernelWritesTheHeaderAndUnknownKernelLines) {
  TSearchSetup setup = Search(saNelderMead, 1, Sphere);
  setup.AppVersion = "1.2";
  TSearchSession session(setup, nullptr);
  RunToEnd(session);
  const std::string text = ReadBytes(ResultFile);
  EXPECT_EQ(text.rfind(kHeader + "# ?\r\n# ?\r\n", 0), 0u) << text;
  EXPECT_EQ(DataLines(ResultFile).size(), 1u);
}

// The kernel is started and the result file rewritten by the search's start, not before: a
// session destroyed without being started leaves both alone.
// A kernel that notes whether it was started, around another.
class TStartNotingKernel : public TKernel {
 public:
  TStartNotingKernel(std::unique_ptr<TKernel> kernel, int& starts)
      : FKernel(std::move(kernel)), FStarts(starts) {}
  void Start() override {
    ++FStarts;
    FKernel->Start();
  }
  bool Init() override { return FKernel->Init(); }
  bool Initialized() const override { return FKernel->Initialized(); }
  std::string HostName() override { return FKernel->HostName(); }
  std::string AppVersion() override { return FKernel->AppVersion(); }
  std::string ServerVersion() override { return FKernel->ServerVersion(); }
  bool IsResponding() override { return FKernel->IsResponding(); }
  void Evaluate(std::span<const TDataVector> points, std::span<long double> costs) override {
    FKernel->Evaluate(points, costs);
  }
  void Cancel() override { FKernel->Cancel(); }
  void Kill() override { FKernel->Kill(); }
  void ShutDown(std::chrono::milliseconds grace) override { FKernel->ShutDown(grace); }
  std::string Description() const override { return FKernel->Description(); }

 private:
  std::unique_ptr<TKernel> FKernel;
  int& FStarts;
};

TEST_F(SearchSessionTest, NeverStartedSessionStartsNoKernelAndKeepsTheResultFile) {
  WriteBytes(ResultFile, "an earlier search\r\n");
  int kernelStarts = 0;
  TCallRecorder calls;
  {
    TSearchSetup setup = Search(saNelderMead, 10, calls.Recording(Sphere));
    const TKernelMaker make = setup.MakeKernel;
    setup.MakeKernel = [&kernelStarts, make] {
      return std::make_unique<TStartNotingKernel>(make(), kernelStarts);
    };
    TSearchSession session(setup, &Displays.MainWindow);
    Displays.Bind(session);
  }
  EXPECT_EQ(kernelStarts, 0);
  EXPECT_TRUE(calls.Points.empty());
  EXPECT_TRUE(Displays.Log.Lines.empty());
  EXPECT_EQ(Displays.MainWindow.Count, 0);
  EXPECT_EQ(ReadBytes(ResultFile), "an earlier search\r\n");
}

#ifdef ROSENBROCK_LIBRARY
TEST_F(SearchSessionTest, LibraryKernelRecordsItsHostAndVersion) {
  TSearchSetup setup = Search(saNelderMead, 1, nullptr);
  setup.MakeKernel = LibraryKernel(ROSENBROCK_LIBRARY);
  setup.AppVersion = "1.2";
  TSearchSession session(setup, nullptr);
  const TSearchOutcome outcome = RunToEnd(session);
  ASSERT_EQ(outcome.Kind, TOutcomeKind::EpochLimit) << outcome.Message;
  const std::string text = ReadBytes(ResultFile);
  EXPECT_EQ(text.rfind(kHeader + "# ", 0), 0u) << text;
  EXPECT_EQ(text.find("# ?"), std::string::npos) << "the library names its host and version";
}
#endif

// A kernel that cannot be started, or a result file that cannot be made: the search never
// begins. The log keeps only what the caller wrote before, the window is released, and an
// earlier result file stays as it was when the kernel is what failed.
TEST_F(SearchSessionTest, SetupThatFailsEndsAsBadSetupBeforeAnyEvaluation) {
  struct Case {
    const char* name;
    std::string kernel;  // a library to load; empty for the in-process function
    std::string resultFile;
    std::string expectedMessage;
    bool keepsTheResultFile;
  };
  const std::string missing = Folder.File("none.so");
  const std::string unreachable = Folder.File("no/folder/result.txt");
  const Case cases[] = {
      {"kernel does not start", missing, ResultFile,
       "Library " + missing + " not found. Please check path name!", true},
      {"result file cannot be made", "", unreachable, unreachable, false},
  };
  for (const Case& c : cases) {
    WriteBytes(ResultFile, "an earlier search\r\n");
    TTestDisplays displays;
    TCallRecorder calls;
    TSearchSetup setup = Search(saNelderMead, 10, calls.Recording(Sphere));
    if (!c.kernel.empty()) setup.MakeKernel = LibraryKernel(c.kernel);
    setup.ResultFile = c.resultFile;
    TSearchSession session(setup, &displays.MainWindow);
    displays.Bind(session);
    const TSearchOutcome outcome = RunToEnd(session);

    EXPECT_EQ(outcome.Kind, TOutcomeKind::BadSetup) << c.name;
    EXPECT_TRUE(Contains(outcome.Message, c.expectedMessage)) << c.name << ": " << outcome.Message;
    EXPECT_FALSE(outcome.Ended()) << c.name;
    EXPECT_EQ(outcome.Epochs, 0) << c.name;
    EXPECT_EQ(outcome.Evaluations, 0) << c.name;
    EXPECT_FALSE(outcome.HasBest) << c.name;
    EXPECT_TRUE(calls.Points.empty()) << c.name;
    EXPECT_TRUE(displays.Log.Lines.empty()) << c.name;
    EXPECT_EQ(displays.MainWindow.Count, 1) << c.name;
    if (c.keepsTheResultFile) {
      EXPECT_EQ(ReadBytes(ResultFile), "an earlier search\r\n") << c.name;
    }
  }
}

// --- reports ----------------------------------------------------------------------------------

// The displays hear of changes only: every position and time of arrival once.
TEST_F(SearchSessionTest, ProgressRoundsHalvesToEvenShowsEachPositionOnceAndResetsAtTheEnd) {
  TSearchSession session(Search(saNelderMead, 8, Sphere), nullptr);
  Displays.Bind(session);
  RunToEnd(session);
  EXPECT_EQ(Displays.Progress.Positions,
            (std::vector<int32_t>{12, 25, 38, 50, 62, 75, 88, 100, 0}));
  // From the second epoch on, then cleared.
  const std::vector<std::string>& etas = Displays.Eta.Texts;
  ASSERT_GE(etas.size(), 2u);
  EXPECT_NE(etas.front(), "");
  EXPECT_EQ(etas.back(), "");
  EXPECT_EQ(std::adjacent_find(etas.begin(), etas.end()), etas.end());

  TTestDisplays many;
  TSearchSession longer(Search(saNelderMead, 1000, Sphere), nullptr);
  many.Bind(longer);
  RunToEnd(longer);
  std::vector<int32_t> everyPercent(101);
  std::iota(everyPercent.begin(), everyPercent.end(), 0);
  everyPercent.push_back(0);
  EXPECT_EQ(many.Progress.Positions, everyPercent);
}

// A chart box that keeps only its last drawing.
class TLastChartBox : public TRecordingPaintBox {
 public:
  TLastChartBox() : TRecordingPaintBox(200, 140) {}
  bool ScheduleRepaint() override {
    Recording().Clear();
    return false;  // drawn at once by the caller
  }
};

// What the displays held when the end-of-search notice came.
class TSnapshotAtEnd : public TMainWindowLink {
 public:
  TSnapshotAtEnd(const TTestDisplays& displays, TLastChartBox& chart)
      : FDisplays(displays), FChart(chart) {}
  void SearchEnded() override {
    Log = FDisplays.Log.Trace;
    Positions = FDisplays.Progress.Positions;
    Etas = FDisplays.Eta.Texts;
    Chart = FChart.Recording().Operations();
    Ended = true;
  }
  std::vector<std::string> Log, Etas, Chart;
  std::vector<int32_t> Positions;
  bool Ended = false;

 private:
  const TTestDisplays& FDisplays;
  TLastChartBox& FChart;
};

// A log text without the time at its start, which differs from run to run.
std::string WithoutTime(const std::string& text) {
  const size_t colon = text.find(": ");
  return !text.empty() && std::isdigit(static_cast<unsigned char>(text[0])) &&
                 colon != std::string::npos
             ? text.substr(colon + 2)
             : text;
}

std::vector<std::string> WithoutTimes(const std::vector<std::string>& texts) {
  std::vector<std::string> result;
  for (const std::string& text : texts) result.push_back(WithoutTime(text));
  return result;
}

// Reports are posted to a user-interface thread without waiting for it: they arrive there in the
// order a search running on its own thread shows them directly, all before the end notice, and
// the chart shows the whole history.
TEST_F(SearchSessionTest, PostedReportsArriveInOrderAndBeforeTheEndNotice) {
  for (const TSearchAlgorithm algorithm :
       {saNumericalGradientDescent, saNelderMead, saSimulatedAnnealing, saCmaEs}) {
    const std::string name = "algorithm " + std::to_string(algorithm);
    TTestDisplays direct;
    TSearchSession reference(Search(algorithm, 40, Bumpy), nullptr);
    direct.Bind(reference);
    RunToEnd(reference);

    TTestDisplays queued;
    TLastChartBox chart;
    TSnapshotAtEnd end(queued, chart);
    TQueuedDispatcher dispatcher;  // this test thread is the user-interface thread
    TSearchSession session(Search(algorithm, 40, Bumpy), &end);
    session.SetDispatcher(&dispatcher);
    session.BindDisplays(&chart, &queued.Log, &queued.Progress, &queued.Eta);
    session.Start();
    dispatcher.ServeUntil([&] { return end.Ended; });
    session.WaitFor();

    EXPECT_EQ(WithoutTimes(queued.Log.Trace), WithoutTimes(direct.Log.Trace)) << name;
    EXPECT_EQ(queued.Log.Lines.size(), direct.Log.Lines.size()) << name;
    EXPECT_EQ(queued.Progress.Positions, direct.Progress.Positions) << name;
    ASSERT_FALSE(queued.Eta.Texts.empty()) << name;
    EXPECT_EQ(queued.Eta.Texts.back(), "") << name;
    // Nothing came after the end notice.
    EXPECT_EQ(end.Log, queued.Log.Trace) << name;
    EXPECT_EQ(end.Positions, queued.Progress.Positions) << name;
    EXPECT_EQ(end.Etas, queued.Eta.Texts) << name;
    EXPECT_EQ(end.Chart, chart.Recording().Operations()) << name;
    // The last redraw drew the final history.
    TRecordingPaintBox fresh(200, 140);
    long double chartMin = 0;
    long double chartMax = 0;
    PaintChart(fresh, session.History(), session.Epoch(), chartMin, chartMax);
    EXPECT_EQ(chart.Recording().Operations(), fresh.Recording().Operations()) << name;
    EXPECT_FALSE(fresh.Recording().Operations().empty()) << name;
  }
}

TEST_F(SearchSessionTest, DestroyingARunningSearchServesItsHandOversAndEndsIt) {
  TQueuedDispatcher dispatcher;  // this test thread is the user-interface thread
  TRecordingPaintBox chart(200, 140);
  auto session =
      std::make_unique<TSearchSession>(Search(saNelderMead, 30000, Sphere), &Displays.MainWindow);
  session->SetDispatcher(&dispatcher);
  session->BindDisplays(&chart, &Displays.Log, &Displays.Progress, &Displays.Eta);
  session->Start();
  // Serve (and paint, as the window would) until a few epochs are done.
  dispatcher.ServeUntil([&] {
    session->PaintChart();
    return session->Epoch() >= 3;
  });
  session.reset();  // waits for the running epoch while the search keeps handing over

  ASSERT_GE(Displays.Log.Lines.size(), 2u);
  EXPECT_EQ(Displays.Log.Lines[Displays.Log.Lines.size() - 2], kSearchSeparator);
  EXPECT_TRUE(EndsWith(Displays.Log.Lines.back(), ": SEARCH TERMINATED"));
  EXPECT_EQ(Displays.MainWindow.Count, 1);
  EXPECT_FALSE(DataLines(ResultFile).empty());
  EXPECT_FALSE(chart.Recording().Operations().empty());
}

// --- outcomes ---------------------------------------------------------------------------------

TEST_F(SearchSessionTest, EpochLimitOutcomeCountsTheEvaluationsAndNamesTheBestLine) {
  TCallRecorder calls;
  TSearchSession session(Search(saNelderMead, 30, calls.Recording(Bumpy)), nullptr);
  const TSearchOutcome outcome = RunToEnd(session);

  EXPECT_EQ(outcome.Kind, TOutcomeKind::EpochLimit);
  EXPECT_EQ(outcome.Message, "");
  EXPECT_TRUE(outcome.Ended());
  EXPECT_EQ(outcome.Epochs, 30);
  EXPECT_EQ(outcome.Evaluations, static_cast<int64_t>(calls.Points.size()));
  EXPECT_EQ(outcome.KernelCalls, static_cast<int64_t>(calls.Points.size()));
  EXPECT_EQ(outcome.BestCost, session.History().back());
  ExpectBestOfLines(outcome, DataLines(ResultFile), true, "Nelder-Mead");
}

TEST_F(SearchSessionTest, BestPointIsTheBestOfAllResultLinesInEitherDirection) {
  for (const TSearchAlgorithm algorithm :
       {saNumericalGradientDescent, saNelderMead, saSimulatedAnnealing, saCmaEs}) {
    for (const bool minimise : {true, false}) {
      const std::string name =
          std::to_string(algorithm) + (minimise ? " minimising" : " maximising");
      TSearchSetup setup = Search(algorithm, 25, Bumpy);
      setup.Minimise = minimise;
      setup.StartPoint = {0.3L, -0.4L};
      TSearchSession session(setup, nullptr);
      const TSearchOutcome outcome = RunToEnd(session);
      ASSERT_TRUE(outcome.Ended()) << name << ": " << outcome.Message;
      const std::vector<std::string> lines = DataLines(ResultFile);
      ASSERT_FALSE(lines.empty()) << name;
      ExpectBestOfLines(outcome, lines, minimise, name);
    }
  }
}

// The annealing search's last line, its best vertex ever seen, counts as the epoch after the
// last one. It is not always the best line: the vertex in front never renews the best ever. It
// beats every epoch's line only when it was lost before any epoch ended and never put back,
// which a search of one epoch shows.
TEST_F(SearchSessionTest, AnnealingsLastLineCanBeTheBestOrNot) {
  int lastIsBest = 0;
  int lastIsNot = 0;
  for (uint32_t seed = 1; seed <= 100; ++seed) {
    TSearchSetup setup = Search(saSimulatedAnnealing, 1, Bumpy);
    setup.Seed = seed;
    TSearchSession session(setup, nullptr);
    const TSearchOutcome outcome = RunToEnd(session);
    const std::vector<std::string> lines = DataLines(ResultFile);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(outcome.Epochs, 1);
    ExpectBestOfLines(outcome, lines, true, "seed " + std::to_string(seed));
    if (outcome.BestEpoch == 2) {
      ++lastIsBest;
    } else {
      ++lastIsNot;
    }
  }
  EXPECT_GT(lastIsBest, 0);
  EXPECT_GT(lastIsNot, 0);
  std::cout << "last line best in " << lastIsBest << " of 100 seeds\n";
}

// The result file is checked for the last time when the epochs are over: an error there ends
// the search as a search error, not a kernel error.
TEST_F(SearchSessionTest, ResultFileThatCannotBeWrittenEndsAsSearchError) {
  int calls = 0;
  TSearchSession session(Search(saNelderMead, 5,
                                [&](const TDataVector& x) {
                                  if (++calls == 4) {
                                    std::filesystem::remove(ResultFile);
                                    std::filesystem::create_directory(ResultFile);
                                  }
                                  return Sphere(x);
                                }),
                         &Displays.MainWindow);
  Displays.Bind(session);
  const TSearchOutcome outcome = RunToEnd(session);

  EXPECT_EQ(outcome.Kind, TOutcomeKind::SearchError);
  EXPECT_TRUE(Contains(outcome.Message, ResultFile)) << outcome.Message;
  EXPECT_EQ(outcome.Epochs, 5);
  const std::vector<std::string>& lines = Displays.Log.Lines;
  ASSERT_GE(lines.size(), 3u);
  // Said once, although the lines are tried once more after the error.
  EXPECT_EQ(Displays.Log.LinesWith(": ERROR: ").size(), 1u);
  EXPECT_EQ(lines[lines.size() - 2], kSearchSeparator);
  EXPECT_TRUE(EndsWith(lines.back(), ": SEARCH TERMINATED"));
  EXPECT_EQ(Displays.MainWindow.Count, 1);
}

// The user insisted on ending the search: the kernel is ended after the grace period unless the
// search has ended by then.
TEST_F(SearchSessionTest, KernelIsEndedOnlyWhenTheSearchOutlastsTheGracePeriod) {
  struct Case {
    const char* name;
    std::chrono::milliseconds grace;
    bool cancelToo;
    TOutcomeKind expected;
  };
  const Case cases[] = {
      {"slow kernel", std::chrono::milliseconds(10), false, TOutcomeKind::KernelError},
      {"search ends in time", std::chrono::seconds(30), true, TOutcomeKind::Cancelled},
  };
  for (const Case& c : cases) {
    TTestDisplays displays;
    TSearchSession* self = nullptr;
    int calls = 0;
    TSearchSetup setup = Search(saNelderMead, 100000, [&](const TDataVector& x) {
      if (++calls > 5000) throw EKalibrixError("the kernel was never ended");
      if (calls == 5) {
        if (c.cancelToo) self->CancelSearch();
        self->EndKernelAfterGrace();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return Sphere(x);
    });
    setup.KernelGrace = c.grace;
    TSearchSession session(setup, &displays.MainWindow);
    self = &session;
    displays.Bind(session);
    const TSearchOutcome outcome = RunToEnd(session);

    EXPECT_EQ(outcome.Kind, c.expected) << c.name << ": " << outcome.Message;
    if (c.expected == TOutcomeKind::KernelError) {
      EXPECT_TRUE(outcome.Message.starts_with("The kernel stopped answering and was ended"))
          << outcome.Message;
      EXPECT_EQ(displays.Log.LinesWith(": ERROR: The kernel stopped answering").size(), 1u);
    }
    EXPECT_EQ(DataLines(ResultFile).size(), static_cast<size_t>(outcome.Epochs)) << c.name;
    EXPECT_TRUE(EndsWith(displays.Log.Lines.back(), ": SEARCH TERMINATED")) << c.name;
    EXPECT_EQ(displays.MainWindow.Count, 1) << c.name;
  }
}

// --- costs the search cannot compare
// --------------------------------------------------------------

// Not a number counts as the worst value: the search goes on, says so once, and the line saying
// so stays above the live status line instead of being overwritten by it.
TEST_F(SearchSessionTest, NotANumberCountsAsTheWorstValueAndIsLoggedOnce) {
  TCallRecorder calls;
  const auto holey = [](const TDataVector& x) {
    return x[0] > 0.2L ? std::numeric_limits<long double>::quiet_NaN() : Sphere(x);
  };
  TSearchSession session(Search(saNelderMead, 40, calls.Recording(holey)), nullptr);
  Displays.Bind(session);
  const TSearchOutcome outcome = RunToEnd(session);

  EXPECT_EQ(outcome.Kind, TOutcomeKind::EpochLimit) << outcome.Message;
  EXPECT_EQ(outcome.Evaluations, static_cast<int64_t>(calls.Points.size()));
  // Every one is counted, and the summary says so.
  int64_t notANumber = 0;
  for (const TDataVector& point : calls.Points) notANumber += point[0] > 0.2L ? 1 : 0;
  EXPECT_EQ(outcome.NotANumber, notANumber);
  EXPECT_GT(notANumber, 1);
  EXPECT_TRUE(
      Contains(SummaryLines(outcome, {})[2], "not a number: " + std::to_string(notANumber)));
  const std::vector<std::string>& lines = Displays.Log.Lines;
  size_t said = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (Contains(lines[i], "is NAN")) {
      ASSERT_EQ(said, lines.size()) << "said twice";
      said = i;
    }
  }
  ASSERT_LT(said + 1, lines.size());
  EXPECT_TRUE(lines[said].starts_with("the kernel's cost at (")) << lines[said];
  EXPECT_TRUE(EndsWith(lines[said], ") is NAN; such points count as the worst possible cost"));
  EXPECT_TRUE(Contains(lines[said + 1], ": POS: (")) << lines[said + 1];
  const std::vector<std::string> data = DataLines(ResultFile);
  ASSERT_EQ(data.size(), 40u);
  for (const std::string& line : data) {
    EXPECT_LE(TextToExtended(SplitTabs(line)[0]), 0.2L) << line;
    EXPECT_FALSE(Contains(line, "NAN") || Contains(line, "INF")) << line;
  }
}

// A cost compares as the worst when it is not a number, but the result lines, the position lines
// and the summary write what the kernel returned: NAN, never the infinity it counted as. A real
// infinity the kernel returned stays one.
TEST_F(SearchSessionTest, ResultPositionAndSummaryWriteTheCostTheKernelReturned) {
  constexpr long double kInf = std::numeric_limits<long double>::infinity();
  constexpr long double kNaN = std::numeric_limits<long double>::quiet_NaN();
  struct Case {
    TSearchAlgorithm algorithm;
    bool minimise;
    long double cost;  // everywhere
    const char* text;
  };
  const Case cases[] = {
      {saNelderMead, true, kNaN, "NAN"},
      {saNelderMead, false, kNaN, "NAN"},
      {saSimulatedAnnealing, false, kNaN, "NAN"},
      {saNelderMead, true, kInf, "INF"},
      {saSimulatedAnnealing, false, -kInf, "-INF"},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.text) + (c.minimise ? " minimising" : " maximising") +
                             " algorithm " + std::to_string(c.algorithm);
    TTestDisplays displays;
    TSearchSetup setup = Search(c.algorithm, 5, [&](const TDataVector&) { return c.cost; });
    setup.Minimise = c.minimise;
    TSearchSession session(setup, nullptr);
    displays.Bind(session);
    const TSearchOutcome outcome = RunToEnd(session);
    ASSERT_EQ(outcome.Kind, TOutcomeKind::EpochLimit) << name << ": " << outcome.Message;

    const std::vector<std::string> data = DataLines(ResultFile);
    ASSERT_GE(data.size(), 5u) << name;
    for (const std::string& line : data) EXPECT_EQ(LastField(line), c.text) << name;
    const std::vector<std::string> positions = displays.Log.LinesWith(" Val: ");
    ASSERT_FALSE(positions.empty()) << name;
    for (const std::string& line : positions) {
      EXPECT_TRUE(EndsWith(line, std::string(" Val: ") + c.text)) << name << ": " << line;
    }
    EXPECT_TRUE(SummaryLines(outcome, {})
                    .back()
                    .starts_with(std::string("best: cost ") + c.text + " at epoch 1:"))
        << name << ": " << SummaryLines(outcome, {}).back();
  }
}

// An infinite cost in the direction the search improves towards beats every other cost and
// cannot be compared: the search ends with an error naming the point. In the other direction it
// is merely the worst value.
TEST_F(SearchSessionTest, InfinityInTheImprovingDirectionEndsTheSearchNamingThePoint) {
  constexpr long double kInf = std::numeric_limits<long double>::infinity();
  struct Case {
    const char* name;
    bool minimise;
    long double cost;  // the cost wherever x > 0.2
    bool ends;
  };
  const Case cases[] = {
      {"-INF minimising", true, -kInf, true},
      {"INF maximising", false, kInf, true},
      {"INF minimising", true, kInf, false},
      {"-INF maximising", false, -kInf, false},
  };
  for (const Case& c : cases) {
    TTestDisplays displays;
    TDataVector first;  // the first point with an infinite cost
    TSearchSetup setup = Search(saNelderMead, 40, [&](const TDataVector& x) {
      if (x[0] <= 0.2L) return Sphere(x) * (c.minimise ? 1 : -1);
      if (first.empty()) first = x;
      return c.cost;
    });
    setup.Minimise = c.minimise;
    TSearchSession session(setup, nullptr);
    displays.Bind(session);
    const TSearchOutcome outcome = RunToEnd(session);
    ASSERT_FALSE(first.empty()) << c.name;

    if (!c.ends) {
      EXPECT_EQ(outcome.Kind, TOutcomeKind::EpochLimit) << c.name << ": " << outcome.Message;
      EXPECT_EQ(DataLines(ResultFile).size(), 40u) << c.name;
      continue;
    }
    const std::string point =
        "(" + FloatToText(first[0]) + ", " + FloatToText(first[1]) + ") is " + FloatToText(c.cost);
    EXPECT_EQ(outcome.Kind, TOutcomeKind::KernelError) << c.name;
    EXPECT_TRUE(outcome.Message.starts_with("the kernel's cost at " + point))
        << c.name << ": " << outcome.Message;
    EXPECT_EQ(displays.Log.LinesWith(": ERROR: the kernel's cost at " + point).size(), 1u)
        << c.name;
    EXPECT_EQ(DataLines(ResultFile).size(), static_cast<size_t>(outcome.Epochs)) << c.name;
    EXPECT_TRUE(EndsWith(displays.Log.Lines.back(), ": SEARCH TERMINATED")) << c.name;
  }
}

}  // namespace
