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
constexpr int32_t kTitleHeight = 14;    // room an axis title takes above or below the plot
constexpr int32_t kLabelGap = 8;        // fitted axes: least room between two epoch labels
constexpr int32_t kValueLabelGap = 7;   // fitted axes: from a cost label to the cost axis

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
TVerticalScale VerticalScale(long double chartMin, long double chartMax, int32_t height,
                             int32_t top, int32_t bottom) {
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
  if (scale.Span > 0) scale.Scale = (height - top - bottom) / scale.Span;
  return scale;
}

struct THorizontalScale {
  double Step = 1;   // epochs between two ticks
  double Max = 0;    // the last tick
  double Scale = 1;  // pixels per epoch
};

THorizontalScale HorizontalScale(int32_t width, int64_t count) {
  THorizontalScale scale;
  const int64_t kx = std::max<int64_t>(1, (width - kLeft - kRightGap) / kXLabelSpacing);
  scale.Step = NiceNumber(static_cast<double>(count - 1) / kx, true);
  scale.Max = (std::trunc((count - 1) / scale.Step) + 1) * scale.Step;
  scale.Scale = scale.Max != 0 ? (width - kLeft - kRightGap) / scale.Max : 1.0;
  return scale;
}

// The smallest of 1, 2, 5 times a power of ten that is at least `least` (and at least 1).
double RoundStepAtLeast(double least) {
  double power = 1;
  while (power * 10 <= least && std::isfinite(power)) power *= 10;
  for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
    if (factor * power >= least) return factor * power;
  }
  return 10 * power;
}

// The fitted epoch axis: it ends at the last entry, and its ticks lie far enough apart for
// labels `labelWidth` pixels wide.
THorizontalScale FittedHorizontalScale(int32_t width, int64_t count, int32_t labelWidth,
                                       int32_t left) {
  THorizontalScale scale;
  scale.Max = static_cast<double>(count - 1);
  // A box too narrow for a plot still gets its one epoch step.
  scale.Scale = std::max(0, width - left - kRightGap) / scale.Max;
  scale.Step = scale.Scale > 0 ? RoundStepAtLeast((labelWidth + kLabelGap) / scale.Scale)
                               : RoundStepAtLeast(scale.Max);
  return scale;
}

THorizontalScale HorizontalScaleFor(const TChartOptions& options, int32_t width, int64_t count,
                                    TCanvas* canvas, int32_t left) {
  if (!options.FittedAxes) return HorizontalScale(width, count);
  // The widest label is that of the last entry; without a canvas (the readout) only the scale
  // counts, which does not depend on it.
  const int32_t labelWidth =
      canvas ? canvas->TextWidth(IntegerLabel(static_cast<long double>(count - 1))) : 0;
  return FittedHorizontalScale(width, count, labelWidth, left);
}

// A cost label of fitted axes: the integer up to 9999, shortened to thousands, millions, ...
// beyond, so that the plot keeps most of the width.
std::string ShortValueLabel(long double value) {
  std::string label = IntegerLabel(value);
  static const char* const kSuffixes[] = {"k", "M", "G", "T", "P"};
  long double scaled = value;
  for (const char* suffix : kSuffixes) {
    if (std::fabs(scaled) < 10000) break;
    scaled /= 1000;
    label = FixedText(scaled, '.', std::fabs(scaled) < 10 ? 1 : 0);
    if (label.size() > 2 && label.substr(label.size() - 2) == ".0") label.resize(label.size() - 2);
    label += suffix;
  }
  return label;
}

// A tick of the cost axis: where it is drawn and its label.
struct TValueTick {
  int32_t Y = 0;
  std::string Label;
};

// The label of the decade 10^exponent: plain digits near 1, "1E" and the exponent further out.
std::string DecadeLabel(int32_t exponent) {
  if (exponent >= 0 && exponent <= 4) return "1" + std::string(static_cast<size_t>(exponent), '0');
  if (exponent < 0 && exponent >= -3) {
    return "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + "1";
  }
  return "1E" + std::to_string(exponent);
}

// The label of mantissa × 10^exponent (mantissa 1, 2 or 5), written like DecadeLabel.
std::string LogTickLabel(int32_t mantissa, int32_t exponent) {
  const std::string decade = DecadeLabel(exponent);
  if (mantissa == 1) return decade;
  if (decade.rfind("1E", 0) == 0) return std::to_string(mantissa) + decade.substr(1);
  // Plain digits: the one "1" becomes the mantissa.
  std::string label = decade;
  label[label.rfind('1')] = static_cast<char>('0' + mantissa);
  return label;
}

// The cost axis in decades, from the decade below the smallest cost to the one above the
// largest; the epoch axis lies on the bottom margin. Returns the decade bounds.
struct TLogScale {
  int32_t Low = 0;
  int32_t High = 1;
  long double Scale = 1;  // pixels per decade
};

