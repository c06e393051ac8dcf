// The setup dialog's parallel search page and the stopping rule and cache controls of its
// algorithm page.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>

#include "SetupTestSupport.h"
#include "kernel/KernelHost.h"
#include "platform/Errors.h"

using setup_test::TDialogUnderTest;
using setup_test::TTestFolder;

namespace {

// Drives a setup dialog through its widgets and compares what they show with what Settings()
// returns. Each test starts from a fresh fixture, loads values through the dialog's setters or
// types them into the controls, then ends a run with accept or reject. Values that go through a
// setter are checked in both directions, control and setting. Page marks are read after a page
// switch, and errors raised while the dialog is open are read from the fixture's Dialog object.
class SetupPagesTest : public ::testing::Test {
 protected:
  // The zero timer is queued before ExecuteSetup blocks, so edit runs inside the dialog's own
  // event loop. An edit therefore has to end in accept or reject for the call to return: true
  // after accept, false after reject.
  bool RunSetup(const std::function<void(TSetupDialog&)>& edit) {
    QTimer::singleShot(0, &Form, [this, edit] { edit(Form); });
    return Form.ExecuteSetup();
  }

  // Tree nodes and pages share one numbering here, so node 3 leads to page 3.
  void SelectNode(int node) { Form.PageTree->setCurrentItem(Form.PageTree->topLevelItem(node)); }

