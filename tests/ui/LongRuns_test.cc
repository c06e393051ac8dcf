// The window's parts for long runs: the setup dialog's archive and failure fields, and the
// picture of an evaluation archive.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimer>
#include <algorithm>

#include "ArchivePictureDialog.h"
#include "SetupTestSupport.h"
#include "files/EvaluationArchive.h"
#include "support/RecordingCanvas.h"

using setup_test::TDialogUnderTest;
using setup_test::TTestFolder;

namespace {

// The settings go into the form first and are read back from its widgets; then a scripted user
// edits them while the dialog runs, and the accepted result is compared field by field.
TEST(LongRunsSetup, ArchiveAndFailureFieldsShowEditAndCheckTheirSettings) {
  TTestFolder temp;
  TDialogUnderTest dialog;
  TSetupDialog& form = dialog.Form;
  TEconomySettings economy;
  economy.Archive = "/data/flow.db";
  form.SetEconomy(economy);
  TParallelSettings parallel;
  parallel.RetryFailedEvaluations = 2;
  parallel.FailedEvaluation = TFailedEvaluation::Worst;
  parallel.EvaluationTimeout.Auto = true;
  form.SetParallel(parallel);
  EXPECT_EQ(form.ArchiveEdit->text(), "/data/flow.db");
  EXPECT_EQ(form.RetryEdit->value(), 2);
  // The list's order matters: index 1 stands for Worst here, and index 0, picked below, comes back
  // as End.
  EXPECT_EQ(form.FailedEvaluationList->currentIndex(), 1);
  EXPECT_EQ(form.TimeoutEdit->text(), "auto");

  // OK takes what the user typed; a timeout that is no number keeps the dialog open.
  QTimer::singleShot(0, &form, [&form] {
    form.ArchiveEdit->setText("/data/other.db");
    // Qt emits textEdited only for typing, not for setText, so the test sends it by hand;
    // activated below is likewise emitted only for a user's choice.
    emit form.ArchiveEdit->textEdited(form.ArchiveEdit->text());
    form.RetryEdit->setValue(0);
    form.FailedEvaluationList->setCurrentIndex(0);
    emit form.FailedEvaluationList->activated(0);
    form.TimeoutEdit->setText("soon");
    // This first attempt must leave one error and the dialog open; the second, with 12.5, ends it.
    form.done(QDialog::Accepted);
    EXPECT_TRUE(form.isVisible());
    form.TimeoutEdit->setText("12.5");
    form.done(QDialog::Accepted);
  });
  // The timer has to be queued before this call, since its steps run in the event loop served
  // here.
  ASSERT_TRUE(form.ExecuteSetup());
  ASSERT_EQ(dialog.Errors.size(), 1u);
  EXPECT_NE(dialog.Errors[0].find("'soon'"), std::string::npos) << dialog.Errors[0];
  const TSearchSettings& settings = form.Settings();
  EXPECT_EQ(settings.Economy.Archive, "/data/other.db");
  EXPECT_EQ(settings.Parallel.RetryFailedEvaluations, 0);
  EXPECT_EQ(settings.Parallel.FailedEvaluation, TFailedEvaluation::End);
  // 12.5 has an exact binary form, so comparing for equality is sound.
  EXPECT_EQ(settings.Parallel.EvaluationTimeout, (TEvaluationTimeout{false, 12.5L}));
}

TEST(LongRunsPicture, DrawsTheCostsOfTheChosenParameterColouredByEpoch) {
  ui_test::EnsureApplication();
  TTestFolder temp;
  const std::string file = temp.Path("runs.db");
  {
    // The inner block destroys the archive object before the dialog opens the same file.
    TEvaluationArchive archive(file);
    const int64_t run = archive.BeginRun("1", false);
    TArchivedSearch search;
    // One line per parameter: two bounds and a name, separated by tabs. The space before the name
    // does not reach the parameter list, which shows "y".
    search.Parameters = "-2\t2\t x\n-2\t2\t y";
    const int64_t id = archive.AddSearch(run, search);
    for (int epoch = 0; epoch <= 4; ++epoch) {
      TEvaluation evaluation;
      // Costs fall from 10 at epoch 0 to 6 at epoch 4 while x rises from 0 to 0.4, giving the five
      // dots expected below.
      evaluation.Cost = 10.0L - epoch;
      archive.Add({id, run, epoch, {0.1L * epoch, -0.5L}, evaluation});
    }
  }
  TArchivePictureDialog picture;
  picture.ShowArchive(file);
  ASSERT_EQ(picture.ParameterList->count(), 2);
  EXPECT_EQ(picture.ParameterList->itemText(1), "y");
  ASSERT_TRUE(picture.Picture());
  // Nothing was selected, so the first parameter is the one pictured.
  EXPECT_EQ(picture.Picture()->Parameter, "x");
  EXPECT_EQ(picture.Picture()->Dots.size(), 5u);
  EXPECT_TRUE(picture.MessageLabel->text().isEmpty());

  // The core draws it: a dot per evaluation, the first epoch blue, the last red.
  TRecordingPaintBox box(640, 400);
  PaintArchivePicture(box, *picture.Picture(), false);
  const std::vector<std::string>& drawn = box.Recording().Operations();
  const auto has = [&drawn](const std::string& operation) {
    // The whole recorded operation must match, coordinates included.
    return std::find(drawn.begin(), drawn.end(), operation) != drawn.end();
  };
  EXPECT_TRUE(has("brush 0,0,255"));
  EXPECT_TRUE(has("brush 255,0,0"));
  EXPECT_TRUE(has("text 70,380,x"));

  TArchivePictureDialog missing;
  missing.ShowArchive("");
  // Message and picture swap roles compared with the dialog above: a text here, and no picture.
  EXPECT_FALSE(missing.MessageLabel->text().isEmpty());
  EXPECT_FALSE(missing.Picture());
}

}  // namespace
