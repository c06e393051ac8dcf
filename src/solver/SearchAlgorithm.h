#pragma once

#include <cstdint>
#include <string_view>

// The search algorithm, in the order the setup dialog lists them; the numbers are those the
// configuration file and the evaluation archive store.
enum TSearchAlgorithm : int32_t {
  saNumericalGradientDescent = 0,
  saNelderMead = 1,
  saSimulatedAnnealing = 2,
  saCmaEs = 3,
  saLevenbergMarquardt = 4
};

// Whether a search needs the kernel's residuals rather than its cost.
constexpr bool NeedsResiduals(TSearchAlgorithm algorithm) {
  return algorithm == saLevenbergMarquardt;
}

// Whether the algorithm starts from a given point: a resumed search's last point, or one a user
// typed. The others begin afresh whatever they are resumed from.
constexpr bool TakesStartPoint(TSearchAlgorithm algorithm) {
  switch (algorithm) {
    case saNumericalGradientDescent:
    case saCmaEs:
    case saLevenbergMarquardt:
      return true;
    case saNelderMead:
    case saSimulatedAnnealing:
      return false;
  }
  return false;
}

// How Levenberg–Marquardt's Jacobian is approximated: one step forward of each coordinate
// (n evaluations), or one each way (2n, more exact). The [Solver] key Differences.
enum class TFiniteDifferences { Forward, Central };

// "forward" / "central", both ways.
inline std::string_view FiniteDifferencesText(TFiniteDifferences differences) {
  return differences == TFiniteDifferences::Central ? "central" : "forward";
}
inline bool FiniteDifferencesFromText(std::string_view text, TFiniteDifferences& differences) {
  for (const TFiniteDifferences each : {TFiniteDifferences::Forward, TFiniteDifferences::Central}) {
    if (text == FiniteDifferencesText(each)) {
      differences = each;
      return true;
    }
  }
  return false;
}
