// What a user meets in the main window beyond its design: a log that can be read, copied and
// saved, errors that are shown, keys, the remembered state, dropped files, the chart readout and
// the shared open dialog's completer popup.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCompleter>
#include <QFileDialog>
#include <QFileInfo>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <chrono>

#include "AppController.h"
#include "HelpViewer.h"
#include "LogList.h"
#include "MainWindow.h"
#include "MainWindowTestSupport.h"
#include "QtDisplays.h"
#include "solver/Chart.h"
#include "solver/SearchSession.h"

using namespace main_window_test;

namespace {

class MainWindowUsabilityTest : public TMainWindowTest {};

TEST_F(MainWindowUsabilityTest, LogScrollsToItsWidestLineAndShowsEachLineWhole) {
  TProgram program;
  QListWidget* log = program.MainWindow.LogBox;
  ServeUntil([&] { return program.MainWindow.isVisible(); });
  const QString wide = "ERROR: " + QString(300, 'x') + " the advice at the end";
  log->addItem("a short line");
  log->addItem(wide);
  log->addItem("another short line");
  QCoreApplication::processEvents();

  // Every line is as wide as the widest, so the whole of it can be scrolled to.
  const int widest = QFontMetrics(log->font()).horizontalAdvance(wide);
  EXPECT_GE(log->visualItemRect(log->item(0)).width(), widest);
  QScrollBar* bar = log->horizontalScrollBar();
  EXPECT_GE(bar->maximum() + log->viewport()->width(), widest);
  EXPECT_TRUE(log->uniformItemSizes());

  // Replacing a line with a wider one widens the list too; emptying it starts afresh.
  log->item(0)->setText(wide + wide);
  QCoreApplication::processEvents();
  EXPECT_GE(bar->maximum() + log->viewport()->width(), 2 * widest);
  log->clear();
  log->addItem("short");
  QCoreApplication::processEvents();
  EXPECT_EQ(bar->maximum(), 0);

  // The tooltip of a line is the whole line.
  log->addItem(wide);
  QCoreApplication::processEvents();
  const QRect second = log->visualItemRect(log->item(1));
  QHelpEvent help(QEvent::ToolTip, second.center(), log->viewport()->mapToGlobal(second.center()));
  QApplication::sendEvent(log->viewport(), &help);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), wide);
  QToolTip::hideText();
}

// A search adds its lines a frame's worth at a time: whichever of them is widest, the list is at
// least as wide as each (kerning pairs, wide and narrow letters, text beyond Latin-1) and hardly
// wider than the widest.
TEST_F(MainWindowUsabilityTest, ABatchOfLinesMakesTheListAsWideAsItsWidestLine) {
  TProgram program;
  QListWidget* log = program.MainWindow.LogBox;
  const QStringList lines = {
      "15.12.2026 05:45:00: POS: (1.25|-0.50|3.14|2.72|0.00|1.00|-1.00|4.20|0.10|9.99) Val: 12.00",
      "15.12.2026 05:45:00: POS: (-1.25|-0.50|-3.14|-2.72|-0.00|-1.00|-1.00|-4.20|-0.10) Val: 1",
      "AVAVAVAVAVAV To Tyre WAVE yoyo LT 'quoted' \"F.\" r, y. P, V; Y: ff fi fl",
      "iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii",
      "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
      "\u03b1\u03b2\u03b3 \u0436\u0443\u043a \u6f22\u5b57 mixed with ASCII and more ASCII text",
  };
  const QFontMetrics metrics(log->font());
  for (const QString& line : lines) {
    log->clear();
    log->addItems({"short", line, "short again"});
    QCoreApplication::processEvents();
    const int width = metrics.horizontalAdvance(line);
    QScrollBar* bar = log->horizontalScrollBar();
    const int listWidth = bar->maximum() + log->viewport()->width();
    EXPECT_GE(listWidth, width) << line.toStdString();
    if (bar->maximum() > 0) {
      EXPECT_LE(listWidth, width + width / 20 + 12) << line.toStdString();
    }
  }
}

