// What the main window tells while and after a search: the log painted as lines come, the
// configuration that is open, why a start failed, how to end a hung kernel, and the progress,
// time of arrival and chart after the end.

#include <gtest/gtest.h>

#include <fstream>

#include <QAction>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>

#include "AppController.h"
#include "MainWindow.h"
#include "MainWindowTestSupport.h"
#include "QtDisplays.h"
#include "solver/SearchSession.h"

using namespace main_window_test;

namespace {

// Pixels darker than mid-grey in a rectangle of the image: text, where the log shows lines.
int DarkPixels(const QImage& image, const QRect& rect) {
  int count = 0;
  for (int y = rect.top(); y <= rect.bottom() && y < image.height(); ++y) {
    for (int x = rect.left(); x <= rect.right() && x < image.width(); ++x) {
      if (qGray(image.pixel(x, y)) < 128) ++count;
    }
  }
  return count;
}

class MainWindowFeedbackTest : public TMainWindowTest {};

// The lines are in the list while the search runs; they must also be on the screen, which is
// what the window's backing store holds.
TEST_F(MainWindowFeedbackTest, TheLogIsPaintedWhileTheSearchRuns) {
  TProgram program;
  TMainWindow& window = program.MainWindow;
  UseLibraryKernel(program.Settings, 2000, "slow-sphere.so");
  program.Controller.DoStartSearch->trigger();
  ASSERT_TRUE(ServeUntil([&] { return window.LogBox->count() >= 12; }));
  ASSERT_TRUE(program.Searching());
  ServeUntil([] { return false; }, 300);  // a few frames
  const QImage shot = window.screen()->grabWindow(window.winId()).toImage();
  QWidget* viewport = window.LogBox->viewport();
  const QRect logArea(viewport->mapTo(&window, QPoint(0, 0)), viewport->size());
  EXPECT_GT(DarkPixels(shot, logArea), 200) << "the log's lines are not on the screen";
  program.Controller.DoCancelSearch->trigger();
  EXPECT_TRUE(program.WaitForSearchEnd());
}

// Chart and log share the height in a splitter the user can drag; the log keeps its height when
// the window changes size, and the window remembers it.
TEST_F(MainWindowFeedbackTest, TheLogCanBeMadeTallerAndKeepsItsHeight) {
  ui_test::TSettingsFolder memory;
  {
    TProgram first(true);
    TMainWindow& window = first.MainWindow;
    window.resize(700, 600);
    ServeUntil([&] { return window.height() == 600; });
    EXPECT_EQ(window.LogBox->height(), 97);
    ASSERT_EQ(window.LogBox->parentWidget(), window.ChartLogSplitter);
    const int total = window.ChartLogSplitter->sizes()[0] + window.ChartLogSplitter->sizes()[1];
    window.ChartLogSplitter->setSizes({total - 250, 250});
    EXPECT_EQ(window.LogBox->height(), 250);
    window.resize(700, 700);
    ServeUntil([&] { return window.height() == 700; });
    EXPECT_EQ(window.LogBox->height(), 250);
    window.close();
  }
  TProgram second(true);
  ServeUntil([&] { return second.MainWindow.isVisible(); });
  EXPECT_EQ(second.MainWindow.LogBox->height(), 250);
}

// The title names the open configuration and marks unsaved changes; the status line says what
// was loaded; the program opens a configuration named on its command line.
TEST_F(MainWindowFeedbackTest, TheTitleAndStatusLineSayWhatIsOpen) {
  TProgram program;
  TMainWindow& window = program.MainWindow;
  EXPECT_FALSE(window.windowTitle().contains(".ini"));
  const std::string config = Configuration("calibration.ini", 30);
  program.FileAnswers = {config};
  program.Controller.DoOpenConfig->trigger();
  ASSERT_TRUE(program.Errors.empty()) << program.Errors[0];
  EXPECT_TRUE(window.windowTitle().startsWith("calibration.ini"))
      << window.windowTitle().toStdString();
  EXPECT_FALSE(window.isWindowModified());
  EXPECT_TRUE(window.StatusBar->currentMessage().contains("calibration.ini"));
  EXPECT_TRUE(Contains(program.Log().back(), config)) << program.Log().back();

  // A change in Setup is a change to save; saving takes the mark away.
  program.OnSetup = [&] { program.Settings.SetMaxEpochs(40); };
  program.Controller.DoShowSetupDlg->trigger();
  EXPECT_TRUE(window.isWindowModified());
  program.Controller.DoSaveConfiguration->trigger();
  EXPECT_FALSE(window.isWindowModified());

  const std::string other = Configuration("other.ini", 20);
  EXPECT_TRUE(program.Controller.OpenCommandLine({"kalibrix", QString::fromStdString(other)}));
  EXPECT_EQ(program.Settings.Settings().MaxEpochs, 20);
  EXPECT_TRUE(window.windowTitle().startsWith("other.ini"));
  EXPECT_FALSE(program.Controller.OpenCommandLine({"kalibrix", "a.ini", "b.ini"}));
  ASSERT_EQ(program.Errors.size(), 1u);
  EXPECT_TRUE(Contains(program.Errors[0], "kalibrix [CONFIGURATION.ini]")) << program.Errors[0];
}

// A start that fails leaves a line in the log saying what to fix; a results folder that does not
// exist is not made.
TEST_F(MainWindowFeedbackTest, AFailedStartLeavesALineInTheLog) {
  TProgram program;
  UseLibraryKernel(program.Settings, 10, "slow-sphere.so");
  program.Settings.SetResultFile(Folder.Path("mistyped/result.txt"));
  program.Controller.DoStartSearch->trigger();
  ASSERT_EQ(program.Errors.size(), 1u);
  ASSERT_FALSE(program.Log().empty());
  EXPECT_TRUE(Contains(program.Log().back(), "ERROR")) << program.Log().back();
  EXPECT_TRUE(Contains(program.Log().back(), "mistyped' of the result file does not exist"))
      << program.Log().back();
  EXPECT_FALSE(std::filesystem::exists(Folder.Path("mistyped")));
  EXPECT_EQ(program.MainWindow.StateText(), "ready.");
}

// A kernel that hangs in its calc: the first Esc says that a second one ends the kernel, the
// second ends it, and the cancel the user asked for is no error box.
TEST_F(MainWindowFeedbackTest, AHungKernelIsEndedBySecondEscWithoutAnErrorBox) {
  TProgram program;
  TMainWindow& window = program.MainWindow;
  program.Settings.SetFileName(ExampleKernel("pipe-kernel"));
  program.Settings.SetInterface(ikNamedPipe);
  program.Settings.SetStaticArguments("%pn% --delay 600000");
  program.Settings.SetParamDefinitionFileName(Definition);
  program.Settings.SetResultFile(Result);
  program.Settings.SetMaxEpochs(10);
  program.Settings.SetSearchAlgorithm(saNelderMead);
  program.Controller.Control().SetKernelGrace(std::chrono::milliseconds(200));
  EXPECT_TRUE(window.HintPanel->text().isEmpty());
  program.Controller.DoStartSearch->trigger();
  ASSERT_TRUE(program.Searching());
  // In its first calc once the kernel's texts reach the result file (a cancel before that ends
  // the start-up at once).
  const auto started = [&] {
    std::ifstream in(Result);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines >= 5;
  };
  ServeUntil(started, 10000);
  ASSERT_TRUE(started());
  program.Controller.DoCancelSearch->trigger();
  EXPECT_EQ(window.StateText(), "terminating...");
  EXPECT_TRUE(window.HintPanel->text().contains("Esc again"))
      << window.HintPanel->text().toStdString();
  program.Controller.DoCancelSearch->trigger();
  ASSERT_TRUE(program.WaitForSearchEnd());
  ServeUntil([] { return false; }, 50);  // an error box would open from the event loop
  EXPECT_TRUE(program.Errors.empty()) << program.Errors[0];
  EXPECT_TRUE(window.HintPanel->text().isEmpty());
  const std::vector<std::string> log = program.Log();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                          [](const std::string& line) { return Contains(line, ": ERROR: "); }));
}

