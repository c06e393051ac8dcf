/*
 * Turns the rows of an evaluation archive into a scatter plot of cost against one parameter.
 * ReadArchivePicture resolves the parameter to an index and collects the matching rows into a
 * TArchivePicture, so painting needs no archive. PaintArchivePicture then fits both axes to the
 * extremes of the dots and draws from back to front: background, frame, titles, dots, end labels
 * and legend. Dots and legend pass the same last epoch to EpochColor, which keeps their colours in
 * step.
 */
#include "solver/ArchiveChart.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/Errors.h"
#include "platform/Formatting.h"

namespace {

constexpr int32_t kMarginLeft = 70;    // room for the cost labels
constexpr int32_t kMarginRight = 80;   // room for the epoch colours
constexpr int32_t kMarginTop = 24;     // room for the cost axis title
constexpr int32_t kMarginBottom = 40;  // room for the x labels and the parameter's name
constexpr int32_t kDot = 3;
constexpr int32_t kColourSteps = 10;

// A label's number: four significant digits are enough to read an axis.
std::string LabelText(long double value) {
  // Zero has no logarithm to take a unit from, and neither infinity nor NaN has a usable one.
  if (value == 0.0L || !std::isfinite(value)) return FloatToText(value);
  // The unit is the place of the fourth significant digit: 12345.6 gives 10, and the label reads
  // 12350.
  const long double unit = std::pow(10.0L, std::floor(std::log10(std::fabs(value))) - 3);
  return FloatToText(std::nearbyint(value / unit) * unit);
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Where `value` lies between low and high, from 0 to 1; the middle when they are equal.
long double Fraction(long double value, long double low, long double high) {
  return high > low ? (value - low) / (high - low) : 0.5L;
}

int32_t Pixel(long double value) {
  // Clamped before the conversion, so that a huge value still fits 32 bits.
  return static_cast<int32_t>(std::llround(std::clamp(value, -1e9L, 1e9L)));
}

}  // namespace

std::vector<std::string> ArchivedParameterNames(const TArchivedSearch& search) {
  std::vector<std::string> names;
  std::size_t at = 0;
  // Each line adds a name, even an empty one, so that a name's position stays the parameter's
  // index. Text that ends in a line break yields one more empty name; empty text yields none.
  while (at <= search.Parameters.size() && !search.Parameters.empty()) {
    const std::size_t end = std::min(search.Parameters.find('\n', at), search.Parameters.size());
    const std::string line = search.Parameters.substr(at, end - at);
    // The name is what follows the second tab. Without a first tab, npos + 1 wraps to 0, the
    // second search fails as well, and the name is empty.
    const std::size_t second = line.find('\t', line.find('\t') + 1);
    names.push_back(Trimmed(second == std::string::npos ? "" : line.substr(second + 1)));
    at = end + 1;
  }
  return names;
}

TArchivePicture ReadArchivePicture(TEvaluationArchive& archive, const std::string& parameter) {
  const std::vector<TArchivedSearch> searches = archive.LastSearches();
  if (searches.empty()) {
    throw EKalibrixError("The evaluation archive \"" + archive.FileName() +
                         "\" holds no search to draw.");
  }
  const std::vector<std::string> names = ArchivedParameterNames(searches.front());
  // One past the last index stands for "not found" until a name or a number matches.
  std::size_t index = names.size();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == Trimmed(parameter)) index = i;
  }
  // Names go before numbers, so a parameter called "2" wins over the second one. At most five
  // digits reach stoul, which therefore cannot overflow; "3" gives index 2.
  if (index == names.size() && !parameter.empty() &&
      parameter.find_first_not_of("0123456789") == std::string::npos && parameter.size() < 6) {
    const std::size_t number = std::stoul(parameter);
    if (number >= 1 && number <= names.size()) index = number - 1;
  }
  if (index == names.size()) {
    std::string known;
    for (std::size_t i = 0; i < names.size(); ++i) {
      known += (i > 0 ? ", " : "") + std::to_string(i + 1) + " " + names[i];
    }
    throw EKalibrixError("The search of the evaluation archive \"" + archive.FileName() +
                         "\" has no parameter " + QuotedInput(parameter) +
                         "; its parameters: " + known + ".");
  }
  TArchivePicture picture;
  picture.Parameter = names[index].empty() ? "p" + std::to_string(index + 1) : names[index];
  std::set<int64_t> ids;
  // The archive may hold rows of other searches; these ids pick out the ones to draw.
  for (const TArchivedSearch& search : searches) ids.insert(search.Id);
  archive.ReadAll([&](const TArchivedEvaluation& row) {
    if (!ids.count(row.Search) || !row.Evaluation.Ok() || index >= row.Point.size()) return;
    if (!std::isfinite(row.Evaluation.Cost)) return;
    picture.Dots.push_back({row.Point[index], row.Evaluation.Cost, row.Epoch});
    // Taken from the kept rows only, so the colour range ends at the last epoch that has a dot.
    picture.LastEpoch = std::max(picture.LastEpoch, row.Epoch);
  });
  return picture;
}

// Runs through two linear ramps that meet at green: of 10 epochs, 0 gives pure blue, 5 pure green
// and 10 pure red. A lastEpoch of 0 gives blue and avoids the division.
TColor EpochColor(int32_t epoch, int32_t lastEpoch) {
  const double t =
      lastEpoch > 0 ? std::clamp(static_cast<double>(epoch) / lastEpoch, 0.0, 1.0) : 0.0;
  // Blue to green to red.
  const auto channel = [](double x) { return static_cast<uint8_t>(std::lround(255.0 * x)); };
  if (t < 0.5) return TColor{0, channel(2 * t), channel(1 - 2 * t)};
  return TColor{channel(2 * t - 1), channel(2 - 2 * t), 0};
}