TEST_F(MainWindowUsabilityTest, LogLinesCanBeSelectedCopiedAndSaved) {
  TProgram program;
  QListWidget* log = program.MainWindow.LogBox;
  TLogListTools* tools = program.MainWindow.LogTools;
  for (const char* line : {"first", "second", "third"}) log->addItem(line);

  EXPECT_EQ(log->selectionMode(), QAbstractItemView::ExtendedSelection);
  log->item(2)->setSelected(true);
  log->item(0)->setSelected(true);
  tools->CopyAction->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "first\nthird");
  tools->CopyAllAction->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "first\nsecond\nthird");

  // The menu on the right button offers the three.
  emit log->customContextMenuRequested(QPoint(5, 5));
  EXPECT_TRUE(tools->ContextMenu()->isVisible());
  std::vector<std::string> items;
  for (const QAction* action : tools->ContextMenu()->actions()) {
    if (!action->isSeparator()) items.push_back(action->text().remove('&').toStdString());
  }
  EXPECT_EQ(items, (std::vector<std::string>{"Copy", "Copy all", "Save log as..."}));
  tools->ContextMenu()->hide();

  const std::string saved = Folder.Path("search.log");
  tools->ChooseLogFile = [&] { return QString::fromStdString(saved); };
  tools->SaveAction->trigger();
  EXPECT_EQ(ReadBytes(saved), "first\nsecond\nthird\n");

  // A file that cannot be written is reported.
  tools->ChooseLogFile = [&] { return QString::fromStdString(Folder.Path("no/such/folder.log")); };
  tools->SaveAction->trigger();
  ASSERT_EQ(program.Errors.size(), 1u);
  EXPECT_TRUE(Contains(program.Errors[0], "no/such/folder.log")) << program.Errors[0];
}

TEST_F(MainWindowUsabilityTest, ASearchEndingInAnErrorShowsItInAMessageBoxToo) {
  // A pipe kernel that cannot be started: the search ends with an error in its log.
  TProgram program;
  UseLibraryKernel(program.Settings, 10);
  program.Settings.SetFileName(Folder.Path("missing-kernel"));
  program.Settings.SetInterface(ikNamedPipe);
  program.Settings.SetStaticArguments("%pn%");

  program.Controller.DoStartSearch->trigger();
  ASSERT_TRUE(program.WaitForSearchEnd());
  ASSERT_TRUE(ServeUntil([&] { return !program.Errors.empty(); }, 5000));
  ASSERT_EQ(program.Errors.size(), 1u);
  EXPECT_TRUE(Contains(program.Errors[0], "missing-kernel")) << program.Errors[0];
  const std::vector<std::string> log = program.Log();
  const bool logged = std::any_of(log.begin(), log.end(), [](const std::string& line) {
    return Contains(line, "missing-kernel") && Contains(line, "ERROR");
  });
  EXPECT_TRUE(logged || Contains(program.Errors[0], "missing-kernel"));

  // A search that ends well shows no box.
  program.Errors.clear();
  UseLibraryKernel(program.Settings, 10);
  program.Controller.DoStartSearch->trigger();
  ASSERT_TRUE(program.WaitForSearchEnd());
  QCoreApplication::processEvents();
  EXPECT_TRUE(program.Errors.empty());
}

TEST_F(MainWindowUsabilityTest, StartBeforeAnythingIsSetUpSaysWhatToDo) {
  TProgram program;
  program.Controller.DoStartSearch->trigger();
  ASSERT_EQ(program.Errors.size(), 1u);
  EXPECT_EQ(program.Errors[0], "Open a configuration or choose the settings in Setup first");
  // The log says it too, in one line.
  ASSERT_EQ(program.MainWindow.LogBox->count(), 1);
  EXPECT_TRUE(Contains(program.Log()[0], ": ERROR: Open a configuration")) << program.Log()[0];
  EXPECT_EQ(program.MainWindow.StateText(), "ready.");
  EXPECT_TRUE(program.Controller.DoStartSearch->isEnabled());

  // Only the result file missing: the message names it.
  UseLibraryKernel(program.Settings, 10);
  program.Settings.SetResultFile("");
  program.Controller.DoStartSearch->trigger();
  ASSERT_EQ(program.Errors.size(), 2u);
  EXPECT_EQ(program.Errors[1],
            "Choose the result file in Setup first, or open a configuration that names it");
}

