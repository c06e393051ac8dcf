#include "solver/StartPoint.h"

#include <algorithm>
#include <string>

#include "platform/Formatting.h"

namespace {

// Draws the coordinates from point.size() on.
void CompleteAtRandom(const TParametersRange& ranges, TRandomGenerator& random,
                      TDataVector& point) {
  for (std::size_t i = point.size(); i < ranges.size(); ++i) {
    const TParameterRange& range = ranges[i];
    point.push_back(range.LowerBound + random.Uniform() * (range.UpperBound - range.LowerBound));
  }
}

void LogCoordinatesOutsideTheBox(const TParametersRange& ranges, const TDataVector& point,
                                 TStepContext& context) {
  std::string outside;
  for (std::size_t i = 0; i < point.size(); ++i) {
    const TParameterRange& range = ranges[i];
    if (point[i] >= range.LowerBound && point[i] <= range.UpperBound) continue;
    if (!outside.empty()) outside += ", ";
    outside += "parameter " + std::to_string(i + 1) + " is " + FloatToText(point[i]) +
               ", outside [" + FloatToText(range.LowerBound) + ", " +
               FloatToText(range.UpperBound) + "]";
  }
  if (!outside.empty()) context.AddLogLine("the resumed point lies outside the box: " + outside);
}

}  // namespace

TDataVector RandomPointInBox(const TParametersRange& ranges, TRandomGenerator& random) {
  TDataVector point;
  CompleteAtRandom(ranges, random, point);
  return point;
}

TDataVector StartingPoint(const TParametersRange& ranges, const TDataVector& resumed,
                          TRandomGenerator& random, TStepContext& context) {
  const std::size_t n = ranges.size();
  TDataVector x(resumed.begin(), resumed.begin() + std::min(n, resumed.size()));
  LogCoordinatesOutsideTheBox(ranges, x, context);
  if (x.size() == n) return x;
  if (!resumed.empty()) {
    context.AddLogLine("the start point holds " + std::to_string(x.size()) + " of " +
                       std::to_string(n) + " coordinates; the other " +
                       std::to_string(n - x.size()) + " start at random within their bounds");
  }
  CompleteAtRandom(ranges, random, x);
  return x;
}

TDataVector ClampedToBox(const TParametersRange& ranges, TDataVector point) {
  for (std::size_t i = 0; i < point.size() && i < ranges.size(); ++i) {
    if (point[i] < ranges[i].LowerBound) point[i] = ranges[i].LowerBound;
    if (point[i] > ranges[i].UpperBound) point[i] = ranges[i].UpperBound;
  }
  return point;
}
