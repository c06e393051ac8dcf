/*
 * Paints cost histories onto a canvas that records each drawing call as text, then compares those
 * strings with pixel positions worked out by hand. The helpers paint with default options and pick
 * the text calls out of the recording, so a test can check the whole sequence or just its labels.
 * Most boxes are 200 by 140, which leaves a plot of 140 by 100 pixels inside the margins. The
 * rounding of tick steps is tested by itself first, because the expected labels depend on it. The
 * last test sends the same painting to an SVG canvas and on to a file.
 */
#include "solver/Chart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "solver/SvgCanvas.h"
#include "support/RecordingCanvas.h"
#include "support/TempFolder.h"

namespace {

using Ops = std::vector<std::string>;

// The scale limits PaintChart hands back are dropped here; tests that check them call it directly.
Ops Paint(TRecordingPaintBox& box, const TDataVector& history, int32_t epoch) {
  long double chartMin = 0;
  long double chartMax = 0;
  PaintChart(box, history, epoch, chartMin, chartMax);
  return box.Recording().Operations();
}

Ops TextsOf(const Ops& ops) {
  Ops texts;
  for (const std::string& op : ops) {
    if (op.rfind("text ", 0) == 0) texts.push_back(op);
  }
  return texts;
}

// Value labels start at x = 2. The comma in the prefix matters: without it the epoch label "text
// 27,125,0" would match too.
std::string FirstValueLabel(const Ops& ops) {
  for (const std::string& text : TextsOf(ops)) {
    if (text.rfind("text 2,", 0) == 0) return text;
  }
  return "";
}

TEST(NiceNumberTest, RoundsToOneTwoFiveOrTenTimesAPowerOfTen) {
  struct Case {
    double x;
    bool rounded;
    double expected;
  };
  // With rounding, 1.4 goes down to 1 and 3 up to 5; without it the result lies above the input,
  // so 5 gives 10. Below one the steps are coarse: 0.027 gives 0.1 and 0.5 gives 1. The sign is
  // kept.
  const Case cases[] = {
      {0, true, 0},     {0.027, true, 0.1}, {0.1, true, 0.1}, {0.5, true, 1},  {0.75, true, 1},
      {1.4, true, 1},   {2.5, true, 2},     {3, true, 5},     {7, true, 10},   {150, true, 200},
      {-40, true, -50}, {1.5, false, 2},    {0.5, false, 1},  {4.9, false, 5}, {5, false, 10},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(NiceNumber(c.x, c.rounded), c.expected) << c.x << " rounded " << c.rounded;
  }
}

TEST(PaintChartTest, DrawsTheExactPrimitivesOfASmallHistory) {
  TRecordingPaintBox box(200, 140);
  // Both limits start at 1, a value neither should end with, so the checks below prove that each
  // was written.
  long double chartMin = 1;
  long double chartMax = 1;
  PaintChart(box, {10, 8, 6, 0}, 2, chartMin, chartMax);
  EXPECT_EQ(chartMin, 0);
  EXPECT_EQ(chartMax, 10);
  const Ops expected = {
      // frame, vertical axis, zero line on the bottom margin
      "pen 0,0,0", "brush 255,255,255", "rect 0,0,200,140", "line 30,20,30,120",
      "line 30,120,195,120",
      // epoch ticks: step 1, 35 pixels apart; grid lines from x = 1 on
      "pen 0,0,0", "line 30,125,30,115", "pen 192,192,192", "text 27,125,0", "pen 0,0,0",
      "line 65,125,65,115", "pen 192,192,192", "line 65,115,65,20", "text 62,125,1", "pen 0,0,0",
      "line 100,125,100,115", "pen 192,192,192", "line 100,115,100,20", "text 97,125,2",
      "pen 0,0,0", "line 135,125,135,115", "pen 192,192,192", "line 135,115,135,20",
      "text 132,125,3", "pen 0,0,0", "line 170,125,170,115", "pen 192,192,192",
      "line 170,115,170,20", "text 167,125,4",
      // value ticks: step 2, 10 pixels per unit
      "pen 0,0,0", "line 25,100,31,100", "pen 192,192,192", "line 31,100,170,100", "text 2,95,2",
      "pen 0,0,0", "line 25,80,31,80", "pen 192,192,192", "line 31,80,170,80", "text 2,75,4",
      "pen 0,0,0", "line 25,60,31,60", "pen 192,192,192", "line 31,60,170,60", "text 2,55,6",
      "pen 0,0,0", "line 25,40,31,40", "pen 192,192,192", "line 31,40,170,40", "text 2,35,8",
      "pen 0,0,0", "line 25,20,31,20", "pen 192,192,192", "line 31,20,170,20", "text 2,15,10",
      // the curve stops at entry FEpoch (2), not at the entry written last
      "pen 0,0,255", "line 30,20,65,40", "line 65,40,100,60"};
  // The order counts as much as the content, since a pen applies to the lines drawn after it.
  EXPECT_EQ(box.Recording().Operations(), expected);
}

TEST(PaintChartTest, PositiveValuesPutTheZeroLineOnTheBottomMargin) {
  TRecordingPaintBox box(200, 140);
  const Ops ops = Paint(box, {10, 7, 5, 0, 0}, 2);
  EXPECT_TRUE(Has(ops, "line 30,120,195,120"));
  // ystep = NiceNumber(10 / 5) = 2: the first value label is 2.
  EXPECT_EQ(FirstValueLabel(ops), "text 2,95,2");
}

TEST(PaintChartTest, NegativeValuesPutTheZeroLineOnTheTopMargin) {
  TRecordingPaintBox box(200, 140);
  // No entry is zero, yet the scale reaches up to it: 100 pixels for 10 units put -4 at 20 + 40 =
  // 60.
  const Ops ops = Paint(box, {-4, -8, -10}, 2);
  EXPECT_TRUE(Has(ops, "line 30,20,195,20"));
  // The most negative value lies on the bottom margin, the start value in between.
  EXPECT_TRUE(Has(ops, "line 30,60,77,100"));
  EXPECT_TRUE(Has(ops, "line 77,100,123,120"));
  // The first value label: Trunc(Trunc(-10 / 2) * 2) + 2.
  EXPECT_TRUE(Has(ops, "text 2,95,-8"));
}

TEST(PaintChartTest, DrawsNothingForAHistoryOfOneOrNoEntries) {
  for (const TDataVector& history : {TDataVector{}, TDataVector{5}}) {
    TRecordingPaintBox box(200, 140);
    long double chartMin = 3;
    long double chartMax = 4;
    PaintChart(box, history, 0, chartMin, chartMax);
    EXPECT_TRUE(box.Recording().Operations().empty());
    // The limit keeps the caller's value, so nothing may be written to it before the history's
    // length is checked.
    EXPECT_EQ(chartMin, 3);
  }
}

TEST(PaintChartTest, EpochZeroDrawsFrameAxesAndTicksButNoCurve) {
  TRecordingPaintBox box(200, 140);
  const Ops ops = Paint(box, {10, 8, 0}, 0);
  EXPECT_EQ(ops.front(), "pen 0,0,0");
  // The blue pen is chosen but no line follows: a curve up to epoch n has n segments, here none.
  EXPECT_EQ(ops.back(), "pen 0,0,255");
}

TEST(PaintChartTest, NarrowBoxStillGetsOneEpochStep) {
  for (const int32_t width : {80, 40}) {
    TRecordingPaintBox box(width, 140);
    // Parentheses make eleven entries of 1; braces would make the two entries 11 and 1. At width
    // 40 the side margins of 30 are together wider than the box.
    const Ops ops = Paint(box, TDataVector(11, 1), 10);
    // kx = 1: step NiceNumber(10) = 10, so ticks at 0, 10 and 20.
    int labels = 0;
    for (const std::string& text : TextsOf(ops)) {
      if (text.find(",125,") != std::string::npos) ++labels;
    }
    EXPECT_EQ(labels, 3) << "width " << width;
  }
}

TEST(PaintChartTest, LastEpochLabelStaysInsideTheRightEdge) {
  TRecordingPaintBox box(200, 140, 30);  // the label "12" is 60 pixels wide
  // The axis runs one step past the last index: 10 + 2 = 12, which puts the label "12" at the
  // plot's right end.
  const Ops ops = Paint(box, TDataVector(11, 1), 10);
  // Centred on x = 170 it would end at 200; it is moved to end 5 pixels from the edge.
  EXPECT_TRUE(Has(ops, "text 135,125,12"));
  EXPECT_TRUE(Has(ops, "text 0,125,0"));
}

TEST(PaintChartTest, TickStepsBelowOneHalfBecomeOne) {
  // Costs below 1 give a value step of 0.1, few epochs on a wide box an epoch step of 0.1.
  TRecordingPaintBox box(1000, 140);
  const Ops ops = Paint(box, {0.2L, 0.1L, 0.05L}, 2);
  const Ops texts = TextsOf(ops);
  // The epoch axis ends at 2 + 0.1, so an epoch takes 940 / 2.1 = 447.6 pixels although the labels
  // step by 1. The cost scale has 100 pixels for 0.2, or 500 a unit: the tick for 1 lies at 120 -
  // 500 = -380, its text 5 higher.
  const Ops expected = {"text 27,125,0", "text 475,125,1", "text 922,125,2", "text 2,-385,1"};
  EXPECT_EQ(texts, expected);
}

TEST(PaintChartTest, SurvivesCostsThatAreNoFiniteNumbers) {
  TRecordingPaintBox box(200, 140);
  for (const long double odd : {std::numeric_limits<long double>::infinity(),
                                std::numeric_limits<long double>::quiet_NaN()}) {
    // Empties the shared box, so that the second value cannot pass on calls recorded for the
    // first.
    box.Recording().Clear();
    const Ops ops = Paint(box, {odd, 0, -1}, 2);
    // No positions are expected, only that painting returns and has drawn something.
    EXPECT_FALSE(ops.empty());
  }
}

TEST(SvgCanvasTest, KeepsOnlyTheLatestPaintingAndWritesAFile) {
  TSvgPaintBox box(200, 140);
  long double chartMin = 0;
  long double chartMax = 0;
  PaintChart(box, {3, 2, 1}, 1, chartMin, chartMax);
  // Paints again on the same box with a later epoch; the single background counted below shows
  // that the first painting was replaced, not added to.
  PaintChart(box, {3, 2, 1}, 2, chartMin, chartMax);
  const std::string document = box.Svg().Document();
  EXPECT_EQ(document.find("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"140\""),
            document.find("<svg"));
  size_t backgrounds = 0;
  for (size_t at = document.find("fill=\"rgb(255,255,255)\" stroke"); at != std::string::npos;
       at = document.find("fill=\"rgb(255,255,255)\" stroke", at + 1)) {
    ++backgrounds;
  }
  EXPECT_EQ(backgrounds, 1u);
  EXPECT_NE(document.find("stroke=\"rgb(0,0,255)\""), std::string::npos);
  EXPECT_NE(document.find(">2</text>"), std::string::npos);

  TTempFolder folder;
  box.Svg().SaveToFile(folder.File("chart.svg"));
  EXPECT_EQ(ReadBytes(folder.File("chart.svg")), document);
  // Saving does not create the folder: a path into a missing one throws.
  EXPECT_THROW(box.Svg().SaveToFile(folder.File("missing/chart.svg")), EInOutError);
}

}  // namespace