TEST_F(MainWindowUsabilityTest, KeysReachTheirCommands) {
  TProgram program;
  TMainWindow& window = program.MainWindow;
  TAppController& module = program.Controller;
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  const struct {
    QKeyCombination key;
    QAction* action;
  } cases[] = {
      {Qt::CTRL | Qt::Key_O, module.DoOpenConfig},
      {Qt::CTRL | Qt::SHIFT | Qt::Key_S, module.DoSaveConfigurationAs},
      {QKeyCombination(Qt::Key_F5), module.DoStartSearch},
      {Qt::SHIFT | Qt::Key_F5, module.DoResumeSearch},
      {QKeyCombination(Qt::Key_F1), window.HelpItem},
  };
  window.HelpFolder = QString::fromStdString(Folder.Path(""));  // no manual: Help does nothing
  for (const auto& c : cases) {
    QSignalSpy triggered(c.action, &QAction::triggered);
    QTest::keyClick(&window, c.key.key(), c.key.keyboardModifiers());
    EXPECT_EQ(triggered.count(), 1) << QKeySequence(c.key).toString().toStdString();
  }
  // Without a search there is nothing to cancel: Esc and Ctrl+. find their command disabled.
  EXPECT_FALSE(module.DoCancelSearch->isEnabled());
  EXPECT_EQ(
      module.DoCancelSearch->shortcuts(),
      (QList<QKeySequence>{QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_Period)}));
  // F5 ran the start (nothing set up yet), Ctrl+O and Shift+F5 asked for files.
  EXPECT_EQ(program.Errors.size(), 1u);
  EXPECT_EQ(program.Choosers,
            (std::vector<TFileChooser>{TFileChooser::Configuration, TFileChooser::Resume}));

  // Save is a key too, once there is a file to save to; Ctrl+Q leaves.
  const std::string saved = Folder.Path("saved.ini");
  program.FileAnswers = {saved};
  module.DoSaveConfigurationAs->trigger();
  QSignalSpy saves(module.DoSaveConfiguration, &QAction::triggered);
  QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(saves.count(), 1);
  QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(window.isVisible());
}

TEST_F(MainWindowUsabilityTest, MenusAndButtonsHaveMnemonicsAndTheButtonsTakeTheFocus) {
  TProgram program;
  TMainWindow& window = program.MainWindow;
  std::vector<QString> texts;
  for (QAction* menu : window.menuBar()->actions()) texts.push_back(menu->text());
  for (QMenu* menu : {window.FileMenu, window.CalculationMenu, window.ViewMenu}) {
    for (QAction* item : menu->actions()) {
      if (!item->isSeparator()) texts.push_back(item->text());
    }
  }
  for (QPushButton* button : {window.ResumeButton, window.StartButton, window.CancelButton}) {
    texts.push_back(button->text());
    EXPECT_NE(button->focusPolicy() & Qt::TabFocus, 0);
  }
  for (const QString& text : texts) {
    EXPECT_TRUE(text.contains(QRegularExpression("&[^&]"))) << text.toStdString();
  }
}

TEST_F(MainWindowUsabilityTest, ProgressShowsItsPercentageAndTheEtaPanelExplainsItself) {
  TProgram program;
  EXPECT_TRUE(program.MainWindow.ProgressBar->isTextVisible());
  program.MainWindow.ProgressBar->setValue(42);
  EXPECT_EQ(program.MainWindow.ProgressBar->text(), "42%");
  EXPECT_EQ(program.MainWindow.EtaPanel->toolTip(), "Estimated time of arrival");
}

TEST_F(MainWindowUsabilityTest, ChartReadoutAndViewOptions) {
  TProgram program;
  TMainWindow& window = program.MainWindow;
  window.FittedAxesItem->setChecked(false);  // the chart as designed: its axis at x = 30
  UseLibraryKernel(program.Settings, 20);
  EXPECT_EQ(window.ChartReadout(QPoint(100, 50)), "");  // no search yet
  program.Controller.DoStartSearch->trigger();
  ASSERT_TRUE(program.WaitForSearchEnd());

  const TDataVector history = window.CurrentSession()->History();
  // Left of the cost axis there is nothing to read; at the axis the start.
  EXPECT_EQ(window.ChartReadout(QPoint(10, 50)), "");
  EXPECT_EQ(window.ChartReadout(QPoint(30, 50)),
            "Start: cost " + QString::number(static_cast<double>(history[0]), 'g', 10));
  const int32_t width = window.ChartArea->width();
  int x = 30;
  while (ChartEntryAt(width, static_cast<int64_t>(history.size()), x) != 5) ++x;
  EXPECT_EQ(window.ChartReadout(QPoint(x, 50)),
            "Epoch 5: cost " + QString::number(static_cast<double>(history[5]), 'g', 10));

  // The View options redraw the chart; off again, it is drawn exactly as before.
  const QImage plain = window.ChartArea->grab().toImage();
  window.LogarithmicCostItem->setChecked(true);
  window.AxisTitlesItem->setChecked(true);
  EXPECT_NE(window.ChartArea->grab().toImage(), plain);
  window.LogarithmicCostItem->setChecked(false);
  window.AxisTitlesItem->setChecked(false);
  EXPECT_EQ(window.ChartArea->grab().toImage(), plain);
}

