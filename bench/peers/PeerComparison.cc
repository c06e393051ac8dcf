// Search quality at equal evaluation budgets: Kalibrix's three searches beside NLopt's
// Nelder-Mead and Sbplx and GSL's nmsimplex2, on bounded problems with known minima.
//
//   kalibrix-bench-peers [--seeds 20] [--budgets 200,2000] [--problems rosenbrock2,...]
//
// For every problem and budget factor b, each searcher gets b * n evaluations; the figure is the
// best cost found within them minus the known minimum: the median and the worst over the seeds.
//
// Kalibrix's searches count epochs, not evaluations, so they are given an epoch limit they cannot
// reach and the cost function counts: it keeps the best value of the first b * n evaluations and
// throws TBudgetSpent at the next one, which ends the search like any kernel error. (The
// annealing search's epoch limit is fitted to the budget, see RunKalibrix.) The other
// libraries stop themselves at the budget (NLopt's maxeval) or are stepped until it is spent
// (GSL); an evaluation past the budget is answered but does not count.
#include <gsl/gsl_errno.h>
#include <gsl/gsl_multimin.h>
#include <nlopt.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSearch.h"
#include "Problems.h"
#include "platform/Random.h"

namespace {

// Thrown by the cost function once the budget is spent.
struct TBudgetSpent : std::runtime_error {
  TBudgetSpent() : std::runtime_error("evaluation budget spent") {}
};

// One run's cost function: counts evaluations and keeps the best value within the budget.
class TBudget {
 public:
  // throwWhenSpent: an evaluation past the budget throws TBudgetSpent; otherwise it is answered
  // but not counted (for C libraries, which must not be unwound through).
  TBudget(const TProblem& problem, long budget, bool throwWhenSpent)
      : FProblem(problem), FBudget(budget), FThrowWhenSpent(throwWhenSpent) {}

  // The cost of x; x is clamped into the box first (GSL's simplex knows no bounds).
  double Evaluate(const double* x) {
    if (FCount >= FBudget && FThrowWhenSpent) throw TBudgetSpent();
    const bool counted = FCount < FBudget;
    if (counted) ++FCount;
    const int n = FProblem.Dimension;
    FPoint.assign(x, x + n);
    for (int i = 0; i < n; ++i)
      FPoint[i] = std::clamp(FPoint[i], FProblem.Lower[i], FProblem.Upper[i]);
    const double value = FProblem.Function(FPoint.data(), n);
    if (counted && value < FBest) FBest = value;
    return value;
  }
  bool Spent() const { return FCount >= FBudget; }
  long Count() const { return FCount; }
  double Best() const { return FBest; }

