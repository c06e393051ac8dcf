#pragma once

#include <cstdint>
#include <string_view>

// The search algorithm, in the order the setup dialog lists them; the numbers are those the
// settings have always used.
enum TSearchAlgorithm : int32_t {
  saNumericalGradientDescent = 0,
  saNelderMead = 1,
  saSimulatedAnnealing = 2,
  saLevenbergMarquardt = 3,
};

// Whether a search needs the kernel's residuals rather than its cost.
inline bool NeedsResiduals(TSearchAlgorithm algorithm) { return algorithm == saLevenbergMarquardt; }

// Whether a search starts from one point, which a resume file can give.
inline bool TakesStartPoint(TSearchAlgorithm algorithm) {
  return algorithm == saNumericalGradientDescent || algorithm == saLevenbergMarquardt;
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