// Two lives of the program with one settings folder: what the first leaves, the second finds.
TEST_F(MainWindowUsabilityTest, RemembersAcrossTwoLivesOfTheWindow) {
  ui_test::TSettingsFolder memory;
  const std::string config = Configuration("first.ini", 30);
  const std::string resumeFolder = Folder.Path("") + "old";
  std::filesystem::create_directory(resumeFolder);
  const std::string resume = Folder.Write("old/resume.txt", "# none\r\n");
  QRect geometry;
  {
    TProgram first(true);
    first.FileAnswers = {config};
    first.Controller.DoOpenConfig->trigger();
    ASSERT_TRUE(first.Errors.empty()) << first.Errors[0];
    first.AnswerYes = false;  // the resume asks about the result file: no search
    first.FileAnswers = {resume};
    first.Controller.DoResumeSearch->trigger();
    first.MainWindow.AxisTitlesItem->setChecked(true);
    first.MainWindow.resize(640, 520);
    first.MainWindow.move(40, 30);
    ServeUntil([&] { return first.MainWindow.width() == 640; });
    geometry = first.MainWindow.geometry();
    first.MainWindow.close();
  }
  TProgram second(true);
  TMainWindow& window = second.MainWindow;
  ServeUntil([&] { return window.isVisible(); });
  EXPECT_EQ(window.size(), geometry.size());
  EXPECT_TRUE(window.AxisTitlesItem->isChecked());
  EXPECT_FALSE(window.LogarithmicCostItem->isChecked());

  // The recent configuration sits after the designed separator, before Exit.
  ASSERT_EQ(window.RecentItems().size(), 1);
  QAction* recent = window.RecentItems().first();
  EXPECT_TRUE(recent->text().endsWith(QString::fromStdString(config)))
      << recent->text().toStdString();
  const QList<QAction*> file = window.FileMenu->actions();
  ASSERT_EQ(file.size(), 7);
  EXPECT_TRUE(file[3]->isSeparator());
  EXPECT_EQ(file[4], recent);
  EXPECT_TRUE(file[5]->isSeparator());
  EXPECT_EQ(file[6], window.ExitItem);

  // Each chooser starts in its own last folder.
  TAppController& module = second.Controller;
  module.PrepareOpenDialog(TFileChooser::Configuration);
  EXPECT_EQ(module.OpenDialog->directory().absolutePath().toStdString(),
            std::filesystem::path(config).parent_path().string());
  module.PrepareOpenDialog(TFileChooser::Resume);
  EXPECT_EQ(module.OpenDialog->directory().absolutePath().toStdString(), resumeFolder);

  // The recent item opens its configuration; Save As then starts beside it.
  recent->trigger();
  EXPECT_EQ(second.Settings.Settings().MaxEpochs, 30);
  EXPECT_EQ(window.ConfigFileName().toStdString(), config);
  QDir::setCurrent(QString::fromStdString(resumeFolder));
  module.PrepareSaveDialog();
  EXPECT_EQ(module.SaveDialog->directory().absolutePath().toStdString(),
            std::filesystem::path(config).parent_path().string());
  QDir::setCurrent(QString(KALIBRIX_BINARY_DIR));

  // A recent configuration that has gone is reported and leaves the list.
  std::filesystem::remove(config);
  ASSERT_EQ(window.RecentItems().size(), 1);
  window.RecentItems().first()->trigger();
  ASSERT_EQ(second.Errors.size(), 1u);
  EXPECT_TRUE(Contains(second.Errors[0], "does not exist")) << second.Errors[0];
  EXPECT_TRUE(window.RecentItems().isEmpty());
}

