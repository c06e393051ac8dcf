/*
 * Checks the solver base class, the Nelder-Mead solver and the factory: what goes into the result
 * file, what reaches the displays, which errors construction raises and how a search thread ends.
 * Base-class tests use a probe solver that runs a body supplied by the test; the others build real
 * solvers over a cost function or a kernel library. Displays are bound before Start, and the final
 * recordings are read only after WaitFor or destruction, since a running search may still add to
 * them.
 */
#include "solver/Solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SolverTestSupport.h"
#include "platform/Errors.h"
#include "solver/NelderMeadSolver.h"
#include "support/RecordingCanvas.h"
#include "solver/SolverFactory.h"

namespace {

long double Sphere(const TDataVector& x) {
  long double sum = 0;
  for (const long double v : x) sum += v * v;
  return sum;
}

// Inside this unnamed namespace the name hides the global one of the support header, which has the
// same bounds. The leading blanks of the names show up again in the expected header line.
const TParametersRange kTwoParameters = {{-1, 1, " x"}, {-1, 1, " y"}};

// A solver whose thread body is whatever the test hands it, inside the framework's frame.
class TProbeSolver : public TSolver {
 public:
  using TSolver::TSolver;
  // The thread calls Body, a member of this class, so it has to be stopped here: by the time the
  // base destructor runs, Body is already destroyed.
  ~TProbeSolver() override { StopThread(); }
  void Configure(int32_t, bool, const TDataVector&) override {}

  using TSolver::AddResultLine;
  using TSolver::DeleteLastLogLine;
  using TSolver::Log;
  using TSolver::PositionLine;
  using TSolver::SetEta;
  using TSolver::SetProgress;

  // Runs on the solver's thread. Set it before Start, as nothing guards it against a change while
  // the thread reads it.
  std::function<void()> Body;

