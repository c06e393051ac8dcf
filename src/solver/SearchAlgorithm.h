#pragma once

#include <cstdint>

// The search algorithm, in the order the setup dialog lists them; the numbers are those the
// settings have always used.
enum TSearchAlgorithm : int32_t {
  saNumericalGradientDescent = 0,
  saNelderMead = 1,
  saSimulatedAnnealing = 2,
  saCmaEs = 3
};