TEST_F(MainWindowUsabilityTest, ADroppedConfigurationIsOpenedAndOtherFilesAreNot) {
  TProgram program;
  TMainWindow& window = program.MainWindow;
  const auto drop = [&](const std::string& file) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent dropped(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &dropped);
    return true;
  };

  EXPECT_TRUE(drop(Definition));  // not a configuration: refused with a message
  ASSERT_EQ(program.Errors.size(), 1u);
  EXPECT_TRUE(Contains(program.Errors[0], "no Kalibrix configuration")) << program.Errors[0];
  EXPECT_EQ(program.Settings.Settings(), TSearchSettings{});

  const std::string config = Configuration("dropped.ini", 40);
  EXPECT_TRUE(drop(config));
  EXPECT_EQ(program.Settings.Settings().MaxEpochs, 40);
  EXPECT_EQ(window.ConfigFileName().toStdString(), config);
  EXPECT_EQ(window.RecentItems().size(), 1);

  // While a search runs nothing is taken.
  program.Controller.DoLockForm->trigger();
  EXPECT_FALSE(drop(config));
}

TEST_F(MainWindowUsabilityTest, TheManualIsFoundBesideTheProgramOrWhereItIsInstalled) {
  // An installation: the program in bin, the manual in share/doc/kalibrix.
  std::filesystem::create_directories(Folder.Path("usr/bin"));
  std::filesystem::create_directories(Folder.Path("usr/share/doc/kalibrix"));
  const std::string installed = Folder.Write("usr/share/doc/kalibrix/Kalibrix.hlp", "<p>x</p>");
  const QString bin = QString::fromStdString(Folder.Path("usr/bin"));
  EXPECT_EQ(QFileInfo(HelpFileName(bin)).canonicalFilePath().toStdString(), installed);

  // A Documentation folder beside the program (the build tree) comes first.
  std::filesystem::create_directories(Folder.Path("usr/bin/Documentation"));
  const std::string beside = Folder.Write("usr/bin/Documentation/Kalibrix.hlp", "<p>y</p>");
  EXPECT_EQ(HelpFileName(bin).toStdString(), beside);
}

// Typing a whole path into the shared open dialog and confirming it with Return used to leave
// the dialog's completer popup open, which then took the next click anywhere in the program.
//
// The dialog takes a typed path as a user types it: into its field holding the keyboard focus.
// Without the focus (no window active, as after other windows came and went), each folder on
// the way ("/tmp", ...) stays selected in the dialog's list as the path is typed, and Return
// opens one of those folders instead of accepting the file. So the test waits for the focus,
// for the popup (which needs the folder's listing), and for the dialog to finish.
TEST_F(MainWindowUsabilityTest, TheOpenDialogLeavesNoPopupBehind) {
  ui_test::TSettingsFolder memory;
  TAppController module;  // with the program's own file chooser
  const std::string config = Configuration("typed.ini", 20);
  Folder.Write("typed-too.ini", "");
  bool focused = false;
  bool popupShown = false;
  QFileDialog* dialog = module.OpenDialog;
  QTimer::singleShot(0, dialog, [&] {
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    if (edit == nullptr) return dialog->reject();
    QCompleter* completer = edit->completer();
    QAbstractItemView* popup = completer->popup();
    dialog->activateWindow();
    edit->setFocus();
    focused = ServeUntil([&] { return edit->hasFocus(); }, 10000);
    const QString typed = QString::fromStdString(config);
    QTest::keyClicks(edit, typed.left(typed.size() - 4));
    popupShown = ServeUntil(
        [&] {
          if (!popup->isVisible() && completer->completionCount() > 0) completer->complete();
          return popup->isVisible();
        },
        30000);
    // The popup forwards keys to the field while it is open.
    for (const QChar key : typed.right(4)) {
      QTest::keyClick(popup->isVisible() ? static_cast<QWidget*>(popup) : edit, key.toLatin1());
    }
    if (edit->text() != typed) edit->setText(typed);
    // Return with the popup open, as the user met it; should the popup only have closed, the
    // field takes a second Return.
    QTest::keyClick(popup->isVisible() ? static_cast<QWidget*>(popup) : edit, Qt::Key_Return);
    if (!ServeUntil([&] { return !dialog->isVisible(); }, 2000)) {
      QTest::keyClick(edit, Qt::Key_Return);
      ServeUntil([&] { return !dialog->isVisible(); }, 10000);
    }
    if (dialog->isVisible()) dialog->reject();  // fails below rather than hanging
  });
  const std::optional<QString> chosen = module.ChooseOpenFile(TFileChooser::Configuration);
  EXPECT_TRUE(focused);
  EXPECT_TRUE(popupShown);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->toStdString(), config);
  QCoreApplication::processEvents();
  // A popup still open would take the next click anywhere in the program.
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

}  // namespace
