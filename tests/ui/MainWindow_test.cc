#include "MainWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <signal.h>

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTimer>

#include "AppController.h"
#include "HelpViewer.h"
#include "MainWindowTestSupport.h"
#include "QtDisplays.h"
#include "Version.h"
#include "platform/LocalPipe.h"

using namespace main_window_test;

namespace {

const std::string kHyphens(54, '-');

int BluePixels(QWidget* widget) {
  const QImage image = widget->grab().toImage();
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) == qRgb(0, 0, 255)) ++count;
    }
  }
  return count;
}

// Calls `seen` for every event of one type that an object receives.
class TEventHook : public QObject {
 public:
  TEventHook(QObject* target, QEvent::Type type, std::function<void()> seen)
      : FType(type), FSeen(std::move(seen)) {
    target->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == FType) FSeen();
    return false;
  }

 private:
  QEvent::Type FType;
  std::function<void()> FSeen;
};

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The texts as shown: the & before a mnemonic letter is not shown.
std::string Shown(const QString& text) { return QString(text).remove('&').toStdString(); }

std::vector<std::string> ActionTexts(const QList<QAction*>& actions) {
  std::vector<std::string> texts;
  for (const QAction* action : actions) texts.push_back(Shown(action->text()));
  return texts;
}

// Calls `then` on the user-interface thread once the log shows the first position line, while
// the search thread waits for that line to be taken (so the search is certainly still running).
void OnFirstPositionLine(QListWidget* log, std::function<void()> then) {
  auto fired = std::make_shared<bool>(false);
  // The window adds the lines of a frame together: any of them may be the first position line.
  auto check = [log, fired, then](int first, int last) {
    for (int row = first; row <= last && !*fired; ++row) {
      if (!log->item(row)->text().contains(": POS: (")) continue;
      *fired = true;
      then();
    }
  };
  QObject::connect(log->model(), &QAbstractItemModel::rowsInserted, log,
                   [check](const QModelIndex&, int first, int last) { check(first, last); });
  QObject::connect(log->model(), &QAbstractItemModel::dataChanged, log,
                   [check](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                     check(topLeft.row(), bottomRight.row());
                   });
}

// The window shows a search's reports a frame after they were made, and the search does not
// wait for it: a search that must still be running when the window reacts to its first position
// line is long, and asks a kernel in another process (UseLongSearch).
constexpr int kLongSearch = 32767;

class MainWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureApplication(); }

  void SetUp() override {
    Definition = Folder.Write("rosenbrock.def", "# two parameters\r\n-2\t2\t# x\r\n-2\t2\t# y\r\n");
    Result = Folder.Path("result.txt");
  }

  // A Nelder-Mead search on the example Rosenbrock library.
  void UseLibraryKernel(int epochs) {
    TPlainSettingsHolder& settings = Program.Settings;
    settings.SetFileName(ExampleKernel("rosenbrock.so"));
    settings.SetInterface(ikLibrary);
    settings.SetParamDefinitionFileName(Definition);
    settings.SetResultFile(Result);
    settings.SetMaxEpochs(epochs);
    settings.SetSearchAlgorithm(saNelderMead);
  }

  // The same search as long as a search gets, over the example pipe kernel: a few seconds.
  void UseLongSearch() {
    UseLibraryKernel(kLongSearch);
    Program.Settings.SetFileName(ExampleKernel("pipe-kernel"));
    Program.Settings.SetInterface(ikNamedPipe);
    Program.Settings.SetStaticArguments("%pn% rosenbrock");
  }

  void ExpectUnlocked() {
    TAppController& module = Program.Controller;
    for (QAction* action : {module.DoOpenConfig, module.DoSaveConfigurationAs,
                            module.DoShowSetupDlg, module.DoStartSearch, module.DoResumeSearch}) {
      EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
    }
    // Nothing runs, so there is nothing to cancel.
    EXPECT_FALSE(module.DoCancelSearch->isEnabled());
    EXPECT_TRUE(Program.MainWindow.StartButton->isEnabled());
    EXPECT_TRUE(Program.MainWindow.ResumeButton->isEnabled());
    EXPECT_EQ(Program.MainWindow.StateText(), "ready.");
  }

  // The closing lines of every search, whatever ended it, and the summary below them.
  void ExpectClosingLines() {
    const std::vector<std::string> log = Program.Log();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log[log.size() - 5], kHyphens);
    EXPECT_TRUE(EndsWith(log[log.size() - 4], ": SEARCH TERMINATED")) << log[log.size() - 4];
    EXPECT_EQ(log[log.size() - 3].rfind("outcome: ", 0), 0u) << log[log.size() - 3];
    EXPECT_EQ(log[log.size() - 2].rfind("evaluations: ", 0), 0u) << log[log.size() - 2];
    EXPECT_EQ(log.back().rfind("best: ", 0), 0u) << log.back();
  }

  TTestFolder Folder;
  std::string Definition;
  std::string Result;
  TProgram Program;
};

