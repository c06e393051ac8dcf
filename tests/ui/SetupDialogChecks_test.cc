// The setup dialog checks what is entered as it is entered: the parameter box, marks that follow
// every change, file names that can be typed, and a window that gives its lists the room.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <sstream>

#include "InterfaceCheckRunner.h"
#include "SetupTestSupport.h"

using setup_test::TDialogUnderTest;
using setup_test::TTestFolder;

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SetupDialogChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DefinitionFile = Temp.Write("box.def", "-2\t2\t# x\n-2\t2\t# y\n");
    Form.SetParamDefinitionFileName(DefinitionFile);
  }

  // Types into a cell as the user does: the edit is committed when it ends.
  void TypeInto(int row, int column, const QString& text) {
    Form.ParameterTable->item(row, column)->setText(text);
  }

  TTestFolder Temp;
  TDialogUnderTest Dialog;
  TSetupDialog& Form = Dialog.Form;
  std::string DefinitionFile;
};

// A bound that is no number, or a lower bound above its upper one, is marked at once in its
// row and on the page, and the table is not saved so.
TEST_F(SetupDialogChecksTest, AnEmptyOrUnreadableBoxIsMarkedAtOnceAndNotSaved) {
  struct TCase {
    int row;
    int column;
    const char* text;
    const char* problem;
  };
  const TCase cases[] = {
      {0, 0, "abc", "Row 1 (x): the lower bound 'abc' is not a number"},
      {1, 1, "-3", "Row 2 (y): the lower bound -2 is above the upper bound -3"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    Form.SetParamDefinitionFileName(DefinitionFile);
    Dialog.Errors.clear();
    TypeInto(c.row, c.column, c.text);
    EXPECT_EQ(Form.TableProblem().value_or(""), c.problem);
    EXPECT_EQ(Form.PageState(1), psFailed);
    EXPECT_NE(Form.PageReason(1).find(c.problem), std::string::npos) << Form.PageReason(1);
    EXPECT_EQ(Form.ParameterTable->item(c.row, c.column)->background().color(),
              QColor(255, 200, 200));
    // Closing with "save": refused with the same words, the file stays as it was.
    Dialog.Answer = true;
    Form.done(QDialog::Accepted);
    ASSERT_EQ(Dialog.Errors.size(), 1u);
    EXPECT_NE(Dialog.Errors[0].find(c.problem), std::string::npos) << Dialog.Errors[0];
    EXPECT_EQ(ReadText(DefinitionFile), "-2\t2\t# x\n-2\t2\t# y\n");
  }
  // Mended, the mark and the row's colour go.
  TypeInto(1, 1, "2");
  EXPECT_FALSE(Form.TableProblem().has_value());
  EXPECT_NE(Form.PageState(1), psFailed);
  EXPECT_NE(Form.ParameterTable->item(1, 1)->background().color(), QColor(255, 200, 200));
}

// A definition file with an empty box loads into the table, where it can be mended, and its
// page shows the red mark naming the row.
TEST_F(SetupDialogChecksTest, AFileWithAnEmptyBoxLoadsWithItsRowMarked) {
  Form.SetParamDefinitionFileName(Temp.Write("reversed.def", "-2\t2\t# x\n2\t-2\t# y\n"));
  EXPECT_EQ(Form.ParameterTable->rowCount(), 2);
  EXPECT_EQ(Form.PageState(1), psFailed);
  EXPECT_NE(Form.PageReason(1).find("Row 2 (y)"), std::string::npos) << Form.PageReason(1);
}

// The marks are there when the dialog first opens, and follow every change at once: a kernel
// verified is no longer so once its interface changes, and a failed check marks it failed.
TEST_F(SetupDialogChecksTest, MarksFollowEveryChange) {
  Form.SetFileName(ui_test::ExampleKernel("rosenbrock.so"));
  Form.SetInterface(ikLibrary);
  Form.SetResultFile(Temp.Path("result.txt"));
  Form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
  EXPECT_EQ(Form.PageState(0), psVerified);
  EXPECT_EQ(Form.PageState(1), psVerified);
  EXPECT_EQ(Form.PageState(2), psVerified);

  Form.InterfaceList->setCurrentIndex(1);
  emit Form.InterfaceList->activated(1);
  EXPECT_EQ(Form.PageState(0), psPartial);
  Form.SetInterface(ikLibrary);
  EXPECT_EQ(Form.PageState(0), psVerified);  // the kernel as it was verified

  Form.SetResultFile("");
  EXPECT_EQ(Form.PageState(1), psPartial);

  Form.SetFileName(Temp.Write("broken.so", "not a library"));
  EXPECT_NE(Form.PageState(0), psVerified);
  Form.CheckInterface();
  TInterfaceCheckRunner::WaitForCheck(&Form, std::chrono::seconds(60));
  EXPECT_EQ(Form.PageState(0), psFailed);
  Form.hide();
}

TEST_F(SetupDialogChecksTest, FileNamesCanBeTyped) {
  const std::string typed = Temp.Path("typed/result.txt");
  Form.show();
  Form.ResultFileEdit->setFocus();
  Form.ResultFileEdit->selectAll();
  QTest::keyClicks(Form.ResultFileEdit, QString::fromStdString(typed));
  QTest::keyClick(Form.ResultFileEdit, Qt::Key_Return);
  EXPECT_EQ(Form.Settings().ResultFile, typed);
  EXPECT_TRUE(Form.isVisible());  // Return took the name; it did not close the dialog
  // Edited, the field holds the whole name; shown, its name shortened to fit.
  QFocusEvent focusIn(QEvent::FocusIn);
  QApplication::sendEvent(Form.KernelFileEdit, &focusIn);
  Form.SetFileName(Temp.Path("a/very/long/folder/name/that/cannot/fit/in/the/field/kernel.so"));
  EXPECT_TRUE(Form.KernelFileEdit->text().contains("..."))
      << Form.KernelFileEdit->text().toStdString();
  Form.hide();
}

// The dialog can be made larger in both directions, and the table and the check's list take the
// room; one font throughout; Linux words for the kernel's kinds; the table's third column is the
// parameter's name.
TEST_F(SetupDialogChecksTest, TheWindowGrowsItsListsAndSpeaksLinux) {
  Form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
  const int tableWidth = Form.ParameterTable->width();
  const int listHeight = Form.CheckList->height();
  const QSize before = Form.size();
  Form.resize(before.width() + 300, before.height() + 200);
  QTest::qWait(20);
  EXPECT_EQ(Form.size(), before + QSize(300, 200));
  EXPECT_GE(Form.CheckList->height(), listHeight + 150);
  Form.PageStack->setCurrentIndex(1);
  QTest::qWait(20);
  EXPECT_GE(Form.ParameterTable->width(), tableWidth + 250);

  // The pages and the tree; menus keep the desktop's menu font.
  QList<QWidget*> widgets = Form.PageStack->findChildren<QWidget*>();
  widgets.append(static_cast<QWidget*>(Form.PageTree));
  for (const QWidget* widget : widgets) {
    EXPECT_EQ(widget->font().pointSizeF(), Form.font().pointSizeF())
        << widget->metaObject()->className() << " " << widget->objectName().toStdString();
  }
  QStringList texts;
  for (const QLabel* label : Form.findChildren<QLabel*>()) texts << label->text();
  for (int i = 0; i < Form.InterfaceList->count(); ++i) texts << Form.InterfaceList->itemText(i);
  for (const QString& text : texts) {
    for (const char* word : {"exe", "dll", "DLL", "PIPE"}) {
      EXPECT_FALSE(text.contains(QRegularExpression(QString("\\b%1\\b").arg(word))))
          << text.toStdString();
    }
  }
  EXPECT_EQ(Form.ParameterTable->horizontalHeaderItem(2)->text(), "Name");
  Form.hide();
}

}  // namespace
