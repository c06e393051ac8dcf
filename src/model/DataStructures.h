#pragma once

#include <string>
#include <vector>

// A point of the search space (one value per parameter, in definition-file order) or a cost
// history. Extended precision throughout.
using TDataVector = std::vector<long double>;

// One parameter of the search box.
struct TParameterRange {
  long double LowerBound = 0.0L;
  long double UpperBound = 0.0L;
  std::string Name;  // the parameter's name, as read after the '#' of its line
};

using TParametersRange = std::vector<TParameterRange>;

// One simplex vertex: a point, its (sign-adjusted) cost and the cost as perturbed by the
// annealing search.
struct TVertex {
  TDataVector Point;
  long double Value = 0.0L;
  long double PerturbedValue = 0.0L;
};
