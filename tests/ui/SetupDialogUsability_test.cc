// What a user meets in the setup dialog beyond its design: texts that fit at any font size, a
// check list that does not speak of another kernel, explained state marks, the Help button, and
// a configuration that fails to open leaving the current one whole.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTreeWidget>

#include "AppController.h"
#include "HelpViewer.h"
#include "InterfaceCheckRunner.h"
#include "MainWindow.h"
#include "MainWindowTestSupport.h"
#include "SetupTestSupport.h"

namespace {

using setup_test::TDialogUnderTest;
using setup_test::TTestFolder;

// Compared with the whole line of the check list, so the 24 leading blanks count as well.
const QString CheckHint = QString(24, ' ') + "right-click here to test interface";

// Texts that do not fit their control, as "what: text" lines.
std::vector<std::string> ClippedTexts(QWidget* top) {
  // Stays empty when everything fits. The tests compare it with an empty vector, so a failure
  // prints each text that is cut off.
  std::vector<std::string> clipped;
  const auto report = [&clipped](const QWidget* widget, const QString& text) {
    clipped.push_back(widget->objectName().toStdString() + " " + widget->metaObject()->className() +
                      ": " + text.toStdString());
  };
  for (const QLabel* label : top->findChildren<QLabel*>()) {
    // Visibility is judged as if top were shown. Pages hidden in the stack are skipped, which is
    // why the font test has to bring each page to the front.
    if (!label->isVisibleTo(top) || label->text().isEmpty()) continue;
    if (label->width() < label->sizeHint().width() || label->height() < label->sizeHint().height())
      report(label, label->text());
  }
  for (const QPushButton* button : top->findChildren<QPushButton*>()) {
    if (!button->isVisibleTo(top)) continue;
    // The ampersand marks the shortcut key and is not drawn, so it must not count: "&Help" is
    // measured as "Help".
    const QString text = QString(button->text()).remove('&');
    const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
    // The margin is needed on both sides: a text 40 pixels wide with a margin of 6 needs a button
    // of at least 52.
    if (button->width() < button->fontMetrics().horizontalAdvance(text) + 2 * margin ||
        button->height() < button->fontMetrics().height())
      report(button, text);
  }
  for (const QComboBox* list : top->findChildren<QComboBox*>()) {
    if (!list->isVisibleTo(top)) continue;
    // The size hint is for the list as a whole, so the last entry reported need not be the one
    // that is too long.
    if (list->width() < list->sizeHint().width()) report(list, list->itemText(list->count() - 1));
  }
  for (const QTableWidget* grid : top->findChildren<QTableWidget*>()) {
    for (int column = 0; column < grid->columnCount(); ++column) {
      // Only the headers are measured. Long cell contents do not count as cut off.
      if (grid->columnWidth(column) < grid->horizontalHeader()->sectionSizeHint(column)) {
        report(grid, grid->horizontalHeaderItem(column)->text());
      }
    }
  }
  for (const QTreeWidget* tree : top->findChildren<QTreeWidget*>()) {
    for (int node = 0; node < tree->topLevelItemCount(); ++node) {
      const QModelIndex index = tree->model()->index(node, 0);
      if (tree->viewport()->width() < tree->sizeHintForIndex(index).width()) {
        report(tree, tree->topLevelItem(node)->text(0));
      }
    }
  }
  return clipped;
}

// Holds no dialog, because the font test must set the font before a dialog is built and other
// tests need one that belongs to a whole program.
class SetupDialogUsabilityTest : public ::testing::Test {
 protected:
  std::string Library(const std::string& name) { return setup_test::ExampleKernel(name); }

