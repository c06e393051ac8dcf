/*
 * Turns an optional, possibly incomplete start point into a full one with a coordinate for each
 * parameter range. The given coordinates are copied and checked against their bounds for the log,
 * and only the missing tail is drawn at random.
 */
#include "solver/StartPoint.h"

#include <algorithm>
#include <string>

#include "platform/Formatting.h"

namespace {

void LogCoordinatesOutsideTheBox(const TParametersRange& ranges, const TDataVector& point,
                                 TStepContext& context) {
  std::string outside;
  for (std::size_t i = 0; i < point.size(); ++i) {
    const TParameterRange& range = ranges[i];
    // Written as "inside, so skip" so that a coordinate that is not a number, which fails both
    // comparisons, is reported too.
    if (point[i] >= range.LowerBound && point[i] <= range.UpperBound) continue;
    if (!outside.empty()) outside += ", ";
    outside += "parameter " + std::to_string(i + 1) + " is " + FloatToText(point[i]) +
               ", outside [" + FloatToText(range.LowerBound) + ", " +
               FloatToText(range.UpperBound) + "]";
  }
  if (!outside.empty()) context.AddLogLine("the resumed point lies outside the box: " + outside);
}

}  // namespace

TDataVector StartingPoint(const TParametersRange& ranges, const TDataVector& startPoint,
                          TRandomGenerator& random, TStepContext& context) {
  const std::size_t n = ranges.size();
  // Cutting the copy at n drops surplus coordinates, and keeps the indexing of ranges in the log
  // helper within its size.
  TDataVector x(startPoint.begin(), startPoint.begin() + std::min(n, startPoint.size()));
  LogCoordinatesOutsideTheBox(ranges, x, context);
  if (x.size() == n) return x;
  if (!startPoint.empty()) {
    context.AddLogLine("the start point holds " + std::to_string(x.size()) + " of " +
                       std::to_string(n) + " coordinates; the other " +
                       std::to_string(n - x.size()) + " start at random within their bounds");
  }
  for (std::size_t i = x.size(); i < n; ++i) {
    const TParameterRange& range = ranges[i];
    // With bounds 2 and 10, a draw of 0.25 gives 2 + 0.25 * 8 = 4.
    x.push_back(range.LowerBound + random.Uniform() * (range.UpperBound - range.LowerBound));
  }
  return x;
}