  // Declared before Dialog, so the private runtime folder exists before the dialog is built and
  // outlives it.
  TTestFolder Temp;
  TDialogUnderTest Dialog;
  // Refers into Dialog, so it must stay declared after it.
  TSetupDialog& Form = Dialog.Form;
};

TEST_F(SetupPagesTest, ParallelPageShowsEditsAndPutsBackItsThreeSettings) {
  SelectNode(3);
  EXPECT_EQ(Form.PageStack->currentWidget(), Form.ParallelPage);
  EXPECT_EQ(Form.ActivePageIndex(), 3);
  // The defaults, within the settings' ranges.
  EXPECT_EQ(Form.InstancesEdit->value(), 1);
  EXPECT_EQ(Form.InstancesEdit->maximum(), 64);
  EXPECT_EQ(Form.StartsEdit->value(), 1);
  EXPECT_EQ(Form.StartsEdit->maximum(), 1000);
  EXPECT_FALSE(Form.IsolateBox->isChecked());
  EXPECT_FALSE(Form.ParallelHelpLabel->text().isEmpty());  // the page's help

  // A configuration's values are shown; values out of range are refused and change nothing.
  Form.SetParallel({8, 3, true, 0, TFailedEvaluation::End, {}});
  EXPECT_EQ(Form.InstancesEdit->value(), 8);
  EXPECT_EQ(Form.StartsEdit->value(), 3);
  EXPECT_TRUE(Form.IsolateBox->isChecked());
  // 65 is one above the maximum of 64. The starts and isolate values are valid but differ from the
  // current 3 and true, so a half-applied call would show in the next comparison.
  EXPECT_THROW(Form.SetParallel({65, 1, false, 0, TFailedEvaluation::End, {}}), ERangeError);
  EXPECT_EQ(Form.Settings().Parallel,
            (TParallelSettings{8, 3, true, 0, TFailedEvaluation::End, {}}));

  // What the user changes is the setting; Cancel puts it back, OK keeps it.
  EXPECT_FALSE(RunSetup([](TSetupDialog& form) {
    form.InstancesEdit->setValue(4);
    form.StartsEdit->setValue(20);
    form.IsolateBox->setChecked(false);
    // Read before the dialog closes: edits reach Settings() at once, not only on OK.
    EXPECT_EQ(form.Settings().Parallel,
              (TParallelSettings{4, 20, false, 0, TFailedEvaluation::End, {}}));
    form.reject();
  }));
  EXPECT_EQ(Form.Settings().Parallel,
            (TParallelSettings{8, 3, true, 0, TFailedEvaluation::End, {}}));
  EXPECT_EQ(Form.InstancesEdit->value(), 8);
  EXPECT_TRUE(RunSetup([](TSetupDialog& form) {
    // Only the starts change, so the 8 and true expected below also prove that the cancelled edits
    // left nothing behind.
    form.StartsEdit->setValue(2);
    form.accept();
  }));
  EXPECT_EQ(Form.Settings().Parallel,
            (TParallelSettings{8, 2, true, 0, TFailedEvaluation::End, {}}));
}

TEST_F(SetupPagesTest, ParallelPageMarkFollowsItsSettingsAndTheKernelHost) {
  struct Case {
    const char* name;
    TParallelSettings parallel;
    TKernelInterface kind;
    std::string host;  // empty: the build's host program
    TPageState state;
  };
  // A path in the test's own folder where no file is created, so a case that needs the host can't
  // find it.
  const std::string missingHost = Temp.Path("no-host");
  const Case cases[] = {
      {"defaults: nothing entered", {}, ikLibrary, "", psNone},
      {"pipe instances", {4, 1, false, 0, TFailedEvaluation::End, {}}, ikNamedPipe, "", psVerified},
      {"pipe instances need no host",
       {4, 1, false, 0, TFailedEvaluation::End, {}},
       ikNamedPipe,
       missingHost,
       psVerified},
      {"library instances run in the host",
       {2, 1, false, 0, TFailedEvaluation::End, {}},
       ikLibrary,
       "",
       psVerified},
      {"isolated library without its host",
       {1, 1, true, 0, TFailedEvaluation::End, {}},
       ikLibrary,
       missingHost,
       psFailed},
      {"several starts, one instance",
       {1, 5, false, 0, TFailedEvaluation::End, {}},
       ikLibrary,
       missingHost,
       psVerified},
  };
  for (const Case& c : cases) {
    // The host, interface and settings must all be in place before the page switch, because that
    // is when the marks are computed.
    SetKernelHostProgram(c.host);
    Form.SetInterface(c.kind);
    Form.SetParallel(c.parallel);
    // From the second case on, node 3 is already current, and selecting it again would signal no
    // change. Going through node 0 forces a real switch.
    SelectNode(0);  // every page switch works the marks out
    SelectNode(3);
    EXPECT_EQ(Form.PageState(3), c.state) << c.name << ": " << Form.PageReason(3);
    if (c.state == psFailed) {
      // The reason has to name the path that was tried, not just report a failure.
      EXPECT_NE(Form.PageReason(3).find(missingHost), std::string::npos) << Form.PageReason(3);
    }
  }
  // The host program is set outside the dialog, so it would otherwise carry over into later tests
  // in this process.
  SetKernelHostProgram("");
  // The three specified pages keep their marks: nothing entered, only the algorithm page.
  EXPECT_EQ(Form.PageState(0), psNone);
  EXPECT_EQ(Form.PageState(1), psNone);
  EXPECT_EQ(Form.PageState(2), psVerified);
}

TEST_F(SetupPagesTest, StoppingRuleAndCacheControlsSitBelowTheAlgorithmChoice) {
  SelectNode(2);
  for (QWidget* control : std::initializer_list<QWidget*>{
           Form.StopAfterStallEdit, Form.StopToleranceEdit, Form.ReuseEvaluationsBox}) {
    // y() is relative to the parent widget, so the parent is checked before positions are
    // compared.
    EXPECT_EQ(control->parentWidget(), Form.AlgorithmPage);
    EXPECT_GT(control->y(), Form.AlgorithmList->y());
  }
  // Off by default.
  EXPECT_EQ(Form.StopAfterStallEdit->value(), 0);
  EXPECT_EQ(Form.StopToleranceEdit->text(), "1E-12");
  EXPECT_FALSE(Form.ReuseEvaluationsBox->isChecked());

  Form.SetEconomy({50, 1e-9L, true, ""});
  EXPECT_EQ(Form.StopAfterStallEdit->value(), 50);
  EXPECT_EQ(Form.StopToleranceEdit->text(), "1E-9");
  EXPECT_TRUE(Form.ReuseEvaluationsBox->isChecked());
  // Each call breaks one limit, a negative stall count and then a tolerance above 1, while also
  // carrying a changed checkbox value that must not get through.
  EXPECT_THROW(Form.SetEconomy({-1, 1e-9L, false, ""}), ERangeError);
  EXPECT_THROW(Form.SetEconomy({10, 2.0L, false, ""}), ERangeError);
  EXPECT_EQ(Form.Settings().Economy, (TEconomySettings{50, 1e-9L, true, ""}));
}

TEST_F(SetupPagesTest, StopToleranceIsTakenAtClosingAndABadOneKeepsTheDialogOpen) {
  EXPECT_TRUE(RunSetup([this](TSetupDialog& form) {
    // Set once, before the refused attempts, so the final settings also show that a refusal keeps
    // the other edits.
    form.StopAfterStallEdit->setValue(200);
    form.ReuseEvaluationsBox->setChecked(true);
    // One text that doesn't parse, one number above the range and one below it.
    for (const char* bad : {"tiny", "2", "-1e-3"}) {
      form.StopToleranceEdit->setText(bad);
      form.accept();
      EXPECT_TRUE(form.isVisible()) << bad;
    }
    // Stops here on a wrong count, so the indexing below stays within the list.
    ASSERT_EQ(Dialog.Errors.size(), 3u);
    EXPECT_EQ(Dialog.Errors[0],
              "The stop tolerance 'tiny' is not a number; give a number from 0 to 1, such as "
              "1E-12.");
    EXPECT_EQ(Dialog.Errors[1], "StopTolerance must be from 0 to 1, not 2");
    // Surrounding spaces are accepted, and the value is later shown rewritten as 1E-6.
    form.StopToleranceEdit->setText(" 1e-6 ");
    form.accept();
  }));
  EXPECT_EQ(Form.Settings().Economy, (TEconomySettings{200, 1e-6L, true, ""}));

  // Cancel puts all three back, the text of the tolerance included.
  EXPECT_FALSE(RunSetup([](TSetupDialog& form) {
    form.StopAfterStallEdit->setValue(0);
    form.ReuseEvaluationsBox->setChecked(false);
    // 0.5 is within 0 to 1, so its disappearance is due to Cancel and not to a refusal.
    form.StopToleranceEdit->setText("0.5");
    form.reject();
  }));
  EXPECT_EQ(Form.Settings().Economy, (TEconomySettings{200, 1e-6L, true, ""}));
  EXPECT_EQ(Form.StopAfterStallEdit->value(), 200);
  EXPECT_EQ(Form.StopToleranceEdit->text(), "1E-6");
  EXPECT_TRUE(Form.ReuseEvaluationsBox->isChecked());
}

}  // namespace
