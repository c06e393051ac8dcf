#pragma once

#include <cstdint>

// The search algorithm, in the order the setup dialog lists them; the numbers are those the
// configuration file and the evaluation archive store.
enum TSearchAlgorithm : int32_t {
  saNumericalGradientDescent = 0,
  saNelderMead = 1,
  saSimulatedAnnealing = 2,
  saCmaEs = 3
};

// Whether the algorithm starts from a given point: a resumed search's last point, or one a user
// typed. The others begin afresh whatever they are resumed from.
constexpr bool TakesStartPoint(TSearchAlgorithm algorithm) {
  switch (algorithm) {
    case saNumericalGradientDescent:
    case saCmaEs:
      return true;
    case saNelderMead:
    case saSimulatedAnnealing:
      return false;
  }
  return false;
}