// With costs at or below zero (drawn at the bottom) the decade below the smallest positive cost
// is added, so that they stay apart from it.
TLogScale LogScale(long double positiveMin, long double chartMax, bool belowZero, int32_t height,
                   int32_t top, int32_t bottom) {
  TLogScale scale;
  // A cost of exactly a power of ten is its own decade, rounding errors of log10 aside.
  const long double tolerance = 1e-9L;
  scale.Low =
      static_cast<int32_t>(std::floor(std::log10(positiveMin) + tolerance)) - (belowZero ? 1 : 0);
  scale.High = static_cast<int32_t>(std::ceil(std::log10(chartMax) - tolerance));
  if (scale.High <= scale.Low) scale.High = scale.Low + 1;
  scale.Scale = (height - top - bottom) / static_cast<long double>(scale.High - scale.Low);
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
                long double& chartMax, const TChartOptions& options) {
  PaintCharts(box, {TChartCurve{&history, epoch, clBlue}}, chartMin, chartMax, options);
}

void PaintCharts(TPaintBox& box, const std::vector<TChartCurve>& curves, long double& chartMin,
                 long double& chartMax, const TChartOptions& options) {
  int64_t count = 0;
  for (const TChartCurve& curve : curves) {
    count = std::max(count, static_cast<int64_t>(curve.History->size()));
  }
  if (count - 1 <= 0) return;
  // Every entry counts, those of epochs not yet run too (they are 0).
  chartMin = chartMax = (*curves.front().History)[0];
  for (const TChartCurve& curve : curves) {
    for (const long double value : *curve.History) {
      chartMin = std::min(chartMin, value);
      chartMax = std::max(chartMax, value);
    }
  }
  const int32_t width = box.Width();
  const int32_t height = box.Height();
  TCanvas& canvas = box.Canvas();
  const int32_t top = kTop + (options.AxisTitles ? kTitleHeight : 0);
  const int32_t bottom = kBottom + (options.AxisTitles ? kTitleHeight : 0);
  // Decades need costs above zero: those at or below it lie on the epoch axis at the bottom.
  long double positiveMin = chartMax;
  for (const TChartCurve& curve : curves) {
    for (const long double value : *curve.History) {
      if (value > 0) positiveMin = std::min(positiveMin, value);
    }
  }
  const bool logarithmic = options.LogarithmicCost && chartMax > 0 && std::isfinite(chartMax);

  // Vertical scale: values, or their decades.
  const TVerticalScale vertical = VerticalScale(chartMin, chartMax, height, top, bottom);
  const TLogScale decades =
      logarithmic ? LogScale(positiveMin, chartMax, chartMin <= 0, height, top, bottom)
                  : TLogScale{};
  const auto yOf = [&](long double value) -> long double {
    if (logarithmic && value <= 0) return height - bottom;
    if (logarithmic) return (height - bottom) - (std::log10(value) - decades.Low) * decades.Scale;
    return (height - bottom) - (value + vertical.Offset) * vertical.Scale;
  };
  const int64_t ky = std::max<int64_t>(1, (height - top - bottom) / kYLabelSpacing);
  double ystep = NiceNumber(static_cast<double>(vertical.Span / ky), true);
  if (ystep == 0) ystep = 1;
  const long double ymax = (std::truncl(vertical.Span / ystep) + 1) * ystep;

  // The cost ticks come first: fitted, the plot begins where their widest label leaves room.
  std::vector<TValueTick> valueTicks;
  if (logarithmic) {
    // A tick per decade from the bottom one, or per few decades when they would crowd; within
    // few decades, ticks at 2 and 5 times each decade too, so that the axis reads.
    const int32_t decadeCount = decades.High - decades.Low;
    const int32_t every = static_cast<int32_t>(std::max<int64_t>(1, (decadeCount + ky - 1) / ky));
    const bool subdivided = every == 1 && 3 * decadeCount <= ky;
    for (int32_t exponent = decades.Low; exponent <= decades.High; exponent += every) {
      for (const int32_t mantissa : {1, 2, 5}) {
        if (mantissa > 1 && (!subdivided || exponent == decades.High)) break;
        const long double at =
            exponent - decades.Low + std::log10(static_cast<long double>(mantissa));
        valueTicks.push_back(
            {Round((height - bottom) - at * decades.Scale), LogTickLabel(mantissa, exponent)});
      }
    }
  } else if (std::isfinite(ystep) && std::isfinite(ymax) &&
             !(options.FittedAxes && vertical.Span == 0)) {
    // None when the costs are no finite numbers, nor, fitted, before there is a cost to scale. As
    // designed the labels are integers, so costs below one get no tick of their own; fitted, the
    // ticks keep a fractional step.
    const bool fractional = options.FittedAxes && ystep < 1;
    const int decimals = fractional ? static_cast<int>(std::ceil(-std::log10(ystep) - 1e-9)) : 0;
    const long double yIncrement = fractional ? ystep : IntegerStep(ystep);
    long double y = yIncrement;
    if (chartMin < 0) {
      y += fractional ? std::truncl(chartMin / ystep) * ystep
                      : std::truncl(std::truncl(chartMin / ystep) * ystep);
    }
    do {
      std::string label = IntegerLabel(y);
      if (fractional) label = FixedText(y, '.', decimals);
      if (options.FittedAxes && !fractional) label = ShortValueLabel(y);
      valueTicks.push_back({Round(yOf(y)), label});
      y += yIncrement;
    } while (y + ystep <= ymax + (fractional ? ystep * 1e-6 : 0));
  }
  int32_t left = kLeft;
  if (options.FittedAxes) {
    for (const TValueTick& tick : valueTicks) {
      left = std::max(left, 2 + canvas.TextWidth(tick.Label) + kValueLabelGap);
    }
  }
  if (options.PlotLeft != nullptr) *options.PlotLeft = left;

  // Horizontal scale: epochs.
  const THorizontalScale horizontal = HorizontalScaleFor(options, width, count, &canvas, left);
  const double xstep = horizontal.Step;
  const double xmax = horizontal.Max;
  const double xscale = horizontal.Scale;

  // Frame and axes.
  canvas.SetPenColor(clBlack);
  canvas.SetBrushColor(clWhite);
  canvas.Rectangle(0, 0, width, height);
  canvas.Line(left, top, left, height - bottom);
  const int32_t y0 =
      logarithmic ? height - bottom : (height - bottom) - Round(vertical.Offset * vertical.Scale);
  canvas.Line(left, y0, width - kAxisEndGap, y0);

  // Epoch ticks, vertical grid lines and labels.
  const int32_t labelWidth = canvas.TextWidth(IntegerLabel(std::nearbyintl(xmax)));
  const long double xIncrement = IntegerStep(xstep);
  int32_t lastLabelRight = 0;
  for (long double x = 0; x <= xmax; x += xIncrement) {
    const int32_t px = Round(x * xscale + left);
    canvas.SetPenColor(clBlack);
    canvas.Line(px, y0 + kTickHalf, px, y0 - kTickHalf);
    canvas.SetPenColor(clSilver);
    if (x > 0) canvas.Line(px, y0 - kTickHalf, px, top);
    int32_t lx = Round(x * xscale + left - labelWidth * 0.5L);
    if (lx + labelWidth > width - kAxisEndGap) lx = width - kAxisEndGap - labelWidth;
    // Fitted, a label that would run into the one before it (the last, moved in from the
    // right edge) is left out.
    if (options.FittedAxes && x > 0 && lx < lastLabelRight + kLabelGap / 2) continue;
    canvas.TextOut(lx, y0 + kTickHalf, IntegerLabel(x));
    lastLabelRight = lx + labelWidth;
  }

  // Cost ticks, horizontal grid lines and labels: at the left edge as designed, or fitted,
  // ending clear of the tick marks.
  for (const TValueTick& tick : valueTicks) {
    canvas.SetPenColor(clBlack);
    canvas.Line(left - 5, tick.Y, left + 1, tick.Y);
    canvas.SetPenColor(clSilver);
    canvas.Line(left + 1, tick.Y, width - kRightGap, tick.Y);
    const int32_t lx =
        options.FittedAxes ? left - kValueLabelGap - canvas.TextWidth(tick.Label) : 2;
    canvas.TextOut(lx, tick.Y - 5, tick.Label);
  }

  if (options.AxisTitles) {
    canvas.SetPenColor(clBlack);
    canvas.TextOut(2, 2, logarithmic ? "Cost (log)" : "Cost");
    const std::string epochTitle = "Epoch";
    canvas.TextOut(width - kAxisEndGap - canvas.TextWidth(epochTitle), height - kTitleHeight - 2,
                   epochTitle);
  }

  // The curves, each up to the epoch just completed.
  for (const TChartCurve& curve : curves) {
    const TDataVector& history = *curve.History;
    if (history.empty()) continue;
    canvas.SetPenColor(curve.Color);
    int32_t fromX = left;
    int32_t fromY = Round(yOf(history[0]));
    const int64_t last = std::min<int64_t>(curve.Epoch, static_cast<int64_t>(history.size()) - 1);
    for (int64_t i = 1; i <= last; ++i) {
      const int32_t toX = Round(i * xscale + left);
      const int32_t toY = Round(yOf(history[i]));
      canvas.Line(fromX, fromY, toX, toY);
      fromX = toX;
      fromY = toY;
    }
  }
}

int64_t ChartEntryAt(int32_t width, int64_t count, int32_t x, const TChartOptions& options,
                     int32_t plotLeft) {
  if (count < 2 || x < plotLeft) return -1;
  const THorizontalScale horizontal = HorizontalScaleFor(options, width, count, nullptr, plotLeft);
  if (horizontal.Scale <= 0) return 0;
  const long double entry =
      std::nearbyintl((x - plotLeft) / static_cast<long double>(horizontal.Scale));
  return std::clamp<int64_t>(static_cast<int64_t>(entry), 0, count - 1);
}