TEST_F(MainWindowTest, StartsReadyWithItsCommandsMenusAndABlankChart) {
  TMainWindow& window = Program.MainWindow;
  TAppController& module = Program.Controller;

  EXPECT_EQ(window.windowTitle().toStdString(), std::string("Kalibrix - v") + ::ProgramVersion);
  EXPECT_EQ(window.StateText(), "ready.");
  EXPECT_EQ(window.EtaPanel->text(), "ETA: ---");
  EXPECT_EQ(window.ProgressBar->parentWidget()->parentWidget(), window.StatusBar);
  EXPECT_EQ(window.ProgressBar->value(), 0);
  EXPECT_EQ(window.LogBox->count(), 0);
  EXPECT_EQ(window.CurrentSession(), nullptr);
  EXPECT_TRUE(window.ConfigFileName().isEmpty());

  const std::vector<std::pair<QAction*, std::string>> captions = {
      {module.DoOpenConfig, "Open configuration..."},
      {module.DoSaveConfigurationAs, "Save configuration as..."},
      {module.DoSaveConfiguration, "Save configuration"},
      {module.DoShowSetupDlg, "Setup..."},
      {module.DoStartSearch, "Start search"},
      {module.DoResumeSearch, "Resume search..."},
      {module.DoCancelSearch, "Cancel search"},
      {module.DoLockForm, "Lock form"},
      {module.DoUnlockForm, "Unlock form"}};
  for (const auto& [action, caption] : captions) {
    EXPECT_EQ(Shown(action->text()), caption);
    EXPECT_EQ(action->isEnabled(),
              action != module.DoSaveConfiguration && action != module.DoCancelSearch)
        << caption;
  }

  EXPECT_EQ(Shown(window.ResumeButton->text()), "Resume...");
  EXPECT_EQ(Shown(window.StartButton->text()), "Start");
  EXPECT_EQ(Shown(window.CancelButton->text()), "Cancel");
  // The designed menus, with a View menu for the chart and File → Exit after the designed
  // separator (the recent configurations come between them).
  EXPECT_EQ(ActionTexts(window.menuBar()->actions()),
            (std::vector<std::string>{"File", "Calculation", "View", "Help"}));
  EXPECT_EQ(ActionTexts(window.FileMenu->actions()),
            (std::vector<std::string>{"Open configuration...", "Save configuration",
                                      "Save configuration as...", "", "Exit"}));
  EXPECT_FALSE(window.LogarithmicCostItem->isChecked());
  EXPECT_FALSE(window.AxisTitlesItem->isChecked());
  EXPECT_EQ(ActionTexts(window.CalculationMenu->actions()),
            (std::vector<std::string>{"Setup...", "", "Start search", "Resume search...",
                                      "Continue search", "Cancel search"}));
  EXPECT_EQ(window.HelpItem->menu(), nullptr);

  EXPECT_EQ(BluePixels(window.ChartArea), 0);

  // Cancel without a search does nothing; Setup runs the setup dialog's round.
  module.DoCancelSearch->trigger();
  EXPECT_EQ(window.StateText(), "ready.");
  module.DoShowSetupDlg->trigger();
  EXPECT_EQ(Program.SetupShown, 1);
}

