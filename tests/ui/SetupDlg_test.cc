/*
 * Tests the setup dialog TForm2 by operating its widgets and comparing the stored TSearchSettings
 * with the display. Each fixture test has its own dialog and folder, and Dialog supplies chosen
 * files and answers while recording questions and errors. RunSetup covers whatever depends on OK
 * or Cancel: it queues the edits, opens the dialog and returns how it was closed; setters called
 * outside it act like a loaded configuration. The closing test builds data module, main window and
 * dialog itself and follows the settings into a real search and its result file.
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

#include "DataModule.h"
#include "InterfaceCheckRunner.h"
#include "MainWindow.h"
#include "SetupTestSupport.h"
#include "files/FileImport.h"
#include "platform/Errors.h"
#include "solver/SearchSession.h"

using setup_test::TDialogUnderTest;
using setup_test::TTestFolder;

namespace {

// Four lines, three parameters: the comment line gives no row. Tabs and a blank both separate
// bounds, and the exponents in the last line let the tests see how the table formats very small
// and very large numbers. Names start right after '#', so each is read with a blank in front.
const std::string Definition =
    "# three parameters\n"
    "-1.5\t2.5\t# x\n"
    "0\t10\t# y\n"
    "1e-20 1e20 # z\n";

class SetupDlgTest : public ::testing::Test {
 protected:
  // Shows the dialog through the Setup command; `edit` runs while it is shown and closes it.
  bool RunSetup(const std::function<void(TForm2&)>& edit) {
    // ExecuteSetup blocks until the dialog closes, so the edit can't follow it and is queued
    // beforehand, to run from the open dialog's event loop. Each edit must finish by closing the
    // dialog, and the bool returned tells accept from reject.
    QTimer::singleShot(0, &Form, [this, edit] { edit(Form); });
    return Form.ExecuteSetup();
  }

  std::string ReadText(const std::string& path) {
    // Opened in binary so that CR LF can be told from LF on each platform. A missing file reads as
    // an empty text.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Declaration order matters: Form refers into Dialog and needs it built first, and the folder,
  // declared before both, is removed after the dialog is gone.
  TTestFolder Temp;
  TDialogUnderTest Dialog;
  TForm2& Form = Dialog.Form;
};

TEST_F(SetupDlgTest, StartState) {
  EXPECT_EQ(Form.windowTitle(), "Setup");
  ASSERT_EQ(Form.TreeView1->topLevelItemCount(), 4);
  EXPECT_EQ(Form.TreeView1->topLevelItem(0)->text(0), "Cost function binary    ");
  EXPECT_EQ(Form.TreeView1->topLevelItem(1)->text(0), "Parameters");
  EXPECT_EQ(Form.TreeView1->topLevelItem(2)->text(0), "Search algorithm");
  EXPECT_EQ(Form.TreeView1->topLevelItem(3)->text(0), "Parallel search");
  EXPECT_EQ(Form.PageControl1->currentWidget(), Form.tsBinary);

  const TSearchSettings& settings = Form.Settings();
  EXPECT_EQ(settings, TSearchSettings{});  // empty names, undefined, 0 epochs, minimise, gradient
  // -1 means that no line is selected, which matches the undefined interface kind in the settings.
  EXPECT_EQ(Form.ComboBox1->currentIndex(), -1);
  EXPECT_EQ(Form.ComboBox2->currentText(), "Minimise");
  // The algorithm list shows what is stored.
  EXPECT_EQ(Form.ComboBox3->currentIndex(), static_cast<int>(settings.SearchAlgorithm));
  // The 10 is so far just the field's text, as the stored number of epochs is 0. OK without any
  // typing turns it into the setting.
  EXPECT_EQ(Form.Edit4->text(), "10");

  EXPECT_TRUE(Form.ArgumentsShowHint());
  EXPECT_EQ(Form.Edit2->text(), "arguments must contain '%pn%' as placeholder");
  EXPECT_TRUE(Form.Edit2->font().italic());
  EXPECT_EQ(Form.Edit2->palette().color(QPalette::Text), QColor(Qt::gray));
  EXPECT_EQ(Form.ListBox1->item(0)->text(),
            QString(24, ' ') + "right-click here to test interface");

  QTableWidget* grid = Form.StringGrid1;
  // Asked with isHidden() because the form itself isn't on screen, where isVisible() would report
  // false for each child regardless of its own state.
  EXPECT_TRUE(grid->isHidden());
  EXPECT_FALSE(grid->isEnabled());
  EXPECT_EQ(grid->rowCount(), 4);
  EXPECT_EQ(grid->columnCount(), 3);
  EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), "Lower bound");
  EXPECT_EQ(grid->horizontalHeaderItem(1)->text(), "Upper bound");
  EXPECT_EQ(grid->horizontalHeaderItem(2)->text(), "Comment");
  // The columns are as wide as " Lower Bound " and " Upper Bound ", and wider where the
  // headings, drawn in bold for a selected column, need it.
  const QFontMetrics metrics(grid->font());
  QFont bold = grid->horizontalHeader()->font();
  bold.setBold(true);
  // Header text has a margin on the left and on the right, so the style's value is doubled.
  const int margins = 2 * grid->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, grid);
  const char* const headings[] = {"Lower bound", "Upper bound"};
  const char* const designed[] = {" Lower Bound ", " Upper Bound "};
  for (int column = 0; column < 2; ++column) {
    EXPECT_GE(grid->columnWidth(column), metrics.horizontalAdvance(designed[column]));
    EXPECT_GE(grid->columnWidth(column),
              QFontMetrics(bold).horizontalAdvance(headings[column]) + margins);
  }
  // Width and columns have to agree: the third column is what remains after the first two and 10
  // pixels. If those two took 90 and 95, the third would have 350 - 185 - 10 = 155, and the table
  // would keep its least width of 350.
  EXPECT_EQ(grid->width(),
            std::max(350, grid->columnWidth(0) + grid->columnWidth(1) + grid->columnWidth(2) + 10));
  EXPECT_EQ(grid->columnWidth(2), grid->width() - grid->columnWidth(0) - grid->columnWidth(1) - 10);
  EXPECT_FALSE(Form.GridModified());
  // Pages 0 to 2 carry no mark before anything is chosen.
  for (int page = 0; page < 3; ++page) EXPECT_EQ(Form.PageState(page), psNone);
}

TEST_F(SetupDlgTest, InterfaceChoiceShowsOrHidesTheArguments) {
  // ComboBox1 holds the interface kind. Its activated signal belongs to a choice by the user and
  // isn't emitted when code changes the index, so the test sends it directly; the shown line
  // therefore isn't checked until the setter is used below.
  emit Form.ComboBox1->activated(0);  // "DLL"
  EXPECT_EQ(Form.Settings().Interface, ikLibrary);
  EXPECT_TRUE(Form.Edit2->isHidden());
  EXPECT_TRUE(Form.Label6->isHidden());
  emit Form.ComboBox1->activated(1);  // "Named PIPE"
  EXPECT_EQ(Form.Settings().Interface, ikNamedPipe);
  EXPECT_FALSE(Form.Edit2->isHidden());
  EXPECT_FALSE(Form.Label6->isHidden());
  // A configuration does the same through the setter.
  Form.SetInterface(ikLibrary);
  EXPECT_TRUE(Form.Edit2->isHidden());
  EXPECT_EQ(Form.ComboBox1->currentText(), "DLL");
  Form.SetInterface(ikNamedPipe);
  EXPECT_FALSE(Form.Label6->isHidden());
  EXPECT_EQ(Form.ComboBox1->currentText(), "Named PIPE");
  Form.SetInterface(ikUndefined);
  EXPECT_EQ(Form.ComboBox1->currentIndex(), -1);
}

TEST_F(SetupDlgTest, OkWithoutTouchingTheArgumentsStoresEmptyArguments) {
  // Edit2 still contains the hint at this moment. Accept must store an empty string for it, not
  // the visible text.
  EXPECT_TRUE(RunSetup([](TForm2& form) { form.accept(); }));
  EXPECT_EQ(Form.Settings().StaticArguments, "");
  EXPECT_EQ(Form.Settings().MaxEpochs, 10);  // the field's 10 becomes the setting
}

TEST_F(SetupDlgTest, ArgumentsHintGoesForGoodOnFocusAndTypedTextIsStored) {
  EXPECT_TRUE(RunSetup([](TForm2& form) {
    form.PageControl1->setCurrentWidget(form.tsBinary);
    // An inactive window or a page behind another would keep Edit2 from getting the focus event
    // that removes the hint. Hence the page, the activation and the focus in this order, then a
    // round of event processing before the checks.
    form.activateWindow();
    form.Edit2->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(form.ArgumentsShowHint());
    EXPECT_EQ(form.Edit2->text(), "");
    EXPECT_FALSE(form.Edit2->font().italic());
    QTest::keyClicks(form.Edit2, "%pn% sphere");
    form.accept();
  }));
  EXPECT_EQ(Form.Settings().StaticArguments, "%pn% sphere");
}

TEST_F(SetupDlgTest, EpochsTypedAreTakenAtClosingAndNonIntegersKeepTheDialogOpen) {
  EXPECT_TRUE(RunSetup([this](TForm2& form) {
    // Bad text makes accept report and return with the dialog still open, so the edit can go on to
    // a valid 5. That 5 is stored although it is below the arrows' least value of 10.
    form.Edit4->setText("ten");
    form.accept();
    EXPECT_TRUE(form.isVisible());
    ASSERT_EQ(Dialog.Errors.size(), 1u);
    EXPECT_EQ(Dialog.Errors[0], "'ten' is not a valid integer value");
    form.Edit4->setText("5");
    form.accept();
  }));
  EXPECT_EQ(Form.Settings().MaxEpochs, 5);
  // A configuration's 5 goes through the arrows' range instead.
  Form.SetMaxEpochs(5);
  EXPECT_EQ(Form.Settings().MaxEpochs, 10);
  EXPECT_EQ(Form.Edit4->text(), "10");
  Form.SetMaxEpochs(20000);
  EXPECT_EQ(Form.Settings().MaxEpochs, 10000);
  EXPECT_THROW(Form.SetMaxEpochs(40000), ERangeError);
  EXPECT_EQ(Form.Settings().MaxEpochs, 10000);
}

TEST_F(SetupDlgTest, EpochArrowsStepByTenWithinTheirRange) {
  // Counts from the 10 in Edit4 although the setting is 0, so the first step gives 20.
  Form.UpDown1->StepUp();
  EXPECT_EQ(Form.Settings().MaxEpochs, 20);
  EXPECT_EQ(Form.Edit4->text(), "20");
  Form.Edit4->setText("55");  // the arrows go on from what is typed
  Form.UpDown1->StepUp();
  EXPECT_EQ(Form.Edit4->text(), "65");
  Form.SetMaxEpochs(10000);
  // At the upper end a step up leaves 10000 as it is, and at the lower end a step down leaves 10.
  Form.UpDown1->StepUp();
  EXPECT_EQ(Form.Settings().MaxEpochs, 10000);
  Form.SetMaxEpochs(10);
  Form.UpDown1->StepDown();
  EXPECT_EQ(Form.Settings().MaxEpochs, 10);
}

TEST_F(SetupDlgTest, CancelPutsEverySettingBack) {
  const std::string definition = Temp.Write("def.txt", Definition);
  const std::string kernel = setup_test::ExampleKernel("sphere.so");
  Form.SetFileName(kernel);
  Form.SetParamDefinitionFileName(definition);
  Form.SetStaticArguments("%pn% a");
  Form.SetInterface(ikNamedPipe);
  Form.SetMaxEpochs(300);
  Form.SetSearchDirection(sdMaximise);
  Form.SetResultFile(Temp.Path("result.txt"));
  Form.SetSearchAlgorithm(saSimulatedAnnealing);
  // Copied once every setter has run. Most of these values differ from the defaults, so restoring
  // is told apart from resetting.
  const TSearchSettings before = Form.Settings();

  EXPECT_FALSE(RunSetup([this](TForm2& form) {
    Dialog.NextFile = QString::fromStdString(Temp.Write("other.txt", "1 2 # w\n"));
    // Button5 chooses the definition file, Button6 the result file and Button4 the kernel. Each
    // takes the name in NextFile, which is why that is replaced between the clicks.
    form.Button5->click();
    Dialog.NextFile = QString::fromStdString(Temp.Path("other-result.txt"));
    form.Button6->click();
    Dialog.NextFile = QString::fromStdString(Temp.Write("k.so", ""));
    form.Button4->click();
    emit form.ComboBox1->activated(0);
    emit form.ComboBox2->activated(0);
    emit form.ComboBox3->activated(1);
    // From 300 to 310, so the epochs too have something to restore.
    form.UpDown1->StepUp();
    EXPECT_EQ(form.Settings().ResultFile, Temp.Path("other-result.txt"));
    EXPECT_EQ(form.StringGrid1->rowCount(), 1);
    form.reject();
  }));
  // Compares the whole structure at once; the widgets are checked one by one afterwards, because
  // settings could be right while a list or field still shows the cancelled choice.
  EXPECT_EQ(Form.Settings(), before);
  EXPECT_EQ(Form.StringGrid1->rowCount(), 3);  // read again from the first file
  EXPECT_EQ(Form.ComboBox1->currentText(), "Named PIPE");
  EXPECT_EQ(Form.ComboBox2->currentText(), "Maximise");
  EXPECT_EQ(Form.ComboBox3->currentIndex(), 2);
  EXPECT_EQ(Form.Edit4->text(), "300");
  EXPECT_TRUE(Dialog.Questions.empty());
}

TEST_F(SetupDlgTest, CancelRestoresTypedEpochsExactlyAndGoesOnPastAnUnreadableDefinition) {
  const std::string definition = Temp.Write("def.txt", Definition);
  Form.SetParamDefinitionFileName(definition);
  EXPECT_TRUE(RunSetup([](TForm2& form) {
    form.Edit4->setText("40000");  // typed: kept as typed, beyond the arrows' range
    form.accept();
  }));
  // The typed number lies where SetMaxEpochs throws, so Cancel can't bring it back through that
  // setter. The checks after the Cancel want 40000 in both the setting and Edit4.
  EXPECT_EQ(Form.Settings().MaxEpochs, 40000);
  Form.SetResultFile("result.txt");

  EXPECT_FALSE(RunSetup([&](TForm2& form) {
    // Cancel reads the definition again, and by then its second line no longer parses. One error
    // is expected, and the failure must not stop the remaining settings from being restored.
    Temp.Write("def.txt", "1 2 # fine\nnot a number # broken\n");  // spoilt meanwhile
    emit form.ComboBox2->activated(1);
    form.SetResultFile("another.txt");
    form.reject();
  }));
  ASSERT_EQ(Dialog.Errors.size(), 1u);  // the broken definition, in its own words
  EXPECT_NE(Dialog.Errors[0].find("not"), std::string::npos) << Dialog.Errors[0];
  EXPECT_EQ(Form.Settings().MaxEpochs, 40000);
  EXPECT_EQ(Form.Edit4->text(), "40000");
  EXPECT_EQ(Form.Settings().SearchDirection, sdMinimise);
  EXPECT_EQ(Form.Settings().ResultFile, "result.txt");
}

TEST_F(SetupDlgTest, EditedTableIsSavedOnYesAndNotAskedForAgain) {
  const std::string definition = Temp.Write("def.txt", Definition);
  Form.SetParamDefinitionFileName(definition);
  QTableWidget* grid = Form.StringGrid1;
  EXPECT_FALSE(grid->isHidden());
  EXPECT_TRUE(grid->isEnabled());
  ASSERT_EQ(grid->rowCount(), 3);
  EXPECT_EQ(grid->item(0, 0)->text(), "-1.5");
  // The table writes exponents with a capital E and no plus sign, whatever the file used.
  EXPECT_EQ(grid->item(2, 0)->text(), "1E-20");
  EXPECT_EQ(grid->item(2, 1)->text(), "1E20");
  EXPECT_EQ(grid->item(1, 2)->text(), " y");
  EXPECT_FALSE(Form.GridModified());

  EXPECT_TRUE(RunSetup([](TForm2& form) {
    form.StringGrid1->item(1, 1)->setText("20");
    EXPECT_TRUE(form.GridModified());
    form.accept();
  }));
  EXPECT_EQ(Dialog.Questions,
            std::vector<std::string>{"Save changes to parameter definition file?"});
  EXPECT_FALSE(Form.GridModified());
  TParameterDefinitionFileParser parser;
  // A parser of the test's own reads the file, so the check doesn't depend on what the dialog
  // displays. Row 1 of the table is range 1 of the parser; both count from 0.
  parser.ReadFile(definition);
  ASSERT_EQ(parser.ParameterCount(), 3);
  EXPECT_EQ(parser.GetRange(1).UpperBound, 20.0L);
  EXPECT_EQ(parser.GetRange(1).Name, "  y");  // one more blank per save

  // Closing again without an edit must not ask, so the count of questions remains 1.
  EXPECT_TRUE(RunSetup([](TForm2& form) { form.accept(); }));
  EXPECT_EQ(Dialog.Questions.size(), 1u);
}

TEST_F(SetupDlgTest, EditThenCancelAsksFirstAndReadsTheSavedFileBack) {
  const std::string definition = Temp.Write("def.txt", Definition);
  Form.SetParamDefinitionFileName(definition);
  EXPECT_FALSE(RunSetup([](TForm2& form) {
    form.StringGrid1->item(0, 2)->setText("renamed");
    form.reject();
  }));
  EXPECT_EQ(Dialog.Questions.size(), 1u);
  // The question comes before the reload. Yes saves "# renamed", and reading that back gives the
  // cell its blank; Cancel thus doesn't undo a table edit that was saved on the way.
  EXPECT_EQ(Form.StringGrid1->item(0, 2)->text(), " renamed");  // as read back from the file
  EXPECT_FALSE(Form.GridModified());

  // Answering No keeps the file and the mark; a Cancel then reads the file again.
  Dialog.Answer = false;
  const std::string saved = ReadText(definition);
  EXPECT_FALSE(RunSetup([](TForm2& form) {
    form.StringGrid1->item(0, 2)->setText("dropped");
    form.reject();
  }));
  // After No the file is byte for byte what it was, and the reload replaces "dropped" with the
  // saved name.
  EXPECT_EQ(ReadText(definition), saved);
  EXPECT_EQ(Form.StringGrid1->item(0, 2)->text(), " renamed");
}

TEST_F(SetupDlgTest, FailedSaveKeepsTheDialogOpen) {
  const std::string definition = Temp.Write("def.txt", Definition);
  Form.SetParamDefinitionFileName(definition);
  EXPECT_TRUE(RunSetup([&](TForm2& form) {
    form.StringGrid1->item(0, 0)->setText("-2");
    std::filesystem::remove(definition);
    // A directory in place of the file makes the write fail, whatever the permissions. The file
    // must be removed before, and the directory afterwards, for the second accept to succeed. The
    // edit mark survives the failed save, so the question is asked a second time.
    std::filesystem::create_directory(definition);  // cannot be written now
    form.accept();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(Dialog.Errors.size(), 1u);
    std::filesystem::remove(definition);
    form.accept();
  }));
  EXPECT_EQ(Dialog.Questions.size(), 2u);
  // Two blanks before x: one belongs to the name as it was read, the other is added by the save.
  EXPECT_NE(ReadText(definition).find("-2\t2.5\t#  x"), std::string::npos);
}

TEST_F(SetupDlgTest, ChoosingDefinitionFiles) {
  // A new name: the table is offered for typing, to be saved under that name.
  Dialog.NextFile = QString::fromStdString(Temp.Path("new/def.txt"));
  Form.Button5->click();
  EXPECT_EQ(Form.Settings().ParamDefinitionFileName, Temp.Path("new/def.txt"));
  EXPECT_FALSE(Form.StringGrid1->isHidden());
  EXPECT_TRUE(Form.StringGrid1->isEnabled());
  EXPECT_EQ(Form.StringGrid1->rowCount(), 4);
  Form.StringGrid1->item(0, 0)->setText("0");
  Form.StringGrid1->item(0, 1)->setText("1");
  Form.StringGrid1->item(0, 2)->setText("a");
  EXPECT_TRUE(RunSetup([](TForm2& form) { form.accept(); }));
  // Checks the exact form of a saved line: tabs between the fields, "# " before the name, CR LF at
  // the end. The name was typed without a blank, so there is one here.
  EXPECT_NE(ReadText(Temp.Path("new/def.txt")).find("0\t1\t# a\r\n"), std::string::npos);

  // A malformed file is reported and leaves the table as it was.
  Dialog.NextFile = QString::fromStdString(Temp.Write("bad.txt", "1 # one field\n"));
  Form.Button5->click();
  EXPECT_EQ(Dialog.Errors.size(), 1u);
  EXPECT_EQ(Form.StringGrid1->item(0, 2)->text(), "a");

  // Cancelling the chooser changes nothing.
  Dialog.NextFile.reset();
  const TSearchSettings before = Form.Settings();
  Form.Button5->click();
  Form.Button4->click();
  Form.Button6->click();
  EXPECT_EQ(Form.Settings(), before);
}

TEST_F(SetupDlgTest, LongNamesAreShownShortenedInTheMiddle) {
  const std::string name = "/home/somebody/projects/calibration/models/kernels/version-2/k.so";
  Form.SetFileName(name);
  const QString shown = Form.Edit1->text();
  EXPECT_TRUE(shown.startsWith("/home/.../")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("/k.so"));
  // Measured with the metrics of Edit1's font, as fitting is a matter of pixels.
  EXPECT_LE(QFontMetrics(Form.Edit1->font()).horizontalAdvance(shown), Form.Edit1->width());
  EXPECT_EQ(Form.Edit1->toolTip().toStdString(), name);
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

TEST_F(SetupDlgTest, RightButtonOverTheListOpensTheCheckMenu) {
  Form.show();
  // A list gets its mouse events through its viewport, so they are sent there. The menu must
  // answer the right button alone.
  QTest::mouseRelease(Form.ListBox1->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_FALSE(Form.PopupMenu1->isVisible());
  QTest::mouseRelease(Form.ListBox1->viewport(), Qt::RightButton, {}, QPoint(20, 20));
  EXPECT_TRUE(Form.PopupMenu1->isVisible());
  ASSERT_EQ(Form.PopupMenu1->actions().size(), 1);
  EXPECT_EQ(Form.CheckInterfaceItem->text(), "check interface");
  // The open menu is closed first and the action is then triggered directly, so the check doesn't
  // depend on where the menu appeared.
  Form.PopupMenu1->hide();
  Form.CheckInterfaceItem->trigger();
  // Waits for the check to end before the list is read. No kernel was chosen, so the single line
  // asks for a file name, and it replaces the hint.
  TInterfaceCheckRunner::WaitForCheck(&Form, std::chrono::seconds(60));
  EXPECT_EQ(setup_test::Lines(Form.ListBox1),
            std::vector<std::string>{"Please specify a binary file name first!"});
  Form.hide();
}

TEST_F(SetupDlgTest, WidthChangesFollowTheWindow) {
  Form.show();
  Form.resize(800, Form.height());
  // Widths are final only after the pending resize and layout events have been handled.
  QApplication::processEvents();
  const int page = Form.tsBinary->width();
  EXPECT_EQ(Form.Edit1->width(), page - Form.Button4->width() - 10);
  EXPECT_EQ(Form.Edit2->width(), Form.Edit1->width());
  EXPECT_EQ(Form.ListBox1->width(), page - 10);
  EXPECT_GT(Form.Button4->x(), Form.Edit1->x() + Form.Edit1->width());
  Form.PageControl1->setCurrentWidget(Form.tsParameters);  // a hidden page follows when shown
  QApplication::processEvents();
  // This page keeps 12 pixels free beside its button, where the first page keeps 10.
  EXPECT_EQ(Form.Edit3->width(), Form.tsParameters->width() - Form.Button5->width() - 12);
  EXPECT_EQ(Form.Edit5->width(), Form.Edit3->width());
  // Only the width may change.
  EXPECT_EQ(Form.minimumHeight(), Form.maximumHeight());
  EXPECT_GE(Form.minimumHeight(), 373);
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

  TDataModule1 dataModule1;
  TmainDlg mainDlg(dataModule1);
  // Constructed after mainDlg and therefore destroyed before it, as it was given a pointer to that
  // window.
  TForm2 form2(dataModule1.OpenDialog1, &mainDlg);
  dataModule1.Connect(
      form2, mainDlg.Displays(), mainDlg.ProgramVersion().toStdString(),
      [&form2] { form2.ExecuteSetup(); }, &mainDlg);
  std::vector<std::string> errors;
  dataModule1.ShowErrorMessage = [&](const QString& text) { errors.push_back(text.toStdString()); };
  dataModule1.ConfirmQuestion = [](const QString&) { return true; };
  form2.ShowError = dataModule1.ShowErrorMessage;
  form2.Confirm = [](const QString&) { return true; };
  // One list serves all three choosers, and each click takes the first name left. Button4, Button5
  // and Button6 have to be clicked in that order, once each.
  std::vector<std::string> files = {setup_test::ExampleKernel("rosenbrock.so"), definition, result};
  form2.ChooseFile = [&files](TFileChooser) -> std::optional<QString> {
    const QString next = QString::fromStdString(files.front());
    files.erase(files.begin());
    return next;
  };
  mainDlg.show();

  std::vector<std::string> checkLines;
  // Set up before the command below, which doesn't return until form2 is closed. Inside, the check
  // is awaited first, so that checkLines holds its complete output.
  QTimer::singleShot(0, &form2, [&] {
    form2.Button4->click();
    emit form2.ComboBox1->activated(0);  // DLL
    form2.CheckInterfaceItem->trigger();
    TInterfaceCheckRunner::WaitForCheck(&form2, std::chrono::seconds(60));
    checkLines = setup_test::Lines(form2.ListBox1);
    form2.TreeView1->setCurrentItem(form2.TreeView1->topLevelItem(1));
    form2.Button5->click();
    form2.StringGrid1->item(1, 0)->setText("-1");  // y from -1 on
    form2.Button6->click();
    form2.TreeView1->setCurrentItem(form2.TreeView1->topLevelItem(2));
    emit form2.ComboBox3->activated(1);  // Nelder-Mead
    form2.Edit4->setText("20");
    // Accept takes the 20 from Edit4 and, since Confirm answers true, saves the changed lower
    // bound to the definition file.
    form2.accept();
  });
  dataModule1.DoShowSetupDlg->trigger();

  ASSERT_GE(checkLines.size(), 3u);
  // Two further lines follow the result, so it is third from the end. With the chained Rosenbrock
  // formula the three terms are 100, 101 and 8104, which add up to 8305.
  EXPECT_EQ(checkLines[checkLines.size() - 3],
            "calling calc function with (1.0|2.0|3.0|0.0)... Result: 8305.000");
  EXPECT_EQ(form2.PageState(0), psVerified);
  EXPECT_EQ(form2.PageState(1), psVerified);
  const TSearchSettings& settings = form2.Settings();
  EXPECT_EQ(settings.SearchAlgorithm, saNelderMead);
  EXPECT_EQ(settings.MaxEpochs, 20);
  EXPECT_EQ(settings.ResultFile, result);
  TParameterDefinitionFileParser parser;
  parser.ReadFile(definition);
  // The bound went from -2 to -1 in the table; finding it in the file shows that OK saved it
  // before the search starts.
  EXPECT_EQ(parser.GetRange(1).LowerBound, -1.0L);

  dataModule1.DoStartSearch->trigger();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Processing events lets the search's reports reach the window, and the short sleep keeps the
  // loop from using a full processor. The session pointer is checked before it is used. The loop
  // ends when the session is finished and the window says "ready.", or after 60 seconds at the
  // latest.
  while (!(mainDlg.CurrentSession() && mainDlg.CurrentSession()->Finished() &&
           mainDlg.StateText() == "ready.") &&
         std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(1);
  }
  EXPECT_TRUE(errors.empty()) << errors.front();
  ASSERT_GT(mainDlg.ListBox2->count(), 0);
  EXPECT_EQ(mainDlg.ListBox2->item(0)->text(), "Nelder-Mead solver selected");
  std::ifstream in(result);
  int dataLines = 0;
  // The comparison yields 0 or 1, which is added for each line. Blank lines and those starting
  // with '#' don't count, so 20 epochs should give 20.
  for (std::string line; std::getline(in, line);) dataLines += !line.empty() && line[0] != '#';
  EXPECT_EQ(dataLines, 20);
  // Undoes Connect while the dialog and the main window still exist.
  dataModule1.Disconnect();
}

}  // namespace
