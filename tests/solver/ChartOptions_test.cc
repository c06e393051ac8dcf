// The chart's optional ways of drawing: a cost axis in decades and axis titles, and the mapping
// from a pixel column back to the history entry drawn there.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "solver/Chart.h"
#include "support/RecordingCanvas.h"

namespace {

using Ops = std::vector<std::string>;

Ops PaintWith(const TDataVector& history, int32_t epoch, const TChartOptions& options) {
  TRecordingPaintBox box(200, 140);
  long double chartMin = 0;
  long double chartMax = 0;
  PaintChart(box, history, epoch, chartMin, chartMax, options);
  return box.Recording().Operations();
}

Ops CurveOf(const Ops& ops) {
  const auto blue = std::find(ops.rbegin(), ops.rend(), "pen 0,0,255");
  return Ops(blue.base(), ops.end());
}

TEST(ChartOptionsTest, LogarithmicAxisSpreadsSmallCostsOverDecades) {
  const TDataVector history = {1000, 10, 0.1L, 0.001L};
  const Ops ops = PaintWith(history, 3, {.LogarithmicCost = true});
  // Six decades from 1E-3 to 1E3 over the 100 pixels between the margins; the epoch axis lies on
  // the bottom margin.
  EXPECT_TRUE(Has(ops, "line 30,120,195,120"));
  EXPECT_EQ(CurveOf(ops), (Ops{"line 30,20,65,53", "line 65,53,100,87", "line 100,87,135,120"}));
  // Labelled every second decade, so that labels do not crowd.
  EXPECT_TRUE(Has(ops, "text 2,82,0.1"));
  EXPECT_TRUE(Has(ops, "text 2,48,10"));
  EXPECT_TRUE(Has(ops, "text 2,15,1000"));
}

TEST(ChartOptionsTest, LogarithmicAxisPutsCostsOfZeroOnTheBottomAndStaysLinearWithoutPositives) {
  // A search that reaches a cost of exactly zero: the decades of the costs above it and one
  // below them, the zero on the epoch axis.
  const Ops reachesZero = PaintWith({100, 1, 0}, 2, {.LogarithmicCost = true});
  EXPECT_EQ(CurveOf(reachesZero), (Ops{"line 30,20,77,87", "line 77,87,123,120"}));
  EXPECT_TRUE(Has(reachesZero, "text 2,48,10"));
  // Without a cost above zero there is no decade to draw.
  for (const TDataVector& history : {TDataVector{0, -1, -4}, TDataVector{0, 0, 0}}) {
    EXPECT_EQ(PaintWith(history, 2, {.LogarithmicCost = true}), PaintWith(history, 2, {}));
  }
}

TEST(ChartOptionsTest, AxisTitlesTakeRoomAboveAndBelowThePlot) {
  const Ops ops = PaintWith({10, 8, 6, 0}, 3, {.AxisTitles = true});
  EXPECT_TRUE(Has(ops, "line 30,34,30,106"));
  EXPECT_TRUE(Has(ops, "text 2,2,Cost"));
  const auto epoch = std::find_if(ops.begin(), ops.end(), [](const std::string& op) {
    return op.rfind("text ", 0) == 0 && op.find(",124,Epoch") != std::string::npos;
  });
  EXPECT_NE(epoch, ops.end());
  EXPECT_TRUE(Has(PaintWith({1, 0.1L, 0.01L}, 2, {.LogarithmicCost = true, .AxisTitles = true}),
                  "text 2,2,Cost (log)"));
}

// Fitted axes, at any width and epoch limit: the epoch labels never overlap and stay inside
// the box, the curve of a finished search ends where the plot ends (the epoch limit), and the
// cost labels end clear of the axis however large the costs (the axis makes room for them).
TEST(ChartOptionsTest, FittedAxesNeverOverlapAndEndAtTheEpochLimit) {
  constexpr int32_t kCharWidth = 6;  // the recording canvas's
  for (const int32_t width : {60, 95, 200, 486, 700, 1400, 2600}) {
    for (const int64_t count : {2, 11, 101, 1001, 10001, 32768}) {
      SCOPED_TRACE("width " + std::to_string(width) + ", " + std::to_string(count) + " entries");
      TDataVector history(static_cast<size_t>(count));
      for (int64_t i = 0; i < count; ++i) history[i] = 250000.0L / (1 + i);
      TRecordingPaintBox box(width, 140);
      long double chartMin = 0;
      long double chartMax = 0;
      int32_t left = 0;
      PaintChart(box, history, static_cast<int32_t>(count - 1), chartMin, chartMax,
                 {.FittedAxes = true, .PlotLeft = &left});
      EXPECT_GE(left, 30);
      const Ops ops = box.Recording().Operations();
      int32_t lastRight = -1;
      for (const std::string& op : ops) {
        int32_t x = 0;
        int32_t y = 0;
        char label[64] = {};
        if (std::sscanf(op.c_str(), "text %d,%d,%63s", &x, &y, label) != 3) continue;
        const int32_t right = x + kCharWidth * static_cast<int32_t>(std::string(label).size());
        if (y == 125) {  // an epoch label, below the axis on the bottom margin
          EXPECT_GE(x, lastRight + 1) << op;
          EXPECT_LE(right, width - 5) << op;
          lastRight = right;
        } else {
          EXPECT_LE(right, left - 6) << op;
        }
      }
      const Ops curve = CurveOf(ops);
      ASSERT_FALSE(curve.empty());
      int32_t x1 = 0;
      int32_t y1 = 0;
      int32_t x2 = 0;
      int32_t y2 = 0;
      ASSERT_EQ(std::sscanf(curve.back().c_str(), "line %d,%d,%d,%d", &x1, &y1, &x2, &y2), 4);
      EXPECT_EQ(x2, std::max(left, width - 30)) << curve.back();
    }
  }
}

// As designed, costs below one get no labelled tick (the labels are integers); fitted, they do.
TEST(ChartOptionsTest, FittedAxesLabelCostsBelowOne) {
  const TDataVector history = {0.5L, 0.2L, 0.1L, 0.05L};
  const auto fractionLabels = [](const Ops& ops) {
    return std::count_if(ops.begin(), ops.end(), [](const std::string& op) {
      return op.rfind("text ", 0) == 0 && op.find(",0.") != std::string::npos;
    });
  };
  EXPECT_EQ(fractionLabels(PaintWith(history, 3, {})), 0);
  const Ops fitted = PaintWith(history, 3, {.FittedAxes = true});
  EXPECT_GE(fractionLabels(fitted), 4);
  EXPECT_TRUE(std::find(fitted.begin(), fitted.end(), "text 5,95,0.1") != fitted.end());
}

TEST(ChartOptionsTest, PixelColumnsMapBackToTheEntriesDrawnThere) {
  // 200 pixels wide, four entries: 35 pixels an epoch from x = 30.
  const struct {
    int32_t x;
    int64_t entry;
  } cases[] = {{29, -1}, {30, 0}, {47, 0}, {48, 1}, {65, 1}, {135, 3}, {199, 3}};
  for (const auto& c : cases) EXPECT_EQ(ChartEntryAt(200, 4, c.x), c.entry) << c.x;
  EXPECT_EQ(ChartEntryAt(200, 1, 100), -1);
}

}  // namespace