TEST_F(MainWindowTest, KeepsTheDesignedLayoutWhenResized) {
  TMainWindow& window = Program.MainWindow;
  ServeUntil([&] { return window.isVisible(); });
  const int client = window.centralWidget()->height() + window.StatusBar->height();
  EXPECT_EQ(client, 423);
  EXPECT_EQ(window.width(), 486);
  EXPECT_EQ(window.LogBox->height(), 97);
  EXPECT_EQ(window.ButtonPanel->height(), 41);
  EXPECT_EQ(window.StatusBar->height(), 19);
  EXPECT_EQ(window.CancelButton->geometry(), QRect(238, 8, 75, 25));
  EXPECT_EQ(window.ResumeButton->geometry(), QRect(319, 8, 75, 25));
  EXPECT_EQ(window.StartButton->geometry(), QRect(400, 8, 75, 25));

  window.resize(700, 600);
  ServeUntil([&] { return window.ButtonPanel->width() == 700; });
  EXPECT_EQ(window.LogBox->height(), 97);
  EXPECT_EQ(window.StartButton->geometry().right() + 1, 700 - 11);
  EXPECT_GT(window.ChartArea->height(), 400 - 97 - 41 - 19);

  window.resize(486, 10);
  QCoreApplication::processEvents();
  EXPECT_GE(window.ChartArea->height(), 100);
  EXPECT_EQ(window.LogBox->height(), 97);
}

TEST_F(MainWindowTest, AWholeSearchLogsDrawsAndReturnsToReady) {
  UseLibraryKernel(30);
  Folder.Write("result.txt", "left from an earlier search\r\n");

  Program.Controller.DoStartSearch->trigger();
  EXPECT_EQ(Program.Questions,
            std::vector<std::string>{"This will overwrite file '" + Result + "'"});
  ASSERT_TRUE(Program.WaitForSearchEnd());
  EXPECT_TRUE(Program.Errors.empty());

  const std::vector<std::string> log = Program.Log();
  ASSERT_GE(log.size(), 9u);
  EXPECT_EQ(log[0], "Nelder-Mead solver selected");
  EXPECT_EQ(log[1], "kernel: library <" + ExampleKernel("rosenbrock.so") + ">");
  EXPECT_EQ(log[2], "parameter definition file: " + Definition);
  EXPECT_EQ(log[3], "resulting parameter file: " + Result);
  EXPECT_TRUE(EndsWith(log[4], ": STARTING SEARCH")) << log[4];
  EXPECT_EQ(log[5], kHyphens);
  int positions = 0;
  for (const std::string& line : log) positions += Contains(line, ": POS: (") ? 1 : 0;
  EXPECT_GT(positions, 0);
  ExpectClosingLines();

  ExpectUnlocked();
  // No configuration file was opened or saved: it stays disabled after the search.
  EXPECT_FALSE(Program.Controller.DoSaveConfiguration->isEnabled());
  EXPECT_EQ(Program.MainWindow.ProgressBar->value(), 100);  // it ran to its end
  EXPECT_EQ(DataLineCount(Result), 30);

  // The chart stays painted from the finished search.
  ASSERT_NE(Program.MainWindow.CurrentSession(), nullptr);
  EXPECT_GT(BluePixels(Program.MainWindow.ChartArea), 20);

  // For people to look at.
  const QString picture = QString(KALIBRIX_BINARY_DIR) + "/tests/ui/main-window-after-search.png";
  EXPECT_TRUE(Program.MainWindow.grab().save(picture));
}

// A fast search hands over thousands of reports a second; the window repaints at a frame rate
// meanwhile, and at once when the search ends: the chart of the whole search is painted and the
// log ends with the search's last line in view.
TEST_F(MainWindowTest, AFastSearchRepaintsAtAFrameRateAndCompletelyAtItsEnd) {
  UseLibraryKernel(2000);
  TMainWindow& window = Program.MainWindow;
  int chartPaints = 0;
  bool lastPaintAfterTheEnd = false;
  TEventHook paints(window.ChartArea, QEvent::Paint, [&] {
    ++chartPaints;
    lastPaintAfterTheEnd = window.StateText() == "ready.";
  });

  Program.Controller.DoStartSearch->trigger();
  ASSERT_TRUE(Program.WaitForSearchEnd());
  QCoreApplication::processEvents();

  EXPECT_TRUE(lastPaintAfterTheEnd);
  EXPECT_LT(chartPaints, 500) << "a repaint for every epoch";
  EXPECT_EQ(DataLineCount(Result), 2000);
  QScrollBar* bar = window.LogBox->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  ExpectClosingLines();
  EXPECT_GT(BluePixels(window.ChartArea), 20);
}