 protected:
  void Execute() override {
    // The frame adds the closing log lines and the notice to the main window after Body returns;
    // an empty Body still goes through it.
    RunSearchAndEnd([this] {
      if (Body) Body();
    });
  }
};

class SolverTest : public ::testing::Test {
 protected:
  TPlainLocale Locale;
  TTempFolder Folder;
  // Initialised from Folder, so it must stay declared after it.
  std::string ResultFile = Folder.File("result.txt");
  TTestDisplays Displays;
};

TEST_F(SolverTest, MachineEpsilonIsTheDoublePrecisionOne) {
  // 2^-52, about 2.2e-16, is the distance from 1.0 to the next double. As a power of two it is
  // exact, so plain equality will do.
  EXPECT_EQ(TSolver::MachineEpsilon(), std::ldexp(1.0, -52));
  TProbeSolver solver(kTwoParameters, Sphere, ResultFile, "1.2", nullptr);
  EXPECT_EQ(solver.Eps(), std::ldexp(1.0, -52));
}

TEST_F(SolverTest, InProcessSolverWritesTheHeaderAndUnknownKernelLines) {
  {
    // The inner scope allows two reads of the file: the header must be on disk while the solver
    // lives, the kernel lines once it is gone.
    TProbeSolver solver(kTwoParameters, Sphere, ResultFile, "1.2", nullptr);
    EXPECT_EQ(solver.ParameterCount(), 2);
    EXPECT_EQ(ReadBytes(ResultFile),
              "# Result file created by Kalibrix v1.2\r\n#\r\n#  x\t y\t\r\n");
  }
  // Never started: nothing ran, and the destruction flushed the two kernel lines.
  EXPECT_EQ(ReadBytes(ResultFile),
            "# Result file created by Kalibrix v1.2\r\n#\r\n#  x\t y\t\r\n# ?\r\n# ?\r\n");
}

#ifdef ROSENBROCK_LIBRARY
TEST_F(SolverTest, KernelSolverReadsTheDefinitionAndRecordsTheKernel) {
  const std::string definition = Folder.File("definition.txt");
  // Each range is lower bound, tab, upper bound, tab, then '#' and a comment. The blank after '#'
  // belongs to the comment, so "# a" gives " a" and the result header reads "#  a", tab, " b",
  // tab.
  WriteBytes(definition, "# two parameters\r\n-2\t2\t# a\r\n0\t1\t# b\r\n");
  {
    TNelderMeadSolver solver(ROSENBROCK_LIBRARY, "", ikLibrary, definition, ResultFile, "1.2",
                             nullptr);
    ASSERT_EQ(solver.ParameterCount(), 2);
    EXPECT_EQ(solver.Ranges()[1].UpperBound, 1.0L);
    EXPECT_EQ(solver.Ranges()[0].Comment, " a");
  }
  const std::string text = ReadBytes(ResultFile);
  // rfind from position 0 can match only at the start, which makes this a prefix test; the
  // kernel's own text after it stays open.
  EXPECT_EQ(text.rfind("# Result file created by Kalibrix v1.2\r\n#\r\n#  a\t b\t\r\n# ", 0), 0u)
      << text;
  EXPECT_EQ(text.find("# ?"), std::string::npos) << "the library names its host and version";
}
#endif

TEST_F(SolverTest, ConstructionErrorsReachTheCaller) {
  const std::string definition = Folder.File("definition.txt");
  WriteBytes(definition, "0\t1\t# a\r\n");
  EXPECT_THROW(TNelderMeadSolver(Folder.File("none.so"), "", ikLibrary, definition, ResultFile, "1",
                                 nullptr),
               EKalibrixError);
  // Looks at the message only. Without an exception this block would pass unnoticed, which is why
  // the EXPECT_THROW before it makes the same call.
  try {
    TNelderMeadSolver(Folder.File("none.so"), "", ikLibrary, definition, ResultFile, "1", nullptr);
  } catch (const EKalibrixError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Library " + Folder.File("none.so") + " not found. Please check path name!");
  }
  EXPECT_THROW(
      TNelderMeadSolver("", "", ikUndefined, Folder.File("missing.txt"), ResultFile, "1", nullptr),
      EInOutError);
  // The definition is readable this time, so the error comes from the result file, whose folder
  // does not exist.
  EXPECT_THROW(TNelderMeadSolver("", "", ikUndefined, definition,
                                 Folder.File("no/folder/result.txt"), "1", nullptr),
               EInOutError);
}

TEST_F(SolverTest, FactoryBuildsTheChosenAlgorithm) {
  for (const int32_t algorithm : {0, 1, 2}) {
    std::unique_ptr<TSolver> solver =
        CreateSolverInProcess(algorithm, kTwoParameters, Sphere, ResultFile, "1", nullptr);
    // Algorithms 1 and 2 must be a TNelderMeadSolver or derived from it, and 0 must not. 3 is the
    // first number past the valid ones.
    EXPECT_EQ(dynamic_cast<TNelderMeadSolver*>(solver.get()) != nullptr, algorithm != 0);
  }
  EXPECT_THROW(CreateSolverInProcess(3, kTwoParameters, Sphere, ResultFile, "1", nullptr),
               ERangeError);
}

TEST_F(SolverTest, ReportsReachTheDisplaysAndSkipUnboundOnes) {
  TProbeSolver solver(kTwoParameters, Sphere, ResultFile, "1", &Displays.MainWindow);
  solver.BindDisplays(nullptr, &Displays.Log, &Displays.Progress, &Displays.Eta);
  solver.Body = [&] {
    solver.Log("first", true);
    solver.Log("status", true);
    solver.Log("replaced", false);
    // A true flag appends and false overwrites the last line: "status" becomes "replaced", "gone"
    // is added and deleted again. Two lines remain, and the two closing lines make four.
    solver.Log("gone", true);
    solver.DeleteLastLogLine();
    // Halves round to even.
    solver.SetProgress(0.125);
    // 0.125 and 0.375 are exact in binary, so on the bar's 0 to 100 they are true ties: 12.5 goes
    // down to 12, 37.5 up to 38.
    solver.SetProgress(0.375);
    solver.SetProgress(1);
    solver.SetEta("tomorrow");
    solver.SetEta("");
  };
  solver.Start();
  solver.WaitFor();
  ASSERT_EQ(Displays.Log.Lines.size(), 4u);
  EXPECT_EQ(Displays.Log.Lines[0], "first");
  EXPECT_EQ(Displays.Log.Lines[1], "replaced");
  EXPECT_EQ(Displays.Log.Lines[2], std::string(54, '-'));
  EXPECT_TRUE(EndsWith(Displays.Log.Lines[3], ": SEARCH TERMINATED"));
  EXPECT_EQ(Displays.Progress.Positions, (std::vector<int32_t>{12, 38, 100}));
  EXPECT_EQ(Displays.Eta.Texts, (std::vector<std::string>{"tomorrow", ""}));
  EXPECT_EQ(Displays.MainWindow.Count, 1);
  EXPECT_FALSE(solver.FatalException());
  EXPECT_EQ(solver.SearchError(), "");

  // With neither displays nor a main window, both the reports and the closing step must skip the
  // null links, or the thread would end with a fatal exception.
  TProbeSolver unbound(kTwoParameters, Sphere, ResultFile, "1", nullptr);
  unbound.Body = [&] {
    unbound.Log("nowhere", true);
    unbound.SetProgress(0.5);
  };
  unbound.Start();
  unbound.WaitFor();
  EXPECT_FALSE(unbound.FatalException());
}

TEST_F(SolverTest, PositionLineFormsTheCoordinatesAndCost) {
  TProbeSolver solver(kTwoParameters, Sphere, ResultFile, "1", nullptr);
  EXPECT_TRUE(EndsWith(solver.PositionLine(": POS: (", {0.25L, -3.1L}, 12),
                       ": POS: (0.25|-3.10) Val: 12.00"));
  // Without coordinates the opening bracket is the last character and becomes the closing one.
  EXPECT_TRUE(EndsWith(solver.PositionLine(": NEW POS: (", {}, 1), ": NEW POS: ) Val: 1.00"));
  TLocaleSettings comma;
  comma.DecimalSeparator = ',';
  SetCurrentLocale(comma);
  EXPECT_TRUE(EndsWith(solver.PositionLine(": POS: (", {1.5L}, -2), ": POS: (1,50) Val: -2,00"));
  // SetCurrentLocale's effect outlasts the local settings object, so the plain locale is put back
  // by hand.
  SetCurrentLocale(TLocaleSettings{});
}

TEST_F(SolverTest, DestroyingARunningSearchServesItsHandOversAndEndsIt) {
  TQueuedDispatcher dispatcher;  // this test thread is the user-interface thread
  TRecordingPaintBox chart(200, 140);
  // Declared after the dispatcher and the chart, so that the solver goes first even if the test
  // leaves early; its thread uses both until it ends.
  auto solver = std::make_unique<TNelderMeadSolver>(kTwoParameters, Sphere, ResultFile, "1",
                                                    &Displays.MainWindow);
  solver->SetDispatcher(&dispatcher);
  solver->BindDisplays(&chart, &Displays.Log, &Displays.Progress, &Displays.Eta);
  // The epoch limit lies far above the three epochs waited for, so that the search is still busy
  // when it is destroyed.
  solver->Configure(30000, true);
  solver->Start();
  // Serve (and paint, as the window would) until a few epochs are done.
  dispatcher.ServeUntil([&] {
    solver->PaintChart();
    return solver->Epoch() >= 3;
  });
  solver.reset();  // waits for the running epoch while the search keeps handing over

  ASSERT_GE(Displays.Log.Lines.size(), 2u);
  // Counted from the end, because the number of lines before the closing two depends on how far
  // the search got.
  EXPECT_EQ(Displays.Log.Lines[Displays.Log.Lines.size() - 2], std::string(54, '-'));
  EXPECT_TRUE(EndsWith(Displays.Log.Lines.back(), ": SEARCH TERMINATED"));
  EXPECT_EQ(Displays.MainWindow.Count, 1);
  EXPECT_FALSE(DataLines(ResultFile).empty());
  EXPECT_FALSE(chart.Recording().Operations().empty());
}

TEST_F(SolverTest, DestroyingANeverStartedSolverRunsNoSearch) {
  int evaluations = 0;
  {
    TNelderMeadSolver solver(
        kTwoParameters,
        [&](const TDataVector& x) {
          ++evaluations;
          return Sphere(x);
        },
        ResultFile, "1", &Displays.MainWindow);
    // The log is bound so that closing lines written by the destructor would be seen.
    solver.BindDisplays(nullptr, &Displays.Log, nullptr, nullptr);
    solver.Configure(10, true);
  }
  EXPECT_EQ(evaluations, 0);
  EXPECT_TRUE(Displays.Log.Lines.empty());
  EXPECT_EQ(Displays.MainWindow.Count, 0);
}

}  // namespace