void PaintArchivePicture(TPaintBox& box, const TArchivePicture& picture, bool logCost) {
  TCanvas& canvas = box.Canvas();
  const int32_t width = box.Width();
  const int32_t height = box.Height();
  canvas.SetPenColor(clWhite);
  canvas.SetBrushColor(clWhite);
  canvas.Rectangle(0, 0, width, height);
  const int32_t right = width - kMarginRight;
  const int32_t bottom = height - kMarginBottom;
  canvas.SetPenColor(clSilver);
  canvas.Rectangle(kMarginLeft, kMarginTop, right, bottom);

  // A copy, because the dots are filtered and sorted here while the picture stays unchanged. Costs
  // at or below zero have no logarithm.
  std::vector<TScatterDot> dots;
  for (const TScatterDot& dot : picture.Dots) {
    if (!logCost || dot.Cost > 0.0L) dots.push_back(dot);
  }
  canvas.SetPenColor(clBlack);
  canvas.TextOut(kMarginLeft, bottom + 20, picture.Parameter);
  canvas.TextOut(4, 4, logCost ? "cost (logarithmic)" : "cost");
  // The range search below reads dots.front(), so an empty set must leave here.
  if (dots.empty()) {
    canvas.TextOut(kMarginLeft + 8, kMarginTop + 8, "no evaluation with a cost to draw");
    return;
  }
  // The cost in axis units: with logCost, yLow and yHigh are exponents of ten, which costLabel
  // turns back into costs.
  const auto cost = [logCost](const TScatterDot& dot) {
    return logCost ? std::log10(dot.Cost) : dot.Cost;
  };
  long double xLow = dots.front().X;
  long double xHigh = xLow;
  long double yLow = cost(dots.front());
  long double yHigh = yLow;
  for (const TScatterDot& dot : dots) {
    xLow = std::min(xLow, dot.X);
    xHigh = std::max(xHigh, dot.X);
    yLow = std::min(yLow, cost(dot));
    yHigh = std::max(yHigh, cost(dot));
  }
  const auto xPixel = [&](long double x) {
    // The margins keep whole dots inside the frame: in a box 800 wide, the lowest value lands on
    // 73 and the highest on 714, between the edges 70 and 720.
    return Pixel(kMarginLeft + kDot + Fraction(x, xLow, xHigh) * (right - kMarginLeft - 3 * kDot));
  };
  const auto yPixel = [&](long double y) {
    // Pixels grow downwards, so the fraction is subtracted from the bottom and high costs lie on
    // top.
    return Pixel(bottom - kDot - Fraction(y, yLow, yHigh) * (bottom - kMarginTop - 3 * kDot));
  };
  // Early epochs first, so that where the search went last lies on top.
  std::stable_sort(dots.begin(), dots.end(),
                   [](const TScatterDot& a, const TScatterDot& b) { return a.Epoch < b.Epoch; });
  for (const TScatterDot& dot : dots) {
    const TColor color = EpochColor(dot.Epoch, picture.LastEpoch);
    canvas.SetPenColor(color);
    canvas.SetBrushColor(color);
    const int32_t x = xPixel(dot.X);
    const int32_t y = yPixel(cost(dot));
    canvas.Rectangle(x - 1, y - 1, x - 1 + kDot, y - 1 + kDot);
  }
  canvas.SetPenColor(clBlack);
  canvas.SetBrushColor(clWhite);
  const auto costLabel = [logCost](long double y) {
    return logCost ? LabelText(std::pow(10.0L, y)) : LabelText(y);
  };
  const std::string xLowText = LabelText(xLow);
  const std::string xHighText = LabelText(xHigh);
  canvas.TextOut(kMarginLeft, bottom + 4, xLowText);
  canvas.TextOut(right - canvas.TextWidth(xHighText), bottom + 4, xHighText);
  const std::string yHighText = costLabel(yHigh);
  const std::string yLowText = costLabel(yLow);
  canvas.TextOut(kMarginLeft - 4 - canvas.TextWidth(yHighText), kMarginTop, yHighText);
  canvas.TextOut(kMarginLeft - 4 - canvas.TextWidth(yLowText), bottom - 14, yLowText);
  // The epochs' colours, first at the top.
  const int32_t legendLeft = right + 12;
  // At least one pixel per band, even in a box too low for the legend; a height of 400 gives 30.
  const int32_t step = std::max(1, (bottom - kMarginTop - 30) / kColourSteps);
  canvas.TextOut(legendLeft, kMarginTop, "epoch 0");
  for (int32_t i = 0; i < kColourSteps; ++i) {
    // Dividing by one less than the band count makes the first band epoch 0 and the last one
    // LastEpoch: with 90 epochs, band 3 shows epoch 30.
    const TColor color =
        EpochColor(static_cast<int32_t>(std::lround(static_cast<double>(picture.LastEpoch) * i /
                                                    (kColourSteps - 1))),
                   picture.LastEpoch);
    canvas.SetPenColor(color);
    canvas.SetBrushColor(color);
    canvas.Rectangle(legendLeft, kMarginTop + 16 + i * step, legendLeft + 12,
                     kMarginTop + 16 + (i + 1) * step);
  }
  canvas.SetPenColor(clBlack);
  canvas.SetBrushColor(clWhite);
  canvas.TextOut(legendLeft, kMarginTop + 18 + kColourSteps * step,
                 "epoch " + std::to_string(picture.LastEpoch));
}
