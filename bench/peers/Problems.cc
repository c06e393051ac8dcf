/*
 * Defines the objective functions and pairs each with its dimension and box in one table.
 * AllProblems builds a fresh vector through Make, which gives every coordinate of a problem the
 * same bounds. The functions keep no state and read x unchecked, so a caller must pass at least
 * Dimension values; the fixed-size ones ignore n.
 */
#include "Problems.h"

#include <cmath>
#include <numbers>

namespace {

// Sums over neighbouring pairs. Both squares vanish only when every coordinate is 1; at the origin
// with n = 2, a is 0 and b is 1, so the cost is 1.
double Rosenbrock(const double* x, int n) {
  double sum = 0.0;
  for (int i = 0; i + 1 < n; ++i) {
    const double a = x[i + 1] - x[i] * x[i];
    const double b = 1.0 - x[i];
    sum += 100.0 * a * a + b * b;
  }
  return sum;
}

double Sphere(const double* x, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += x[i] * x[i];
  return sum;
}

double Rastrigin(const double* x, int n) {
  // Starting at 10n cancels the -10 each cosine gives at the origin, making the minimum 0.
  double sum = 10.0 * n;
  for (int i = 0; i < n; ++i) sum += x[i] * x[i] - 10.0 * std::cos(2.0 * std::numbers::pi * x[i]);
  return sum;
}

// More, Garbow, Hillstrom (1981), problem 13: minimum 0 at the origin, singular Hessian there.
double PowellSingular(const double* x, int) {
  const double f1 = x[0] + 10.0 * x[1];
  const double f2 = std::sqrt(5.0) * (x[2] - x[3]);
  // Already a square and squared again in the sum, so this term is of fourth order, as is f4.
  const double f3 = (x[1] - 2.0 * x[2]) * (x[1] - 2.0 * x[2]);
  const double f4 = std::sqrt(10.0) * (x[0] - x[3]) * (x[0] - x[3]);
  return f1 * f1 + f2 * f2 + f3 * f3 + f4 * f4;
}

// Problem 14: minimum 0 at (1, 1, 1, 1).
double Wood(const double* x, int) {
  const double a = x[1] - x[0] * x[0];
  const double b = x[3] - x[2] * x[2];
  return 100.0 * a * a + (1.0 - x[0]) * (1.0 - x[0]) + 90.0 * b * b + (1.0 - x[2]) * (1.0 - x[2]) +
         10.1 * ((x[1] - 1.0) * (x[1] - 1.0) + (x[3] - 1.0) * (x[3] - 1.0)) +
         19.8 * (x[1] - 1.0) * (x[3] - 1.0);
}

// Problem 7: minimum 0 at (1, 0, 0).
double HelicalValley(const double* x, int) {
  // The angle as the collection defines it: a jump of one half where x[0] changes sign.
  double theta = x[1] >= 0.0 ? 0.25 : -0.25;
  // x[0] equal to zero keeps the value above, which avoids the division. For (-1, 0, 0) theta is
  // 0.5, f1 is -50 and the cost 2500.
  if (x[0] > 0.0) theta = std::atan(x[1] / x[0]) / (2.0 * std::numbers::pi);
  if (x[0] < 0.0) theta = std::atan(x[1] / x[0]) / (2.0 * std::numbers::pi) + 0.5;
  const double f1 = 10.0 * (x[2] - 10.0 * theta);
  const double f2 = 10.0 * (std::sqrt(x[0] * x[0] + x[1] * x[1]) - 1.0);
  const double f3 = x[2];
  return f1 * f1 + f2 * f2 + f3 * f3;
}

TProblem Make(std::string name, int n, double lower, double upper,
              double (*function)(const double*, int)) {
  TProblem problem;
  problem.Name = std::move(name);
  problem.Dimension = n;
  problem.Lower.assign(n, lower);
  problem.Upper.assign(n, upper);
  // Holds for every function in this table; a problem with another least value needs its own.
  problem.Minimum = 0.0;
  problem.Function = function;
  return problem;
}

}  // namespace

std::vector<TProblem> AllProblems() {
  return {
      Make("rosenbrock2", 2, -5.0, 5.0, Rosenbrock),
      Make("rosenbrock5", 5, -5.0, 5.0, Rosenbrock),
      Make("rosenbrock10", 10, -5.0, 5.0, Rosenbrock),
      Make("sphere10", 10, -5.0, 5.0, Sphere),
      Make("rastrigin5", 5, -5.12, 5.12, Rastrigin),
      Make("powell4", 4, -4.0, 5.0, PowellSingular),
      Make("wood4", 4, -3.0, 3.0, Wood),
      Make("helical3", 3, -10.0, 10.0, HelicalValley),
  };
}