 private:
  const TProblem& FProblem;
  long FBudget;
  bool FThrowWhenSpent;
  long FCount = 0;
  double FBest = std::numeric_limits<double>::infinity();
  std::vector<double> FPoint;
};

// A random start inside the box, the same for every library searcher of a seed.
std::vector<double> RandomStart(const TProblem& problem, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<double> x(problem.Dimension);
  for (int i = 0; i < problem.Dimension; ++i) {
    x[i] = std::uniform_real_distribution<double>(problem.Lower[i], problem.Upper[i])(generator);
  }
  return x;
}

// ---------------------------------------------------------------------------------------------
// Kalibrix

std::string ResultFile() {
  static const std::string path = (std::filesystem::temp_directory_path() /
                                   ("kalibrix-peers-" + std::to_string(::getpid()) + ".txt"))
                                      .string();
  return path;
}

struct TKalibrixRun {
  double Best = 0.0;
  long Evaluations = 0;
  int32_t Epochs = 0;
};

TKalibrixRun RunKalibrixSearch(int algorithm, const TProblem& problem, long budget,
                               int32_t epochLimit, uint32_t seed) {
  TParametersRange ranges(problem.Dimension);
  for (int i = 0; i < problem.Dimension; ++i) {
    ranges[i] = {problem.Lower[i], problem.Upper[i], std::string("x").append(std::to_string(i))};
  }
  TBudget counter(problem, budget, true);
  std::vector<double> x(problem.Dimension);
  const TCostFunction cost = [&](const TDataVector& point) -> long double {
    std::copy(point.begin(), point.end(), x.begin());
    return counter.Evaluate(x.data());
  };
  std::unique_ptr<TSearchSession> search =
      MakeBenchSession(static_cast<TSearchAlgorithm>(algorithm), ranges, BenchFunctionKernel(cost),
                       ResultFile(), epochLimit, seed);
  search->Start();
  search->WaitFor();
  const std::string error = search->Outcome().Message;
  if (!search->Outcome().Ended() && error != TBudgetSpent().what()) {
    throw std::runtime_error("Kalibrix search failed: " + error);
  }
  return {counter.Best(), counter.Count(), search->Epoch() + 1};
}

// Nelder-Mead and gradient descent get an epoch limit the budget ends first (every epoch
// evaluates at least once). The annealing search cools over its epoch limit, so a limit far
// beyond the budget would stop it while still hot: a first run measures its evaluations per
// epoch, and the second, counted run gets the epoch limit the budget pays for.
double RunKalibrix(int algorithm, const TProblem& problem, long budget, uint32_t seed) {
  const auto unreachable = static_cast<int32_t>(std::min<long>(budget + 1, 1'000'000));
  const TKalibrixRun first = RunKalibrixSearch(algorithm, problem, budget, unreachable, seed);
  if (algorithm != 2) return first.Best;
  const double evaluationsPerEpoch = static_cast<double>(first.Evaluations) / first.Epochs;
  const auto fitted = static_cast<int32_t>(std::max(1.0, budget / evaluationsPerEpoch));
  return RunKalibrixSearch(algorithm, problem, budget, fitted, seed).Best;
}

// ---------------------------------------------------------------------------------------------
// NLopt

double NloptObjective(unsigned, const double* x, double*, void* data) {
  return static_cast<TBudget*>(data)->Evaluate(x);
}

double RunNlopt(nlopt_algorithm algorithm, const TProblem& problem, long budget, uint32_t seed) {
  TBudget counter(problem, budget, false);
  nlopt_srand(seed);
  nlopt_opt opt = nlopt_create(algorithm, problem.Dimension);
  nlopt_set_lower_bounds(opt, problem.Lower.data());
  nlopt_set_upper_bounds(opt, problem.Upper.data());
  nlopt_set_min_objective(opt, NloptObjective, &counter);
  nlopt_set_maxeval(opt, static_cast<int>(budget));
  std::vector<double> x = RandomStart(problem, seed);
  double value = 0.0;
  nlopt_optimize(opt, x.data(), &value);  // any ending is fine: the best value is counted
  nlopt_destroy(opt);
  return counter.Best();
}

// ---------------------------------------------------------------------------------------------
// GSL

double GslObjective(const gsl_vector* v, void* data) {
  return static_cast<TBudget*>(data)->Evaluate(gsl_vector_const_ptr(v, 0));
}

double RunGsl(const TProblem& problem, long budget, uint32_t seed) {
  TBudget counter(problem, budget, false);
  const int n = problem.Dimension;
  const std::vector<double> start = RandomStart(problem, seed);
  gsl_vector* x = gsl_vector_alloc(n);
  gsl_vector* step = gsl_vector_alloc(n);
  for (int i = 0; i < n; ++i) {
    gsl_vector_set(x, i, start[i]);
    // A quarter of the box, as NLopt chooses its first step for a bounded problem.
    gsl_vector_set(step, i, 0.25 * (problem.Upper[i] - problem.Lower[i]));
  }
  gsl_multimin_function function{GslObjective, static_cast<size_t>(n), &counter};
  gsl_multimin_fminimizer* minimizer =
      gsl_multimin_fminimizer_alloc(gsl_multimin_fminimizer_nmsimplex2, n);
  gsl_multimin_fminimizer_set(minimizer, &function, x, step);
  while (!counter.Spent()) {
    if (gsl_multimin_fminimizer_iterate(minimizer) != GSL_SUCCESS) break;  // no progress left
  }
  gsl_multimin_fminimizer_free(minimizer);
  gsl_vector_free(step);
  gsl_vector_free(x);
  return counter.Best();
}

// ---------------------------------------------------------------------------------------------
// The table

struct TSearcher {
  std::string Name;
  std::function<double(const TProblem&, long, uint32_t)> Run;
};

std::vector<TSearcher> Searchers() {
  return {
      {"Kalibrix NM",
       [](const TProblem& p, long b, uint32_t s) { return RunKalibrix(1, p, b, s); }},
      {"Kalibrix SA-NM",
       [](const TProblem& p, long b, uint32_t s) { return RunKalibrix(2, p, b, s); }},
      {"Kalibrix GD",
       [](const TProblem& p, long b, uint32_t s) { return RunKalibrix(0, p, b, s); }},
      {"NLopt NELDERMEAD", [](const TProblem& p, long b,
                              uint32_t s) { return RunNlopt(NLOPT_LN_NELDERMEAD, p, b, s); }},
      {"NLopt SBPLX",
       [](const TProblem& p, long b, uint32_t s) { return RunNlopt(NLOPT_LN_SBPLX, p, b, s); }},
      {"GSL nmsimplex2", [](const TProblem& p, long b, uint32_t s) { return RunGsl(p, b, s); }},
  };
}

// Seeds spread over the 32 bits, the same for every searcher.
uint32_t Seed(int index) { return 0x9E3779B9u * static_cast<uint32_t>(index + 1); }

std::string Figure(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1e", value);
  return text;
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream stream(text);
  for (std::string item; std::getline(stream, item, ',');) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

struct TOptions {
  int Seeds = 20;
  std::vector<long> Budgets{200, 2000};
  std::vector<std::string> Problems;  // empty: all
};

TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const std::string value = i + 1 < argc ? argv[i + 1] : "";
    if (argument == "--seeds" && !value.empty()) {
      options.Seeds = std::max(1, std::atoi(value.c_str()));
    } else if (argument == "--budgets" && !value.empty()) {
      options.Budgets.clear();
      for (const std::string& item : SplitList(value))
        options.Budgets.push_back(std::atol(item.c_str()));
    } else if (argument == "--problems" && !value.empty()) {
      options.Problems = SplitList(value);
    } else {
      throw std::invalid_argument("usage: " + std::string(argv[0]) +
                                  " [--seeds N] [--budgets 200,2000] [--problems name,...]");
    }
    ++i;
  }
  return options;
}

