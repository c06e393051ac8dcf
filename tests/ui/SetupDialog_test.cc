/*
 * Drives the setup dialog by clicks, typed text and emitted signals, and checks the stored
 * TSearchSettings against what the widgets show. The fixture gives each test a new dialog and a
 * folder of its own; Dialog's NextFile, Answer, Questions and Errors stand in for file choosers,
 * questions and messages. Steps that need the open dialog go through RunSetup, which queues them
 * before the Setup command starts, while direct setter calls play the part of a loaded
 * configuration. The last test leaves the fixture and wires controller, main window and dialog
 * together, up to a finished search and its result file.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <fstream>
#include <sstream>

#include "AppController.h"
#include "InterfaceCheckRunner.h"
#include "MainWindow.h"
#include "SetupTestSupport.h"
#include "files/FileImport.h"
#include "platform/Errors.h"
#include "solver/SearchSession.h"

using setup_test::TDialogUnderTest;
using setup_test::TTestFolder;

namespace {

// The bounds are split by a tab in two lines and by a blank in the third, and both forms have to
// parse. The first line holds a comment alone and gives no row, so these four lines fill three
// rows of the table. Text after '#' keeps its leading blank: y is read as " y".
const std::string Definition =
    "# three parameters\n"
    "-1.5\t2.5\t# x\n"
    "0\t10\t# y\n"
    "1e-20 1e20 # z\n";

class SetupDialogTest : public ::testing::Test {
 protected:
  // Shows the dialog through the Setup command; `edit` runs while it is shown and closes it.
  bool RunSetup(const std::function<void(TSetupDialog&)>& edit) {
    // The edit is queued first because ExecuteSetup comes back only when the dialog has closed;
    // the 0 ms timer then fires from the event loop that runs meanwhile. An edit therefore has to
    // end with an accept or reject that really closes the dialog, or the call never returns. The
    // result is true after accept and false after reject.
    QTimer::singleShot(0, &Form, [this, edit] { edit(Form); });
    return Form.ExecuteSetup();
  }

  std::string ReadText(const std::string& path) {
    // Binary mode hands line ends through unchanged, which the check for "\r\n" in a saved file
    // depends on. A file that can't be opened gives an empty string rather than an error, so a
    // search in the text then fails the test.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Members are built in this order and destroyed in reverse, so the folder outlives the dialog
  // that holds names of files in it, and Dialog exists before Form is bound to a part of it.
  TTestFolder Temp;
  TDialogUnderTest Dialog;
  TSetupDialog& Form = Dialog.Form;
};

TEST_F(SetupDialogTest, StartState) {
  EXPECT_EQ(Form.windowTitle(), "Setup");
  ASSERT_EQ(Form.PageTree->topLevelItemCount(), 4);
  EXPECT_EQ(Form.PageTree->topLevelItem(0)->text(0), "Cost function binary    ");
  EXPECT_EQ(Form.PageTree->topLevelItem(1)->text(0), "Parameters");
  EXPECT_EQ(Form.PageTree->topLevelItem(2)->text(0), "Search algorithm");
  EXPECT_EQ(Form.PageTree->topLevelItem(3)->text(0), "Parallel search");
  EXPECT_EQ(Form.PageStack->currentWidget(), Form.KernelPage);

  const TSearchSettings& settings = Form.Settings();
  EXPECT_EQ(settings, TSearchSettings{});  // empty names, undefined, 0 epochs, minimise, gradient
  EXPECT_EQ(Form.InterfaceList->currentIndex(), -1);
  EXPECT_EQ(Form.DirectionList->currentText(), "Minimise");
  // The algorithm list shows what is stored.
  EXPECT_EQ(Form.AlgorithmList->currentIndex(), static_cast<int>(settings.SearchAlgorithm));
  // The field and the setting differ at this point: the field offers 10 while the stored value is
  // still 0. They come together when the dialog is closed with OK or the arrows are used.
  EXPECT_EQ(Form.EpochsEdit->text(), "10");

  EXPECT_TRUE(Form.ArgumentsShowHint());
  EXPECT_EQ(Form.ArgumentsEdit->text(), "arguments must contain '%pn%' as placeholder");
  EXPECT_TRUE(Form.ArgumentsEdit->font().italic());
  EXPECT_EQ(Form.ArgumentsEdit->palette().color(QPalette::Text), QColor(Qt::gray));
  EXPECT_EQ(Form.CheckList->item(0)->text(),
            QString(24, ' ') + "right-click here to test interface");

  QTableWidget* grid = Form.ParameterTable;
  // The form has not been shown, so isVisible() would be false for every child. isHidden() tells
  // whether the widget itself was hidden, and can be asked without opening a window.
  EXPECT_TRUE(grid->isHidden());
  EXPECT_FALSE(grid->isEnabled());
  EXPECT_EQ(grid->rowCount(), 4);
  EXPECT_EQ(grid->columnCount(), 3);
  EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), "Lower bound");
  EXPECT_EQ(grid->horizontalHeaderItem(1)->text(), "Upper bound");
  EXPECT_EQ(grid->horizontalHeaderItem(2)->text(), "Name");
  // The columns are as wide as " Lower Bound " and " Upper Bound ", and wider where the
  // headings, drawn in bold for a selected column, need it.
  const QFontMetrics metrics(grid->font());
  QFont bold = grid->horizontalHeader()->font();
  bold.setBold(true);
  // The header margin counts twice, once for each side of the heading.
  const int margins = 2 * grid->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, grid);
  const char* const headings[] = {"Lower bound", "Upper bound"};
  const char* const designed[] = {" Lower Bound ", " Upper Bound "};
  for (int column = 0; column < 2; ++column) {
    EXPECT_GE(grid->columnWidth(column), metrics.horizontalAdvance(designed[column]));
    EXPECT_GE(grid->columnWidth(column),
              QFontMetrics(bold).horizontalAdvance(headings[column]) + margins);
  }
  // Taken with the next check, this pins the layout: the name column takes what the bounds leave,
  // less 10, and the table is at least 350 wide. With bounds of 100 each, the name column gets 350
  // - 200 - 10 = 140, and 100 + 100 + 140 + 10 is 350 again.
  EXPECT_EQ(grid->width(),
            std::max(350, grid->columnWidth(0) + grid->columnWidth(1) + grid->columnWidth(2) + 10));
  EXPECT_EQ(grid->columnWidth(2), grid->width() - grid->columnWidth(0) - grid->columnWidth(1) - 10);
  EXPECT_FALSE(Form.GridModified());
  // Marks follow the settings from the start: only the direction is chosen.
  EXPECT_EQ(Form.PageState(0), psNone);
  EXPECT_EQ(Form.PageState(1), psNone);
  EXPECT_EQ(Form.PageState(2), psVerified);
}

TEST_F(SetupDialogTest, InterfaceChoiceShowsOrHidesTheArguments) {
  // A combo box emits activated when a user picks a line, not when code sets the index, so the
  // tests emit it themselves. The emission alone doesn't move the current line; what is checked
  // here is the dialog's reaction to index 0 and 1.
  emit Form.InterfaceList->activated(0);  // "DLL"
  EXPECT_EQ(Form.Settings().Interface, ikLibrary);
  EXPECT_TRUE(Form.ArgumentsEdit->isHidden());
  EXPECT_TRUE(Form.ArgumentsLabel->isHidden());
  emit Form.InterfaceList->activated(1);  // "Named PIPE"
  EXPECT_EQ(Form.Settings().Interface, ikNamedPipe);
  EXPECT_FALSE(Form.ArgumentsEdit->isHidden());
  EXPECT_FALSE(Form.ArgumentsLabel->isHidden());
  // A configuration does the same through the setter.
  Form.SetInterface(ikLibrary);
  EXPECT_TRUE(Form.ArgumentsEdit->isHidden());
  EXPECT_EQ(Form.InterfaceList->currentText(), "Shared library");
  Form.SetInterface(ikNamedPipe);
  EXPECT_FALSE(Form.ArgumentsLabel->isHidden());
  EXPECT_EQ(Form.InterfaceList->currentText(), "Program (local socket)");
  // With no kind chosen no line may be selected, hence -1 and not the first line.
  Form.SetInterface(ikUndefined);
  EXPECT_EQ(Form.InterfaceList->currentIndex(), -1);
}

TEST_F(SetupDialogTest, OkWithoutTouchingTheArgumentsStoresEmptyArguments) {
  // The hint is ordinary text in the field, so closing has to tell it from typed arguments;
  // otherwise the words of the hint would end up as the kernel's arguments.
  EXPECT_TRUE(RunSetup([](TSetupDialog& form) { form.accept(); }));
  EXPECT_EQ(Form.Settings().StaticArguments, "");
  EXPECT_EQ(Form.Settings().MaxEpochs, 10);  // the field's 10 becomes the setting
}

TEST_F(SetupDialogTest, ArgumentsHintGoesForGoodOnFocusAndTypedTextIsStored) {
  EXPECT_TRUE(RunSetup([](TSetupDialog& form) {
    // Focus reaches the field only if its page is the current one and the window is active, so
    // both come before setFocus(). The events are then processed so that the focus change has
    // arrived before the hint is checked.
    form.PageStack->setCurrentWidget(form.KernelPage);
    form.activateWindow();
    form.ArgumentsEdit->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(form.ArgumentsShowHint());
    EXPECT_EQ(form.ArgumentsEdit->text(), "");
    EXPECT_FALSE(form.ArgumentsEdit->font().italic());
    QTest::keyClicks(form.ArgumentsEdit, "%pn% sphere");
    form.accept();
  }));
  EXPECT_EQ(Form.Settings().StaticArguments, "%pn% sphere");
}

TEST_F(SetupDialogTest, EpochsTypedAreTakenAtClosingAndNonIntegersKeepTheDialogOpen) {
  EXPECT_TRUE(RunSetup([this](TSetupDialog& form) {
    form.EpochsEdit->setText("ten");
    // The first accept fails on the text and leaves the dialog open, which lets the same edit
    // correct the field and close with a second accept. One message is expected, not one per
    // attempt.
    form.accept();
    EXPECT_TRUE(form.isVisible());
    ASSERT_EQ(Dialog.Errors.size(), 1u);
    EXPECT_EQ(Dialog.Errors[0], "'ten' is not a valid integer value");
    form.EpochsEdit->setText("5");
    form.accept();
  }));
  EXPECT_EQ(Form.Settings().MaxEpochs, 5);
  // A configuration's 5 goes through the arrows' range instead.
  Form.SetMaxEpochs(5);
  EXPECT_EQ(Form.Settings().MaxEpochs, 10);
  EXPECT_EQ(Form.EpochsEdit->text(), "10");
  Form.SetMaxEpochs(20000);
  EXPECT_EQ(Form.Settings().MaxEpochs, 10000);
  EXPECT_THROW(Form.SetMaxEpochs(40000), ERangeError);
  EXPECT_EQ(Form.Settings().MaxEpochs, 10000);
}

TEST_F(SetupDialogTest, EpochArrowsStepByTenWithinTheirRange) {
  // The step starts from the field's 10, not from the stored 0, and writes the sum to both field
  // and setting.
  Form.EpochsArrows->StepUp();
  EXPECT_EQ(Form.Settings().MaxEpochs, 20);
  EXPECT_EQ(Form.EpochsEdit->text(), "20");
  Form.EpochsEdit->setText("55");  // the arrows go on from what is typed
  // A step adds 10 to the typed number without rounding to a multiple of ten: 55 becomes 65.
  Form.EpochsArrows->StepUp();
  EXPECT_EQ(Form.EpochsEdit->text(), "65");
  Form.SetMaxEpochs(10000);
  Form.EpochsArrows->StepUp();
  EXPECT_EQ(Form.Settings().MaxEpochs, 10000);
  Form.SetMaxEpochs(10);
  Form.EpochsArrows->StepDown();
  EXPECT_EQ(Form.Settings().MaxEpochs, 10);
}

TEST_F(SetupDialogTest, CancelPutsEverySettingBack) {
  const std::string definition = Temp.Write("def.txt", Definition);
  const std::string kernel = setup_test::ExampleKernel("sphere.so");
  // The values set here differ from the defaults, so a Cancel that merely reset the dialog to its
  // start state would fail the comparison with `before`. The copy in `before` is taken after the
  // last setter, as the state that Cancel has to bring back.
  Form.SetFileName(kernel);
  Form.SetParamDefinitionFileName(definition);
  Form.SetStaticArguments("%pn% a");
  Form.SetInterface(ikNamedPipe);
  Form.SetMaxEpochs(300);
  Form.SetSearchDirection(sdMaximise);
  Form.SetResultFile(Temp.Path("result.txt"));
  Form.SetSearchAlgorithm(saSimulatedAnnealing);
  const TSearchSettings before = Form.Settings();

  EXPECT_FALSE(RunSetup([this](TSetupDialog& form) {
    // NextFile answers the next chooser, so it is set anew before each click. The other definition
    // has a single row, which lets the row count show whether the table follows the chosen file: 3
    // rows before, 1 now, and 3 again after Cancel.
    Dialog.NextFile = QString::fromStdString(Temp.Write("other.txt", "1 2 # w\n"));
    form.DefinitionFileButton->click();
    Dialog.NextFile = QString::fromStdString(Temp.Path("other-result.txt"));
    form.ResultFileButton->click();
    Dialog.NextFile = QString::fromStdString(Temp.Write("k.so", ""));
    form.KernelFileButton->click();
    emit form.InterfaceList->activated(0);
    emit form.DirectionList->activated(0);
    emit form.AlgorithmList->activated(1);
    form.EpochsArrows->StepUp();
    EXPECT_EQ(form.Settings().ResultFile, Temp.Path("other-result.txt"));
    EXPECT_EQ(form.ParameterTable->rowCount(), 1);
    form.reject();
  }));
  EXPECT_EQ(Form.Settings(), before);
  EXPECT_EQ(Form.ParameterTable->rowCount(), 3);  // read again from the first file
  EXPECT_EQ(Form.InterfaceList->currentText(), "Program (local socket)");
  EXPECT_EQ(Form.DirectionList->currentText(), "Maximise");
  EXPECT_EQ(Form.AlgorithmList->currentIndex(), 2);
  EXPECT_EQ(Form.EpochsEdit->text(), "300");
  // Choosing another file replaces the table without marking it as edited, so Cancel has nothing
  // to ask about.
  EXPECT_TRUE(Dialog.Questions.empty());
}

// The list's fourth line is CMA-ES, both ways; a population from a configuration stays for the
// next save.
TEST_F(SetupDialogTest, ListsCmaEsAndKeepsItsPopulation) {
  Form.SetSearchAlgorithm(saCmaEs);
  EXPECT_EQ(Form.AlgorithmList->currentText(), "CMA-ES");
  // Moving to another algorithm first makes the next check meaningful: the setting can be CMA-ES
  // again only through the emitted index 3.
  Form.SetSearchAlgorithm(saNelderMead);
  emit Form.AlgorithmList->activated(3);
  EXPECT_EQ(Form.Settings().SearchAlgorithm, saCmaEs);
  Form.SetPopulation(32);
  EXPECT_EQ(Form.Settings().Population, 32);
  // A population of 1 is refused, and the refusal must leave the 32 in place.
  EXPECT_THROW(Form.SetPopulation(1), ERangeError);
  EXPECT_EQ(Form.Settings().Population, 32);
}

TEST_F(SetupDialogTest, CancelRestoresTypedEpochsExactlyAndGoesOnPastAnUnreadableDefinition) {
  const std::string definition = Temp.Write("def.txt", Definition);
  Form.SetParamDefinitionFileName(definition);
  EXPECT_TRUE(RunSetup([](TSetupDialog& form) {
    form.EpochsEdit->setText("40000");  // typed: kept as typed, beyond the arrows' range
    form.accept();
  }));
  // SetMaxEpochs throws for 40000, so a Cancel that restored the epochs through that setter would
  // fail here. The number has to come back exactly, in the setting and in the field.
  EXPECT_EQ(Form.Settings().MaxEpochs, 40000);
  Form.SetResultFile("result.txt");

  EXPECT_FALSE(RunSetup([&](TSetupDialog& form) {
    // The dialog still shows the good table; the spoilt text is met only when Cancel reads the
    // file again. That error is reported, and the direction and the result file must be restored
    // in spite of it.
    Temp.Write("def.txt", "1 2 # fine\nnot a number # broken\n");  // spoilt meanwhile
    emit form.DirectionList->activated(1);
    form.SetResultFile("another.txt");
    form.reject();
  }));
  ASSERT_EQ(Dialog.Errors.size(), 1u);  // the broken definition, in its own words
  EXPECT_NE(Dialog.Errors[0].find("not"), std::string::npos) << Dialog.Errors[0];
  EXPECT_EQ(Form.Settings().MaxEpochs, 40000);
  EXPECT_EQ(Form.EpochsEdit->text(), "40000");
  EXPECT_EQ(Form.Settings().SearchDirection, sdMinimise);
  EXPECT_EQ(Form.Settings().ResultFile, "result.txt");
}

TEST_F(SetupDialogTest, EditedTableIsSavedOnYesAndNotAskedForAgain) {
  const std::string definition = Temp.Write("def.txt", Definition);
  Form.SetParamDefinitionFileName(definition);
  QTableWidget* grid = Form.ParameterTable;
  EXPECT_FALSE(grid->isHidden());
  EXPECT_TRUE(grid->isEnabled());
  ASSERT_EQ(grid->rowCount(), 3);
  EXPECT_EQ(grid->item(0, 0)->text(), "-1.5");
  // Cells show numbers as formatted by the program, not as spelled in the file: 1e-20 turns into
  // 1E-20, and 1e20 into 1E20 without a plus sign.
  EXPECT_EQ(grid->item(2, 0)->text(), "1E-20");
  EXPECT_EQ(grid->item(2, 1)->text(), "1E20");
  EXPECT_EQ(grid->item(1, 2)->text(), " y");
  EXPECT_FALSE(Form.GridModified());

  EXPECT_TRUE(RunSetup([](TSetupDialog& form) {
    form.ParameterTable->item(1, 1)->setText("20");
    EXPECT_TRUE(form.GridModified());
    form.accept();
  }));
  EXPECT_EQ(Dialog.Questions,
            std::vector<std::string>{"Save changes to parameter definition file?"});
  EXPECT_FALSE(Form.GridModified());
  TParameterDefinitionFileParser parser;
  parser.ReadFile(definition);
  ASSERT_EQ(parser.ParameterCount(), 3);
  EXPECT_EQ(parser.GetRange(1).UpperBound, 20.0L);
  // Saving writes "# " before the cell's text and reading keeps everything after '#'. The cell "
  // y" is thus written as "#  y" and comes back with two blanks.
  EXPECT_EQ(parser.GetRange(1).Name, "  y");  // one more blank per save

  // The second OK proves that the save cleared the edit mark: the number of questions stays at 1.
  EXPECT_TRUE(RunSetup([](TSetupDialog& form) { form.accept(); }));
  EXPECT_EQ(Dialog.Questions.size(), 1u);
}

TEST_F(SetupDialogTest, EditThenCancelAsksFirstAndReadsTheSavedFileBack) {
  const std::string definition = Temp.Write("def.txt", Definition);
  Form.SetParamDefinitionFileName(definition);
  EXPECT_FALSE(RunSetup([](TSetupDialog& form) {
    form.ParameterTable->item(0, 2)->setText("renamed");
    form.reject();
  }));
  EXPECT_EQ(Dialog.Questions.size(), 1u);
  // With Yes as the answer, the edit is written before Cancel reads the file, so it survives the
  // Cancel. The new leading blank shows that the cell came from the file and is not the typed text
  // left standing.
  EXPECT_EQ(Form.ParameterTable->item(0, 2)->text(), " renamed");  // as read back from the file
  EXPECT_FALSE(Form.GridModified());

  // Answering No keeps the file and the mark; a Cancel then reads the file again.
  Dialog.Answer = false;
  // The text is taken after the first save, so it contains " renamed"; "dropped" must reach
  // neither the file nor the reloaded table.
  const std::string saved = ReadText(definition);
  EXPECT_FALSE(RunSetup([](TSetupDialog& form) {
    form.ParameterTable->item(0, 2)->setText("dropped");
    form.reject();
  }));
  EXPECT_EQ(ReadText(definition), saved);
  EXPECT_EQ(Form.ParameterTable->item(0, 2)->text(), " renamed");
}

TEST_F(SetupDialogTest, FailedSaveKeepsTheDialogOpen) {
  const std::string definition = Temp.Write("def.txt", Definition);
  Form.SetParamDefinitionFileName(definition);
  EXPECT_TRUE(RunSetup([&](TSetupDialog& form) {
    form.ParameterTable->item(0, 0)->setText("-2");
    // The file has to go first, since a directory can't be created under a name in use. Opening a
    // directory for writing fails, so the first accept asks, reports one error and stays open;
    // once the empty directory is removed, the second accept asks again and succeeds. That makes
    // two questions.
    std::filesystem::remove(definition);
    std::filesystem::create_directory(definition);  // cannot be written now
    form.accept();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(Dialog.Errors.size(), 1u);
    std::filesystem::remove(definition);
    form.accept();
  }));
  EXPECT_EQ(Dialog.Questions.size(), 2u);
  EXPECT_NE(ReadText(definition).find("-2\t2.5\t#  x"), std::string::npos);
}

TEST_F(SetupDialogTest, ChoosingDefinitionFiles) {
  // A new name: the table is offered for typing, to be saved under that name.
  Dialog.NextFile = QString::fromStdString(Temp.Path("new/def.txt"));
  Form.DefinitionFileButton->click();
  EXPECT_EQ(Form.Settings().ParamDefinitionFileName, Temp.Path("new/def.txt"));
  EXPECT_FALSE(Form.ParameterTable->isHidden());
  EXPECT_TRUE(Form.ParameterTable->isEnabled());
  EXPECT_EQ(Form.ParameterTable->rowCount(), 4);
  // The first of the four rows is filled in and the rest stay empty, and OK must still save and
  // close. The cell "a" is written as "# a", and the line ends with CR LF.
  Form.ParameterTable->item(0, 0)->setText("0");
  Form.ParameterTable->item(0, 1)->setText("1");
  Form.ParameterTable->item(0, 2)->setText("a");
  EXPECT_TRUE(RunSetup([](TSetupDialog& form) { form.accept(); }));
  EXPECT_NE(ReadText(Temp.Path("new/def.txt")).find("0\t1\t# a\r\n"), std::string::npos);

  // A malformed file is reported and leaves the table as it was.
  Dialog.NextFile = QString::fromStdString(Temp.Write("bad.txt", "1 # one field\n"));
  Form.DefinitionFileButton->click();
  EXPECT_EQ(Dialog.Errors.size(), 1u);
  EXPECT_EQ(Form.ParameterTable->item(0, 2)->text(), "a");

  // Cancelling the chooser changes nothing.
  Dialog.NextFile.reset();
  const TSearchSettings before = Form.Settings();
  Form.DefinitionFileButton->click();
  Form.KernelFileButton->click();
  Form.ResultFileButton->click();
  EXPECT_EQ(Form.Settings(), before);
}

TEST_F(SetupDialogTest, LongNamesAreShownShortenedInTheMiddle) {
  const std::string name = "/home/somebody/projects/calibration/models/kernels/version-2/k.so";
  Form.SetFileName(name);
  const QString shown = Form.KernelFileEdit->text();
  EXPECT_TRUE(shown.startsWith("/home/.../")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("/k.so"));
  // The width is measured in the field's own font, since the shortening depends on pixels and not
  // on the number of characters.
  EXPECT_LE(QFontMetrics(Form.KernelFileEdit->font()).horizontalAdvance(shown),
            Form.KernelFileEdit->width());
  EXPECT_EQ(Form.KernelFileEdit->toolTip().toStdString(), name);
  EXPECT_EQ(Form.Settings().FileName, name);  // only the display is shortened

  // With one character per pixel the steps are easy to follow.
  const auto length = [](const QString& text) { return static_cast<int>(text.size()); };
  const struct {
    const char* path;
    int width;
    const char* shown;
  } cases[] = {
      {"/home/user/a/b/file.def", 23, "/home/user/a/b/file.def"},
      {"/home/user/a/b/file.def", 22, "/home/.../a/b/file.def"},
      {"/home/user/a/b/file.def", 20, "/home/.../b/file.def"},
      {"/home/user/a/b/file.def", 18, "/home/.../file.def"},
      {"/home/user/a/b/file.def", 12, ".../file.def"},
      {"/home/user/a/b/file.def", 7, "file..."},
      {"rel/dir/sub/f.txt", 14, "rel/.../f.txt"},
      {"a-very-long-name.txt", 10, "a-very-..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShortenPathToFit(c.path, c.width, length).toStdString(), c.shown)
        << c.path << " in " << c.width;
  }
}

TEST_F(SetupDialogTest, RightButtonOverTheListOpensTheCheckMenu) {
  Form.show();
  // The events go to the viewport because that is the widget which receives the mouse inside a
  // list. The left button comes first, to show that a release as such doesn't open the menu.
  QTest::mouseRelease(Form.CheckList->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_FALSE(Form.CheckMenu->isVisible());
  QTest::mouseRelease(Form.CheckList->viewport(), Qt::RightButton, {}, QPoint(20, 20));
  EXPECT_TRUE(Form.CheckMenu->isVisible());
  ASSERT_EQ(Form.CheckMenu->actions().size(), 1);
  EXPECT_EQ(Form.CheckInterfaceItem->text(), "check interface");
  Form.CheckMenu->hide();
  Form.CheckInterfaceItem->trigger();
  // The result is read after the check has ended, with a limit of 60 seconds. The list must then
  // hold this one line, so the hint shown at the start has been removed.
  TInterfaceCheckRunner::WaitForCheck(&Form, std::chrono::seconds(60));
  EXPECT_EQ(setup_test::Lines(Form.CheckList),
            std::vector<std::string>{"Please specify a binary file name first!"});
  Form.hide();
}

TEST_F(SetupDialogTest, WidthChangesFollowTheWindow) {
  Form.show();
  Form.resize(800, Form.height());
  // Let the resize and layout events arrive before widths are read.
  QApplication::processEvents();
  const int page = Form.KernelPage->width();
  // The field takes the page's width less its button and 10; the parameters page below leaves 12
  // instead.
  EXPECT_EQ(Form.KernelFileEdit->width(), page - Form.KernelFileButton->width() - 10);
  EXPECT_EQ(Form.ArgumentsEdit->width(), Form.KernelFileEdit->width());
  EXPECT_EQ(Form.CheckList->width(), page - 10);
  EXPECT_GT(Form.KernelFileButton->x(), Form.KernelFileEdit->x() + Form.KernelFileEdit->width());
  Form.PageStack->setCurrentWidget(Form.ParametersPage);  // a hidden page follows when shown
  QApplication::processEvents();
  EXPECT_EQ(Form.DefinitionFileEdit->width(),
            Form.ParametersPage->width() - Form.DefinitionFileButton->width() - 12);
  EXPECT_EQ(Form.ResultFileEdit->width(), Form.DefinitionFileEdit->width());
  // The height may change too, from what the pages need.
  EXPECT_GT(Form.maximumHeight(), Form.minimumHeight());
  EXPECT_GE(Form.height(), 373);
  // At least 440 wide, and as wide as the longest label needs.
  EXPECT_GE(Form.minimumWidth(), 440);
  EXPECT_GE(Form.minimumWidth(), Form.minimumSizeHint().width());
  Form.hide();
}

// The whole way through, wired as at program start: the Setup command, the dialog's choosers,
// the check, the table, the algorithm, OK, and a search that uses what was set.
TEST(SetupDlgProgramTest, DialogSettingsDriveASearchFromTheMainWindow) {
  setup_test::EnsureApplication();
  TTestFolder temp;
  const std::string definition = temp.Write("rosenbrock.def", "-2\t2\t# x\n-2\t2\t# y\n");
  const std::string result = temp.Path("result.txt");

  TAppController controller;
  TMainWindow mainWindow(controller);
  // The dialog is declared after the main window it is given, and so is destroyed before it.
  TSetupDialog setupDialog(controller.OpenDialog, &mainWindow);
  controller.Connect(
      setupDialog, mainWindow.Displays(), mainWindow.ProgramVersion().toStdString(),
      [&setupDialog] { setupDialog.ExecuteSetup(); }, &mainWindow);
  std::vector<std::string> errors;
  controller.ShowErrorMessage = [&](const QString& text) { errors.push_back(text.toStdString()); };
  controller.ConfirmQuestion = [](const QString&) { return true; };
  setupDialog.ShowError = controller.ShowErrorMessage;
  setupDialog.Confirm = [](const QString&) { return true; };
  // The chooser hands these out from the front, whatever kind of file is asked for. The clicks
  // below must therefore come in the order kernel, definition, result, and there may not be more
  // clicks than names.
  std::vector<std::string> files = {setup_test::ExampleKernel("rosenbrock.so"), definition, result};
  setupDialog.ChooseFile = [&files](TFileChooser) -> std::optional<QString> {
    const QString next = QString::fromStdString(files.front());
    files.erase(files.begin());
    return next;
  };
  mainWindow.show();

  std::vector<std::string> checkLines;
  // Queued before the command is triggered, since trigger() returns only after the dialog is
  // closed. The check must have ended before its lines are copied and before the dialog goes on to
  // other pages.
  QTimer::singleShot(0, &setupDialog, [&] {
    setupDialog.KernelFileButton->click();
    emit setupDialog.InterfaceList->activated(0);  // DLL
    setupDialog.CheckInterfaceItem->trigger();
    TInterfaceCheckRunner::WaitForCheck(&setupDialog, std::chrono::seconds(60));
    checkLines = setup_test::Lines(setupDialog.CheckList);
    setupDialog.PageTree->setCurrentItem(setupDialog.PageTree->topLevelItem(1));
    setupDialog.DefinitionFileButton->click();
    setupDialog.ParameterTable->item(1, 0)->setText("-1");  // y from -1 on
    setupDialog.ResultFileButton->click();
    setupDialog.PageTree->setCurrentItem(setupDialog.PageTree->topLevelItem(2));
    emit setupDialog.AlgorithmList->activated(1);  // Nelder-Mead
    setupDialog.EpochsEdit->setText("20");
    setupDialog.accept();
  });
  controller.DoShowSetupDlg->trigger();

  ASSERT_GE(checkLines.size(), 3u);
  // The list ends with two more lines after this one, hence the third from the end; the size check
  // above keeps the index in range. The Rosenbrock sum for (1, 2, 3, 0) is 100 + 101 + 8104 =
  // 8305.
  EXPECT_EQ(checkLines[checkLines.size() - 3],
            "calling calc function with (1.0|2.0|3.0|0.0)... Result: 8305.000");
  EXPECT_EQ(setupDialog.PageState(0), psVerified);
  EXPECT_EQ(setupDialog.PageState(1), psVerified);
  const TSearchSettings& settings = setupDialog.Settings();
  EXPECT_EQ(settings.SearchAlgorithm, saNelderMead);
  EXPECT_EQ(settings.MaxEpochs, 20);
  EXPECT_EQ(settings.ResultFile, result);
  TParameterDefinitionFileParser parser;
  parser.ReadFile(definition);
  // Read from the disk and not from the table: the edited bound must have been saved by OK, as the
  // search relies on the file.
  EXPECT_EQ(parser.GetRange(1).LowerBound, -1.0L);

  controller.DoStartSearch->trigger();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The search reports through the event loop, so the wait has to process events instead of just
  // sleeping. The session is tested for null before Finished() is called on it. Being finished
  // isn't enough; the window must also have returned to "ready.", and the time limit ends the loop
  // if that never happens.
  while (!(mainWindow.CurrentSession() && mainWindow.CurrentSession()->Finished() &&
           mainWindow.StateText() == "ready.") &&
         std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(1);
  }
  // errors.front() is evaluated only if the check fails, and then the vector has an element.
  EXPECT_TRUE(errors.empty()) << errors.front();
  ASSERT_GT(mainWindow.LogBox->count(), 0);
  EXPECT_EQ(mainWindow.LogBox->item(0)->text(), "Nelder-Mead solver selected");
  std::ifstream in(result);
  int dataLines = 0;
  // Counts lines that are neither empty nor comments; the empty test comes first so that line[0]
  // is a real character. Each of the 20 epochs is expected to leave one data line.
  for (std::string line; std::getline(in, line);) dataLines += !line.empty() && line[0] != '#';
  EXPECT_EQ(dataLines, 20);
  controller.Disconnect();
}

}  // namespace
