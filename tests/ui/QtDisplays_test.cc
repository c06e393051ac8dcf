#include "QtDisplays.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QScrollBar>

#include "MainWindowTestSupport.h"

using main_window_test::EnsureApplication;
using main_window_test::Lines;
using Strings = std::vector<std::string>;

namespace {

class QtDisplaysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureApplication(); }
};

TEST_F(QtDisplaysTest, LogListAddsReplacesAndDeletesLines) {
  QListWidget list;
  TQtLogList log(&list);
  EXPECT_TRUE(list.uniformItemSizes());

  log.DeleteLastLine();          // nothing to delete
  log.ReplaceLastLine("first");  // on an empty list: becomes its first line
  log.AddLine("second");
  log.ReplaceLastLine("second, final");
  log.AddLine("");
  EXPECT_EQ(Lines(&list), (Strings{"first", "second, final", ""}));
  log.DeleteLastLine();
  EXPECT_EQ(Lines(&list), (Strings{"first", "second, final"}));
  log.Clear();
  EXPECT_EQ(list.count(), 0);
}

// While batching, the list takes nothing until the batch is flushed, and then the lines as the
// log ended up: replacing and deleting act on the waiting lines first, then on the list's.
TEST_F(QtDisplaysTest, BatchedLinesReachTheListTogetherAsTheLogEndedUp) {
  QListWidget list;
  TQtLogList log(&list);
  log.AddLine("header");
  log.SetBatching(true);
  int insertions = 0;
  QObject::connect(list.model(), &QAbstractItemModel::rowsInserted, [&] { ++insertions; });

  log.ReplaceLastLine("header, final");  // a line of the list: replaced at once
  EXPECT_EQ(Lines(&list), (Strings{"header, final"}));
  log.AddLine("status");
  log.ReplaceLastLine("POS 1");
  log.AddLine("status");
  log.DeleteLastLine();
  log.AddLine("POS 2");
  log.AddLine("");
  EXPECT_EQ(Lines(&list), (Strings{"header, final"}));
  log.FlushBatch();
  EXPECT_EQ(Lines(&list), (Strings{"header, final", "POS 1", "POS 2", ""}));
  EXPECT_EQ(insertions, 1);

  log.DeleteLastLine();  // the batch is empty: the list's last line goes
  log.AddLine("end");
  log.SetBatching(false);  // adds what waits
  EXPECT_EQ(Lines(&list), (Strings{"header, final", "POS 1", "POS 2", "end"}));
  log.AddLine("after");  // straight to the list
  EXPECT_EQ(list.count(), 5);
  log.SetBatching(true);
  log.AddLine("waiting");
  log.Clear();
  log.FlushBatch();
  EXPECT_EQ(list.count(), 0);
}

TEST_F(QtDisplaysTest, LogFollowsNewLinesUnlessTheUserScrolledAway) {
  QListWidget list;
  list.resize(200, 60);
  list.show();
  TQtLogList log(&list);
  for (int i = 0; i < 50; ++i) log.AddLine("line " + std::to_string(i));
  // The list scrolls once its lines are laid out, which it does when it next gets its turn.
  QCoreApplication::processEvents();
  QScrollBar* bar = list.verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());

  bar->setValue(0);  // the user reads the start
  log.AddLine("one more");
  QCoreApplication::processEvents();
  EXPECT_EQ(bar->value(), 0);

  bar->setValue(bar->maximum());  // and goes back to the end
  log.AddLine("and another");
  QCoreApplication::processEvents();
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(list.item(list.count() - 1)->text(), "and another");
}

TEST_F(QtDisplaysTest, CanvasKeepsTheClassicPixelRules) {
  QImage image(20, 20, QImage::Format_RGB32);
  image.fill(Qt::green);
  {
    QPainter painter(&image);
    TQtCanvas canvas(painter);
    canvas.SetPenColor(clBlack);
    canvas.SetBrushColor(clWhite);
    canvas.Rectangle(0, 0, 10, 10);
    canvas.SetPenColor(clBlue);
    canvas.Line(12, 0, 12, 19);
  }
  // The outline covers 0..9; the right and bottom edges (10) stay outside.
  EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 0));
  EXPECT_EQ(image.pixel(9, 9), qRgb(0, 0, 0));
  EXPECT_EQ(image.pixel(5, 5), qRgb(255, 255, 255));
  EXPECT_EQ(image.pixel(10, 10), QColor(Qt::green).rgb());
  EXPECT_EQ(image.pixel(12, 5), qRgb(0, 0, 255));
}

TEST_F(QtDisplaysTest, TextIsDrawnOnTheBrushColourAndMeasured) {
  QImage image(100, 30, QImage::Format_RGB32);
  image.fill(Qt::green);
  int width = 0;
  {
    QPainter painter(&image);
    TQtCanvas canvas(painter);
    canvas.SetBrushColor(clWhite);
    width = canvas.TextWidth("100");
    canvas.TextOut(2, 2, "100");
  }
  ASSERT_GT(width, 0);
  EXPECT_EQ(image.pixel(2, 2), qRgb(255, 255, 255));
  EXPECT_EQ(image.pixel(2 + width + 1, 2), QColor(Qt::green).rgb());
}

TEST_F(QtDisplaysTest, PaintBoxDrawsOnlyInsideItsPaintEvent) {
  TQtPaintBox box;
  box.resize(60, 40);
  // Outside a paint event the drawing goes nowhere, but text is still measured.
  TCanvas& outside = box.Canvas();
  outside.Rectangle(0, 0, 60, 40);
  EXPECT_GT(outside.TextWidth("12"), 0);

  int paints = 0;
  box.OnPaint = [&] {
    ++paints;
    TCanvas& canvas = box.Canvas();
    canvas.SetPenColor(clBlue);
    canvas.SetBrushColor(clBlue);
    canvas.Rectangle(0, 0, box.Width(), box.Height());
  };
  const QImage image = box.grab().toImage();
  EXPECT_EQ(paints, 1);
  EXPECT_EQ(image.pixel(30, 20), qRgb(0, 0, 255));
}

}  // namespace