TEST_F(MainWindowTest, AStartAnsweredNoLeavesNoSolverAndABlankChart) {
  UseLibraryKernel(10);
  Program.Controller.DoStartSearch->trigger();
  ASSERT_TRUE(Program.WaitForSearchEnd());
  const std::string earlier = ReadBytes(Result);
  ASSERT_GT(BluePixels(Program.MainWindow.ChartArea), 0);

  Program.AnswerYes = false;
  Program.Controller.DoStartSearch->trigger();
  EXPECT_EQ(Program.Questions.size(), 1u);
  EXPECT_EQ(Program.MainWindow.CurrentSession(), nullptr);
  EXPECT_EQ(Program.MainWindow.LogBox->count(), 0);
  ExpectUnlocked();
  EXPECT_EQ(BluePixels(Program.MainWindow.ChartArea), 0);
  EXPECT_EQ(ReadBytes(Result), earlier);
}

TEST_F(MainWindowTest, ResumeAsksForAFileAndLogsTheResumption) {
  UseLibraryKernel(10);
  const std::string resume = Folder.Write("resume.txt", "# earlier\r\n0.5\t0.5\t6.5\r\n");

  // A cancelled file choice starts nothing.
  Program.Controller.DoResumeSearch->trigger();
  EXPECT_EQ(Program.MainWindow.CurrentSession(), nullptr);
  EXPECT_EQ(Program.MainWindow.LogBox->count(), 0);

  Program.FileAnswers = {resume};
  Program.Controller.DoResumeSearch->trigger();
  ASSERT_TRUE(Program.WaitForSearchEnd());
  const std::vector<std::string> log = Program.Log();
  ASSERT_GE(log.size(), 6u);
  EXPECT_EQ(log[3], "resume parameter file: " + resume);
  EXPECT_TRUE(EndsWith(log[5], ": RESUMING SEARCH")) << log[5];
  ExpectClosingLines();
  ExpectUnlocked();
}

TEST_F(MainWindowTest, AStartThatFailsShowsTheErrorAndUnlocks) {
  UseLibraryKernel(10);
  Program.Settings.SetFileName(Folder.Path("missing.so"));
  Program.Controller.DoStartSearch->trigger();
  // The library is loaded on the search thread; the window stays responsive meanwhile.
  ASSERT_TRUE(Program.WaitForSearchEnd());
  ASSERT_EQ(Program.Errors.size(), 1u);
  EXPECT_TRUE(Contains(Program.Errors[0], "missing.so")) << Program.Errors[0];
  EXPECT_EQ(Program.MainWindow.CurrentSession()->Outcome().Kind, TOutcomeKind::BadSetup);
  // The header lines stay, and the error follows them.
  ASSERT_GE(Program.Log().size(), 2u);
  EXPECT_EQ(Program.Log()[Program.Log().size() - 2], kHyphens);
  EXPECT_TRUE(Contains(Program.Log().back(), ": ERROR: ")) << Program.Log().back();
  ExpectUnlocked();
}

