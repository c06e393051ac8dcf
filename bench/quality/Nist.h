#pragma once

// The 27 NIST StRD nonlinear regression problems as searches of Kalibrix: reading a problem's
// file, its residuals, a box around it, and running any search algorithm on it, in this process,
// through a real search session. Shared by the benchmark programs that compare searches.

#include <cstdint>
#include <string>
#include <vector>

#include "model/DataStructures.h"
#include "solver/SearchAlgorithm.h"
#include "solver/SearchOutcome.h"

struct TNistProblem {
  std::string Name;
  std::vector<double> Start1, Start2, Certified;  // one value per parameter
  std::vector<std::vector<double>> X;             // per observation: its predictors
  std::vector<double> Y;
  double CertifiedSumOfSquares = 0.0;  // the file's "Residual Sum of Squares"
  // The box the searches keep to: around both starts and the certified values (see NistBox).
  TParametersRange Box;

  std::size_t Parameters() const { return Certified.size(); }
};

// The problem of one NIST file (model chosen by the file's name). Raises std::runtime_error for a
// file that cannot be read or a model this program does not know.
TNistProblem ReadNistProblem(const std::string& file);
// Whether the certified values give the certified residual sum of squares (to 6 digits): a file
// whose certified values were mistyped does not.
bool NistCertifiedValuesConsistent(const TNistProblem& problem);

// The 27 problems of a folder, in NIST's order of difficulty (lower, average, higher).
std::vector<TNistProblem> ReadNistProblems(const std::string& folder);

// model(b, x_i) - y_i for every observation (Nelson: the model of log y); not a number where the
// model is not defined (a negative base, a division by zero), which a search counts as the
// worst cost.
std::vector<double> NistResiduals(const TNistProblem& problem, const TDataVector& b);

// A parameter's box: from the smallest to the largest of its two starts and certified value,
// widened on each side by half that span; a box of one sign keeps that sign (it reaches down to
// a fifth of its smallest magnitude instead of past zero), since the models take logarithms,
// powers and quotients of their parameters.
TParameterRange NistBox(double start1, double start2, double certified);

// How well a point matches the certified values: the smallest log relative error over the
// parameters, -log10(|x - c| / |c|), at most 11. Solved: at least 4 (4 significant digits).
double NistAgreement(const TNistProblem& problem, const TDataVector& point);
inline constexpr double kNistSolvedDigits = 4.0;

struct TNistOptions {
  int32_t MaxEpochs = 1000;
  // The stopping rule of searches that do not end by themselves (StopAfterStall, StopTolerance);
  // 0: none.
  int32_t StopAfterStall = 0;
  long double StopTolerance = 1e-10L;
  TFiniteDifferences Differences = TFiniteDifferences::Forward;
};

struct TNistRun {
  TDataVector Point;  // the best point reported
  long double Cost = 0.0L;
  int64_t Evaluations = 0;
  TOutcomeKind Outcome = TOutcomeKind::EpochLimit;
  std::string Message;     // why the search ended, when it ended by itself or with an error
  double Agreement = 0.0;  // NistAgreement of Point
  bool Solved() const { return Agreement >= kNistSolvedDigits; }
};

// Runs `algorithm` on the problem, minimising the residual sum of squares: Levenberg–Marquardt
// on the residuals, every other search on their sum of squares as a plain cost. `start` is the
// start point of a search from one point (empty: a random point of the box); `seed` seeds the
// search's generator (its random start, simplex or moves). The result file goes to
// `resultFile`.
TNistRun RunNist(const TNistProblem& problem, TSearchAlgorithm algorithm, const TDataVector& start,
                 uint32_t seed, const std::string& resultFile, const TNistOptions& options = {});
