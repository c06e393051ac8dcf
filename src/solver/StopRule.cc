#include "solver/StopRule.h"

#include <cmath>

#include "platform/Formatting.h"

TStopRule::TStopRule(const TEconomySettings& settings)
    : FWindow(settings.StopAfterStall > 0 ? settings.StopAfterStall : 0),
      FTolerance(settings.StopTolerance),
      FStallEnds(settings.StopTolerance == TEconomySettings::DefaultStopTolerance) {}

void TStopRule::Start(long double value) {
  if (!On()) return;
  FBest.assign(static_cast<std::size_t>(FWindow) + 1, value);
  FNext = 1 % FBest.size();
  FFilled = 1;
  FBestSoFar = value;
  FEpochsWithin = 0;
}

bool TStopRule::Observe(const TEpochReport& report) {
  if (!On() || FBest.empty()) return false;
  // Not a number never counts as better (the session makes such values the worst anyway).
  if (report.Value < FBestSoFar) FBestSoFar = report.Value;
  FBest[FNext] = FBestSoFar;
  FNext = (FNext + 1) % FBest.size();
  if (FFilled < FBest.size()) ++FFilled;
  // A stepper without an extent is judged on its values alone.
  FEpochsWithin = report.Extent <= FTolerance || report.Extent < 0.0L ? FEpochsWithin + 1 : 0;
  if (FFilled < FBest.size()) return false;

  const long double then = FBest[FNext];  // the oldest: W epochs ago
  const long double now = FBestSoFar;
  // No improvement at all (infinite values included), or within the tolerance.
  const bool settled = !(now < then) || then - now <= FTolerance * std::fabs(now);
  if (settled && FEpochsWithin >= FWindow) return true;
  FStalled = FStallEnds && !report.Exploring && !(now < then);
  return FStalled;
}

std::string TStopRule::Reason(const std::string& extentName) const {
  if (FStalled) {
    return "over the last " + std::to_string(FWindow) + " epochs the best cost did not change";
  }
  const std::string tolerance = FloatToText(FTolerance);
  const std::string costs = "over the last " + std::to_string(FWindow) +
                            " epochs the best cost improved by at most " + tolerance + " of itself";
  if (extentName.empty()) return costs;
  return costs + " and " + extentName + " stayed within " + tolerance + " of the box";
}