TEST_F(MainWindowTest, CancelEndsTheSearchAfterItsEpoch) {
  UseLongSearch();
  std::string stateAfterCancel;
  bool lockedDuringSearch = false;
  int32_t epochAtCancel = -1;
  OnFirstPositionLine(Program.MainWindow.LogBox, [&] {
    lockedDuringSearch = !Program.Controller.DoStartSearch->isEnabled() &&
                         !Program.MainWindow.StartButton->isEnabled() &&
                         Program.MainWindow.CancelButton->isEnabled();
    Program.MainWindow.CancelButton->click();
    // Read after the click: the search does not wait for the window, so an epoch may end
    // between a read before it and the click, and no epoch starts after the cancel.
    epochAtCancel = Program.MainWindow.CurrentSession()->Epoch();
    stateAfterCancel = Program.MainWindow.StateText().toStdString();
  });

  Program.Controller.DoStartSearch->trigger();
  ASSERT_TRUE(Program.WaitForSearchEnd());
  EXPECT_TRUE(lockedDuringSearch);
  EXPECT_EQ(stateAfterCancel, "terminating...");
  ExpectClosingLines();
  ExpectUnlocked();
  // The epoch under way when the cancel came is the last: its line and the simplex's last line
  // follow the lines of the epochs done by then.
  const int lines = DataLineCount(Result);
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, epochAtCancel + 3);
}

TEST_F(MainWindowTest, ACancelRightAfterTheStartStillEndsTheSearch) {
  UseLibraryKernel(10000);
  Program.Controller.DoStartSearch->trigger();
  Program.Controller.DoCancelSearch->trigger();
  ASSERT_TRUE(Program.WaitForSearchEnd());
  ExpectClosingLines();
  ExpectUnlocked();
}

TEST_F(MainWindowTest, AKernelErrorMidSearchIsLoggedAndUnlocks) {
  // The example pipe kernel dies in the middle of the search, its pipe gone with it.
  UseLongSearch();
  bool killed = false;
  OnFirstPositionLine(Program.MainWindow.LogBox, [&] {
    for (const pid_t kernel : ChildProcesses("pipe-kernel")) killed |= kill(kernel, SIGKILL) == 0;
    // Its socket (named "Kalibrix-PID-N", the search kernel's own) goes too.
    for (const auto& entry : std::filesystem::directory_iterator(PipeDirectoryPath())) {
      if (entry.path().filename().string().rfind("Kalibrix-", 0) == 0) {
        std::filesystem::remove(entry.path());
      }
    }
  });

  Program.Controller.DoStartSearch->trigger();
  ASSERT_TRUE(Program.Errors.empty()) << Program.Errors[0];
  ASSERT_TRUE(Program.WaitForSearchEnd());
  EXPECT_TRUE(killed);

  const std::vector<std::string> log = Program.Log();
  ExpectClosingLines();
  ASSERT_GE(log.size(), 6u);
  // The search does not wait for the window: the kernel died between two exchanges or during
  // one; the line below the error says how it ended.
  const auto error = std::find_if(log.begin(), log.end(), [](const std::string& line) {
    return line.find(": ERROR: ") != std::string::npos;
  });
  ASSERT_NE(error, log.end());
  EXPECT_TRUE(EndsWith(*error, ": ERROR: PIPE does not exist.") ||
              EndsWith(*error, ": ERROR: PIPE did not respond."))
      << *error;
  ASSERT_NE(error + 1, log.end());
  EXPECT_EQ(error[1], "    the kernel program was ended by signal 9 (Killed)");
  EXPECT_TRUE(log[log.size() - 3].starts_with("outcome: kernel error (")) << log[log.size() - 3];
  ExpectUnlocked();
  // What was found before the error is in the result file.
  const int lines = DataLineCount(Result);
  EXPECT_GE(lines, 1);
  EXPECT_LT(lines, kLongSearch);
}

TEST_F(MainWindowTest, ClosingTheWindowMidSearchStopsItAndKeepsTheResults) {
  UseLongSearch();
  OnFirstPositionLine(Program.MainWindow.LogBox, [&] {
    // As a click on the close button would: from the event loop, not from within a report.
    QTimer::singleShot(0, &Program.MainWindow, &QWidget::close);
  });

  Program.Controller.DoStartSearch->trigger();
  ASSERT_TRUE(ServeUntil([&] { return !Program.MainWindow.isVisible(); }));
  EXPECT_EQ(Program.MainWindow.CurrentSession(), nullptr);
  ExpectClosingLines();
  const int lines = DataLineCount(Result);
  EXPECT_GE(lines, 1);
  EXPECT_LT(lines, kLongSearch);
}

