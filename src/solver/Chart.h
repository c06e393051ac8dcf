#pragma once

#include <cstdint>
#include <vector>

#include "model/DataStructures.h"
#include "solver/Displays.h"

// The progress chart: the cost history of a search, one value per epoch.

// A round number near x: 1, 2, 5 or 10 times a power of ten, with the sign of x. The exponent
// is log10|x| truncated toward zero (so 0.5 gives 1 and 0.027 gives 0.1 when rounded).
double NiceNumber(double x, bool rounded);

// Ways of drawing the chart beyond the plain one; all off by default.
struct TChartOptions {
  // The cost axis in decades, so that small costs do not flatten onto the zero line. Costs at or
  // below zero are drawn on the epoch axis at the bottom; when no cost is above zero the axis
  // stays linear.
  bool LogarithmicCost = false;
  // "Epoch" below the epoch axis and "Cost" above the cost axis.
  bool AxisTitles = false;
  // Axes fitted to the box and its font: the epoch axis ends at the last entry (the epoch
  // limit) instead of the next round step, epoch labels are spaced so that they never overlap,
  // and cost labels end clear of the axis (large ones shortened to k, M, G).
  bool FittedAxes = false;
  // Where a painting writes the left edge of its plot (the cost axis: 30 pixels, further right
  // for wide fitted labels), so that the mouse can be mapped back; nothing when null.
  int32_t* PlotLeft = nullptr;
};

// Draws history (entry 0 the start, entry e + 1 the value after epoch e) on the paint box, the
// curve ending at entry `epoch`. Stores the smallest and largest entry in chartMin/chartMax.
// Draws nothing for a history with fewer than two entries. Runs on the user-interface thread.
void PaintChart(TPaintBox& box, const TDataVector& history, int32_t epoch, long double& chartMin,
                long double& chartMax, const TChartOptions& options = {});

// One curve of the chart: a cost history drawn up to entry `Epoch`, in a colour.
struct TChartCurve {
  const TDataVector* History = nullptr;
  int32_t Epoch = 0;
  TColor Color = clBlue;
};

// Several curves on one pair of axes (the searches of several starts), scaled to them all and
// drawn in the order given, so the last one lies on top. PaintChart is the one-curve case.
void PaintCharts(TPaintBox& box, const std::vector<TChartCurve>& curves, long double& chartMin,
                 long double& chartMax, const TChartOptions& options = {});

// The history entry whose point PaintChart draws nearest to the pixel column x, in a box `width`
// pixels wide showing `count` entries with the cost axis at plotLeft; -1 left of the cost axis
// or without a curve.
int64_t ChartEntryAt(int32_t width, int64_t count, int32_t x, const TChartOptions& options = {},
                     int32_t plotLeft = 30);
