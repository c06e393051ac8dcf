#include "solver/Chart.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/Formatting.h"

namespace {

// Layout of the plot inside the paint box, in pixels.
constexpr int32_t kLeft = 30;           // the vertical axis
constexpr int32_t kTop = 20;            // top margin
constexpr int32_t kBottom = 20;         // bottom margin
constexpr int32_t kRightGap = 30;       // right end of the plot from the right edge
constexpr int32_t kAxisEndGap = 5;      // end of the zero line (and of labels) from the right edge
constexpr int32_t kTickHalf = 5;        // horizontal tick marks reach this far above and below
constexpr int32_t kXLabelSpacing = 35;  // about one epoch label per this many pixels
constexpr int32_t kYLabelSpacing = 20;  // about one value label per this many pixels

// Rounding to the nearest pixel, halves to even (the default rounding mode). Values that are no
// number or lie far outside any screen (a kernel can return anything) are pinned, never UB.
int32_t Round(long double value) {
  if (std::isnan(value)) return 0;
  const long double limit = 1e9L;
  return static_cast<int32_t>(std::llrintl(std::clamp(value, -limit, limit)));
}

// A tick step as an integer: the labels are integers, and a step that rounds to 0 would never
// advance, so it becomes 1.
long double IntegerStep(double step) { return std::max(1.0L, std::nearbyintl(step)); }

std::string IntegerLabel(long double value) {
  if (std::fabs(value) < 1e18L) return std::to_string(static_cast<long long>(value));
  return FixedText(value, '.', 0);
}

struct TVerticalScale {
  long double Span = 0;
  long double Offset = 0;
  long double Scale = 1;
};

// The value range always includes zero.
TVerticalScale VerticalScale(long double chartMin, long double chartMax, int32_t height) {
  TVerticalScale scale;
  if (chartMin * chartMax <= 0) {
    scale.Span = chartMax - chartMin;
    scale.Offset = -chartMin;
  } else if (chartMax < 0) {
    scale.Span = std::fabs(chartMin);
    scale.Offset = -chartMin;
  } else {
    scale.Span = chartMax;
    scale.Offset = 0;
  }
  if (scale.Span > 0) scale.Scale = (height - kTop - kBottom) / scale.Span;
  return scale;
}

}  // namespace

double NiceNumber(double x, bool rounded) {
  if (x == 0) return 0;
  const double sign = x < 0 ? -1.0 : 1.0;
  const double magnitude = std::fabs(x);
  const double exponent = std::trunc(std::log10(magnitude));
  const double power = std::pow(10.0, exponent);
  const double fraction = magnitude / power;
  double nice;
  if (rounded) {
    nice = fraction < 1.5 ? 1 : fraction < 3 ? 2 : fraction < 7 ? 5 : 10;
  } else {
    nice = fraction < 1 ? 1 : fraction < 2 ? 2 : fraction < 5 ? 5 : 10;
  }
  return sign * nice * power;
}

void PaintChart(TPaintBox& box, const TDataVector& history, int32_t epoch, long double& chartMin,
                long double& chartMax) {
  const int64_t count = static_cast<int64_t>(history.size());
  if (count - 1 <= 0) return;
  chartMin = chartMax = history[0];
  for (const long double value : history) {
    chartMin = std::min(chartMin, value);
    chartMax = std::max(chartMax, value);
  }
  const int32_t width = box.Width();
  const int32_t height = box.Height();
  TCanvas& canvas = box.Canvas();

  // Horizontal scale: epochs.
  const int64_t kx = std::max<int64_t>(1, (width - kLeft - kRightGap) / kXLabelSpacing);
  const double xstep = NiceNumber(static_cast<double>(count - 1) / kx, true);
  const double xmax = (std::trunc((count - 1) / xstep) + 1) * xstep;
  const double xscale = xmax != 0 ? (width - kLeft - kRightGap) / xmax : 1.0;

  // Vertical scale: values.
  const TVerticalScale vertical = VerticalScale(chartMin, chartMax, height);
  const auto yOf = [&](long double value) {
    return (height - kBottom) - (value + vertical.Offset) * vertical.Scale;
  };
  const int64_t ky = std::max<int64_t>(1, (height - kTop - kBottom) / kYLabelSpacing);
  double ystep = NiceNumber(static_cast<double>(vertical.Span / ky), true);
  if (ystep == 0) ystep = 1;
  const long double ymax = (std::truncl(vertical.Span / ystep) + 1) * ystep;

  // Frame and axes.
  canvas.SetPenColor(clBlack);
  canvas.SetBrushColor(clWhite);
  canvas.Rectangle(0, 0, width, height);
  canvas.Line(kLeft, kTop, kLeft, height - kBottom);
  const int32_t y0 = (height - kBottom) - Round(vertical.Offset * vertical.Scale);
  canvas.Line(kLeft, y0, width - kAxisEndGap, y0);

  // Epoch ticks, vertical grid lines and labels.
  const int32_t labelWidth = canvas.TextWidth(IntegerLabel(std::nearbyintl(xmax)));
  const long double xIncrement = IntegerStep(xstep);
  for (long double x = 0; x <= xmax; x += xIncrement) {
    const int32_t px = Round(x * xscale + kLeft);
    canvas.SetPenColor(clBlack);
    canvas.Line(px, y0 + kTickHalf, px, y0 - kTickHalf);
    canvas.SetPenColor(clSilver);
    if (x > 0) canvas.Line(px, y0 - kTickHalf, px, kTop);
    int32_t lx = Round(x * xscale + kLeft - labelWidth * 0.5L);
    if (lx + labelWidth > width - kAxisEndGap) lx = width - kAxisEndGap - labelWidth;
    canvas.TextOut(lx, y0 + kTickHalf, IntegerLabel(x));
  }

  // Value ticks, horizontal grid lines and labels (none when the costs are no finite numbers).
  if (std::isfinite(ystep) && std::isfinite(ymax)) {
    const long double yIncrement = IntegerStep(ystep);
    long double y = yIncrement;
    if (chartMin < 0) y += std::truncl(std::truncl(chartMin / ystep) * ystep);
    do {
      const int32_t py = Round(yOf(y));
      canvas.SetPenColor(clBlack);
      canvas.Line(kLeft - 5, py, kLeft + 1, py);
      canvas.SetPenColor(clSilver);
      canvas.Line(kLeft + 1, py, width - kRightGap, py);
      canvas.TextOut(2, py - 5, IntegerLabel(y));
      y += yIncrement;
    } while (y + ystep <= ymax);
  }

  // The curve, up to the epoch just completed.
  canvas.SetPenColor(clBlue);
  int32_t fromX = kLeft;
  int32_t fromY = Round(yOf(history[0]));
  const int64_t last = std::min<int64_t>(epoch, count - 1);
  for (int64_t i = 1; i <= last; ++i) {
    const int32_t toX = Round(i * xscale + kLeft);
    const int32_t toY = Round(yOf(history[i]));
    canvas.Line(fromX, fromY, toX, toY);
    fromX = toX;
    fromY = toY;
  }
}
