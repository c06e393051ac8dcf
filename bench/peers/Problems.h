#pragma once

#include <functional>
#include <string>
#include <vector>

// Bounded test problems with known minima for comparing search quality: Rosenbrock, sphere,
// Rastrigin and three problems of the More-Garbow-Hillstrom collection. Each minimum lies inside
// its box, so a search that stays in the box can reach it.
struct TProblem {
  std::string Name;  // "rosenbrock5", ...
  int Dimension = 0;
  std::vector<double> Lower;
  std::vector<double> Upper;
  double Minimum = 0.0;  // the known least value
  std::function<double(const double* x, int n)> Function;
};

// Every problem of the comparison, in table order.
std::vector<TProblem> AllProblems();