void PrintTable(const std::vector<TProblem>& problems, const std::vector<TSearcher>& searchers,
                long factor, int seeds) {
  std::printf(
      "\nBudget %ld * n evaluations; best cost above the known minimum, median / worst of %d "
      "seeds\n\n",
      factor, seeds);
  std::printf("| problem | evals |");
  for (const TSearcher& searcher : searchers) std::printf(" %s |", searcher.Name.c_str());
  std::printf("\n|---|---:|");
  for (size_t i = 0; i < searchers.size(); ++i) std::printf("---|");
  std::printf("\n");
  for (const TProblem& problem : problems) {
    const long budget = factor * problem.Dimension;
    std::printf("| %s | %ld |", problem.Name.c_str(), budget);
    for (const TSearcher& searcher : searchers) {
      std::vector<double> gaps;
      for (int s = 0; s < seeds; ++s) {
        gaps.push_back(searcher.Run(problem, budget, Seed(s)) - problem.Minimum);
      }
      std::sort(gaps.begin(), gaps.end());
      const double median =
          seeds % 2 == 1 ? gaps[seeds / 2] : 0.5 * (gaps[seeds / 2 - 1] + gaps[seeds / 2]);
      std::printf(" %s / %s |", Figure(median).c_str(), Figure(gaps.back()).c_str());
      std::fflush(stdout);
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const TOptions options = ParseOptions(argc, argv);
    std::vector<TProblem> problems;
    for (TProblem& problem : AllProblems()) {
      if (options.Problems.empty() || std::find(options.Problems.begin(), options.Problems.end(),
                                                problem.Name) != options.Problems.end()) {
        problems.push_back(std::move(problem));
      }
    }
    if (problems.empty()) throw std::invalid_argument("no such problem");
    gsl_set_error_handler_off();
    const std::vector<TSearcher> searchers = Searchers();
    for (const long factor : options.Budgets)
      PrintTable(problems, searchers, factor, options.Seeds);
    std::filesystem::remove(ResultFile());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    std::filesystem::remove(ResultFile());
    return 1;
  }
}