TEST_F(MainWindowTest, ACloseWhileTheStartIsPreparedWaitsForItThenStopsTheSearch) {
  UseLongSearch();
  // Delivered while the start lets pending events through, before the solver exists.
  bool startingAtClose = false;
  QTimer::singleShot(0, &Program.MainWindow, [&] {
    startingAtClose = Program.Controller.Starting();
    Program.MainWindow.close();
  });

  Program.Controller.DoStartSearch->trigger();
  EXPECT_TRUE(startingAtClose);
  ASSERT_TRUE(ServeUntil([&] { return !Program.MainWindow.isVisible(); }));
  EXPECT_EQ(Program.MainWindow.CurrentSession(), nullptr);
  ExpectClosingLines();
  EXPECT_LT(DataLineCount(Result), kLongSearch);
}

TEST_F(MainWindowTest, SaveConfigurationIsEnabledOnceAFileWasOpenedOrSaved) {
  TAppController& module = Program.Controller;
  UseLibraryKernel(20);
  EXPECT_FALSE(module.DoSaveConfiguration->isEnabled());

  // A cancelled dialog changes nothing.
  module.DoSaveConfigurationAs->trigger();
  EXPECT_FALSE(module.DoSaveConfiguration->isEnabled());

  const std::string saved = Folder.Path("saved.ini");
  Program.FileAnswers = {saved};
  module.DoSaveConfigurationAs->trigger();
  EXPECT_TRUE(module.DoSaveConfiguration->isEnabled());
  EXPECT_EQ(Program.MainWindow.ConfigFileName().toStdString(), saved);
  EXPECT_TRUE(Contains(ReadBytes(saved), "MaxEpochs=20"));

  Program.Settings.SetMaxEpochs(40);
  module.DoSaveConfiguration->trigger();
  EXPECT_TRUE(Contains(ReadBytes(saved), "MaxEpochs=40"));
  EXPECT_TRUE(Program.Errors.empty());
}

TEST_F(MainWindowTest, OpeningAConfigurationAppliesItOrShowsItsError) {
  TAppController& module = Program.Controller;
  const std::string bad = Folder.Write("bad.ini", "[Solver]\r\nMaxEpochs=ten\r\n");
  Program.FileAnswers = {bad};
  module.DoOpenConfig->trigger();
  ASSERT_EQ(Program.Errors.size(), 1u);
  EXPECT_TRUE(Contains(Program.Errors[0], "ten")) << Program.Errors[0];
  EXPECT_FALSE(module.DoSaveConfiguration->isEnabled());
  EXPECT_TRUE(Program.MainWindow.ConfigFileName().isEmpty());

  const std::string good = Folder.Write(
      "good.ini", "[Solver]\r\nMaxEpochs=250\r\nSearchAlgorithm=SimulatedAnnealing\r\n");
  Program.FileAnswers = {good};
  module.DoOpenConfig->trigger();
  EXPECT_EQ(Program.Errors.size(), 1u);
  EXPECT_TRUE(module.DoSaveConfiguration->isEnabled());
  EXPECT_EQ(Program.Settings.Settings().MaxEpochs, 250);
  EXPECT_EQ(Program.Settings.Settings().SearchAlgorithm, saSimulatedAnnealing);
  EXPECT_EQ(Program.MainWindow.ConfigFileName().toStdString(), good);
}

TEST_F(MainWindowTest, HelpShowsTheManualBesideTheProgramOrNothing) {
  TMainWindow& window = Program.MainWindow;
  window.HelpFolder = QString::fromStdString(Folder.Path(""));
  window.HelpItem->trigger();
  EXPECT_EQ(window.HelpViewer(), nullptr);

  // The build puts the manual beside the program.
  window.HelpFolder = QString(KALIBRIX_BINARY_DIR) + "/src/ui";
  window.HelpItem->trigger();
  ASSERT_NE(window.HelpViewer(), nullptr);
  EXPECT_TRUE(window.HelpViewer()->isVisible());
  EXPECT_TRUE(window.HelpViewer()->Browser()->toPlainText().contains("Kalibrix user manual"));
}

}  // namespace