  TTestFolder Temp;
};

// The fixed pixel sizes were made for another font: at every font size each text must fit.
TEST_F(SetupDialogUsabilityTest, NoTextIsCutOffAtAnyFontSize) {
  setup_test::EnsureApplication();
  // The application font is shared by every test in the process, so it is kept here and put back
  // at the end.
  const QFont original = QApplication::font();
  for (const int points : {8, 11, 16}) {
    // Starts from the original each time, so that only the size differs between the rounds.
    QFont font = original;
    font.setPointSize(points);
    QApplication::setFont(font);
    {
      // Built after the font is set and destroyed at the end of the block, so no dialog lives
      // through a font change.
      TDialogUnderTest dialog;
      TSetupDialog& form = dialog.Form;
      form.ParameterTable->show();
      form.show();
      for (int page = 0; page < 3; ++page) {
        form.PageStack->setCurrentIndex(page);
        QApplication::processEvents();
        EXPECT_EQ(ClippedTexts(form.PageStack->currentWidget()), std::vector<std::string>{})
            << points << " points, page " << page;
      }
      // Once more for the whole form, to include what lies outside the stack, such as the tree and
      // the buttons.
      EXPECT_EQ(ClippedTexts(&form), std::vector<std::string>{}) << points << " points";
      EXPECT_GE(form.height(), 373);
      EXPECT_GE(form.width(), 576);
      form.hide();
    }
    {
      main_window_test::TProgram program;
      TMainWindow& window = program.MainWindow;
      QApplication::processEvents();
      EXPECT_EQ(ClippedTexts(&window), std::vector<std::string>{}) << points << " points";
      const QFontMetrics metrics(window.StatusBar->font());
      // ClippedTexts sees only what is shown now. Long texts that appear during a run are measured
      // by hand.
      EXPECT_GE(window.StatePanel->width(), metrics.horizontalAdvance("terminating..."));
      EXPECT_GE(window.StatusBar->height(), metrics.height());
      EXPECT_GE(window.ProgressBar->width(), metrics.horizontalAdvance("100%"));
    }
  }
  // The checks above use EXPECT, which does not leave the test, so a failed one still gets here.
  QApplication::setFont(original);
}

TEST_F(SetupDialogUsabilityTest, CheckListIsClearedWhenTheKernelOrInterfaceChanges) {
  TDialogUnderTest dialog;
  TSetupDialog& form = dialog.Form;
  form.SetFileName(Library("rosenbrock.so"));
  form.SetInterface(ikLibrary);
  form.CheckInterfaceItem->trigger();
  TInterfaceCheckRunner::WaitForCheck(&form, std::chrono::seconds(60));
  // More than one line proves that the check wrote something. With the hint alone, the comparisons
  // below would show nothing.
  ASSERT_GT(form.CheckList->count(), 1);

  // The same settings again (a configuration naming the same kernel): the lines stay.
  form.SetFileName(Library("rosenbrock.so"));
  form.SetInterface(ikLibrary);
  EXPECT_GT(form.CheckList->count(), 1);

  // The changes build on each other: the second check runs on sphere.so, the third on the same
  // file as a named pipe. Whether those checks pass does not matter, only that their lines go.
  const struct {
    const char* what;
    std::function<void()> change;
  } changes[] = {
      {"kernel", [&] { form.SetFileName(Library("sphere.so")); }},
      {"interface", [&] { form.SetInterface(ikNamedPipe); }},
      {"arguments", [&] { form.SetStaticArguments("%pn% sphere"); }},
  };
  for (const auto& c : changes) {
    form.CheckInterfaceItem->trigger();
    TInterfaceCheckRunner::WaitForCheck(&form, std::chrono::seconds(60));
    c.change();
    EXPECT_EQ(setup_test::Lines(form.CheckList), std::vector<std::string>{CheckHint.toStdString()})
        << c.what;
    EXPECT_TRUE(form.CheckList->font().italic()) << c.what;
  }
}

TEST_F(SetupDialogUsabilityTest, StateMarksExplainTheirColourAndWhatIsWrong) {
  TDialogUnderTest dialog;
  TSetupDialog& form = dialog.Form;
  const std::string missing = Temp.Path("missing.so");
  form.SetFileName(missing);
  form.SetInterface(ikLibrary);
  // A result file without a definition file makes the parameter page partial.
  form.SetResultFile(Temp.Path("result.txt"));
  form.UpdatePageStates();

  // Reads the tool tip anew on each call, so the same lambda serves after later updates.
  const auto tip = [&](int page) { return form.PageTree->topLevelItem(page)->toolTip(0); };
  EXPECT_EQ(form.PageState(0), psFailed);
  EXPECT_TRUE(tip(0).startsWith("Red dot")) << tip(0).toStdString();
  EXPECT_TRUE(tip(0).contains(QString::fromStdString(missing))) << tip(0).toStdString();
  EXPECT_EQ(form.PageState(1), psPartial);
  EXPECT_TRUE(tip(1).startsWith("Multi-coloured dot")) << tip(1).toStdString();
  EXPECT_TRUE(tip(1).contains("No parameter definition file")) << tip(1).toStdString();
  EXPECT_EQ(form.PageState(2), psVerified);
  EXPECT_TRUE(tip(2).startsWith("Green dot")) << tip(2).toStdString();

  // With name and arguments both empty the mark goes, although the interface is still set to a
  // library.
  form.SetFileName("");
  form.SetStaticArguments("");
  form.UpdatePageStates();
  EXPECT_TRUE(tip(0).startsWith("No mark")) << tip(0).toStdString();

  // A kernel that cannot be loaded says why.
  const std::string notALibrary = Temp.Write("broken.so", "not a library");
  form.SetFileName(notALibrary);
  form.UpdatePageStates();
  // Counts from the start of the test, so it also shows that the missing file above caused no
  // message.
  EXPECT_EQ(dialog.Errors.size(), 1u);
  EXPECT_TRUE(tip(0).contains("cannot be loaded")) << tip(0).toStdString();
}

TEST_F(SetupDialogUsabilityTest, HelpOpensTheManualAtTheSetupSection) {
  main_window_test::TProgram program;
  // Declared after program and therefore destroyed first, while the window and the file dialog it
  // was given still exist.
  TSetupDialog form(program.Controller.OpenDialog, &program.MainWindow);
  form.OpenHelp = [&] { program.MainWindow.ShowHelp("setup"); };
  // Has to be set before the click, which is when the manual is opened.
  program.MainWindow.HelpFolder = QString(KALIBRIX_BINARY_DIR) + "/src/ui";

  form.HelpButton->click();
  THelpViewer* viewer = program.MainWindow.HelpViewer();
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(viewer->isVisible());
  EXPECT_EQ(viewer->Section(), "setup");
  // A scroll position above 0 shows that the viewer moved down to the section instead of staying
  // at the top.
  EXPECT_GT(viewer->Browser()->verticalScrollBar()->value(), 0);
  // Not a window of the main window's, so the setup dialog (modal to it) does not block it.
  EXPECT_EQ(viewer->parentWidget(), nullptr);
  EXPECT_EQ(form.windowModality(), Qt::WindowModal);

  // The Help menu item shows the manual from its start.
  program.MainWindow.HelpItem->trigger();
  // The viewer opened by the button is used again, and asking for no section takes it back to the
  // top.
  EXPECT_EQ(viewer->Section(), "");
  EXPECT_EQ(viewer->Browser()->verticalScrollBar()->value(), 0);
}

TEST_F(SetupDialogUsabilityTest, AConfigurationThatFailsToOpenLeavesTheCurrentOneWhole) {
  main_window_test::TProgram program;
  TSetupDialog form(program.Controller.OpenDialog, &program.MainWindow);
  program.Controller.Connect(
      form, program.MainWindow.Displays(), "", [] {}, &program.MainWindow);
  // Errors go into a list instead of a message box, which would wait for a user.
  program.Controller.ShowErrorMessage = [&](const QString& message) {
    program.Errors.push_back(message.toStdString());
  };
  program.Controller.ChooseOpenFile = [&](TFileChooser) { return program.NextFile(); };

  // The configurations name these files without a folder, and all four lie together in Temp.
  Temp.Write("two.def", "-2\t2\t# x\n-2\t2\t# y\n");
  Temp.Write("three.def", "0\t1\t# a\n0\t1\t# b\n0\t1\t# c\n");
  const std::string good = Temp.Write(
      "good.ini", "[CostFunction]\nFileName=" + Library("rosenbrock.so") +
                      "\nParamDefinitionFileName=two.def\nInterface=DLL\n[Solver]\nMaxEpochs=50\n");
  // Differs from the good file in kernel, definition, interface and epochs, with the unreadable
  // value in the last line. Anything taken over before the error was noticed would show below.
  const std::string bad =
      Temp.Write("bad.ini", "[CostFunction]\nFileName=" + Library("sphere.so") +
                                "\nParamDefinitionFileName=three.def\nInterface=NamedPipe\n"
                                "[Solver]\nMaxEpochs=ten\n");
  // Each trigger of the open command takes the next name: first the good file, then the bad one.
  program.FileAnswers = {good, bad};
  program.Controller.DoOpenConfig->trigger();
  ASSERT_TRUE(program.Errors.empty()) << program.Errors[0];
  // A copy, so it keeps the values of the good file whatever the second attempt does to the form.
  const TSearchSettings before = form.Settings();
  const QString kernelShown = form.KernelFileEdit->toolTip();

  program.Controller.DoOpenConfig->trigger();
  ASSERT_EQ(program.Errors.size(), 1u);
  EXPECT_NE(program.Errors[0].find("Solver/MaxEpochs"), std::string::npos) << program.Errors[0];
  EXPECT_NE(program.Errors[0].find("'ten'"), std::string::npos) << program.Errors[0];
  // Nothing of the failed file reached the settings or the dialog.
  EXPECT_EQ(form.Settings(), before);
  EXPECT_EQ(form.KernelFileEdit->toolTip(), kernelShown);
  // Two rows come from two.def. Three would mean that the failed configuration had replaced the
  // table.
  EXPECT_EQ(form.ParameterTable->rowCount(), 2);
  EXPECT_EQ(form.InterfaceList->currentText(), "Shared library");
  EXPECT_EQ(program.MainWindow.ConfigFileName().toStdString(), good);
  // The form is destroyed before program, so the controller lets go of it while both still exist.
  program.Controller.Disconnect();
}

}  // namespace