// After a search that ran its epochs the bar stands at 100 %; the time of arrival keeps its
// label; Cancel can only be pressed while a search runs.
TEST_F(MainWindowFeedbackTest, ProgressEtaAndCancelAfterASearch) {
  TProgram program;
  TMainWindow& window = program.MainWindow;
  EXPECT_FALSE(window.CancelButton->isEnabled());
  EXPECT_FALSE(program.Controller.DoCancelSearch->isEnabled());
  EXPECT_EQ(window.EtaPanel->text(), "ETA: ---");
  UseLibraryKernel(program.Settings, 40, "slow-sphere.so");
  bool cancelDuring = false;
  QString etaDuring;
  program.Controller.DoStartSearch->trigger();
  ServeUntil([&] {
    cancelDuring = cancelDuring || window.CancelButton->isEnabled();
    if (window.EtaPanel->text() != "ETA: ---") etaDuring = window.EtaPanel->text();
    return !program.Searching();
  });
  ASSERT_TRUE(program.WaitForSearchEnd());
  EXPECT_TRUE(cancelDuring);
  EXPECT_TRUE(etaDuring.startsWith("ETA: ")) << etaDuring.toStdString();
  EXPECT_EQ(window.ProgressBar->value(), 100);
  EXPECT_EQ(window.EtaPanel->text(), "ETA: ---");
  EXPECT_FALSE(window.CancelButton->isEnabled());
}

// "Resume search..." offers the configured result file, not whatever the shared dialog showed
// last (a configuration file).
TEST_F(MainWindowFeedbackTest, TheResumeChooserOffersTheResultFile) {
  ui_test::TSettingsFolder memory;
  TAppController controller;
  TPlainSettingsHolder settings;
  settings.SetResultFile(Folder.Write("results.txt", "# none\n"));
  TMainWindow window(controller);
  controller.Connect(
      settings, window.Displays(), "", [] {}, &window);
  controller.OpenDialog->selectFile(QString::fromStdString(Configuration("config.ini", 10)));
  controller.PrepareOpenDialog(TFileChooser::Resume);
  ASSERT_FALSE(controller.OpenDialog->selectedFiles().isEmpty());
  EXPECT_EQ(controller.OpenDialog->selectedFiles().first().toStdString(),
            Folder.Path("results.txt"));
}

}  // namespace
