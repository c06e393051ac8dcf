// Search quality of CMA-ES beside Nelder-Mead: Rastrigin's function in 10 parameters, and the
// NIST StRD nonlinear regression problems as plain costs (the residual sum of squares). Prints
// Markdown tables.
//
//   kalibrix-cmaes-quality [--part rastrigin|nist|all] [--seeds N] [--epochs E]
//                          [--kernels DIR] [--nist DIR] [--population L]
//
// Rastrigin: the example library kernel rastrigin.so over [-5.12, 5.12]^10; a search counts when
// its best cost is below 1 (the global minimum is 0, the next local minima about 1).
// NIST: each problem's box spans its two published starting points and its certified values,
// widened by half its width on both sides (and kept on the side of zero the three share); every
// search starts from a random point of that box. A problem counts as solved by a search when
// every parameter of its best point agrees with the certified value to 4 significant digits
// (log relative error >= 4). Both searches get the same epoch limit; every search runs
// in-process with an explicit seed, so the figures can be reproduced exactly.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSearch.h"
#include "platform/Formatting.h"

#ifndef KALIBRIX_QUALITY_KERNEL_DIR
// Used when the build defines no directory: the library path then becomes ./rastrigin.so, relative
// to the working directory. The --kernels option overrides either value.
#define KALIBRIX_QUALITY_KERNEL_DIR "."
#endif

namespace fs = std::filesystem;

namespace {

struct TOptions {
  std::string Part = "all";
  int Seeds = 10;
  int32_t Epochs = 3000;
  // Passed on unchanged by RunSearch into the setup of either algorithm.
  int32_t Population = 0;
  std::string Kernels = KALIBRIX_QUALITY_KERNEL_DIR;
  std::string Nist = "/work/shared/data/nist";
};

// Seeds spread over the 32 bits (as kalibrix-search-quality draws them).
uint32_t SeedNumber(uint32_t k) { return k * 2654435761u; }

// Runs one search and blocks until it is over; the outcome is read only after WaitFor. An outcome
// that is not Ended() becomes an exception, which main turns into exit code 1, so no table row is
// ever built from a failed search.
TSearchOutcome RunSearch(TSearchAlgorithm algorithm, const TParametersRange& ranges,
                         TKernelMaker kernel, int32_t epochs, int32_t population, uint32_t seed) {
  // The process id keeps two runs of the program at the same time from sharing a result file.
  // Within one run every search uses the same name, which works because they run one after
  // another.
  const fs::path result =
      fs::temp_directory_path() / ("kalibrix-cmaes-quality-" + std::to_string(::getpid()) + ".txt");
  TSearchSetup setup =
      BenchSetup(algorithm, ranges, std::move(kernel), result.string(), epochs, seed);
  // Has to be set before the setup is moved into the session on the next line.
  setup.Population = population;
  TSearchSession session(std::move(setup), nullptr);
  session.Start();
  session.WaitFor();
  TSearchOutcome outcome = session.Outcome();
  // With an error_code the removal cannot throw and so cannot hide the search's own result. It
  // comes before the Ended() check, so a failed search leaves no result file behind either.
  std::error_code ignored;
  fs::remove(result, ignored);
  if (!outcome.Ended()) throw std::runtime_error(outcome.Message);
  return outcome;
}

// --- Rastrigin ----------------------------------------------------------------------------------

void RastriginPart(const TOptions& options) {
  const TParametersRange ranges(10, {-5.12L, 5.12L, " x"});
  const std::string library = options.Kernels + "/rastrigin.so";
  std::cout << "### Rastrigin, 10 parameters in [-5.12, 5.12], " << options.Epochs << " epochs, "
            << options.Seeds << " seeds\n\n"
            << "| search | cost below 1 | median best cost | worst best cost | median "
               "evaluations |\n|---|---|---|---|---|\n";
  // Both algorithms go through the same seed numbers 1 to Seeds, so the two rows compare like with
  // like.
  for (const TSearchAlgorithm algorithm : {saCmaEs, saNelderMead}) {
    std::vector<long double> best;
    std::vector<int64_t> evaluations;
    int below = 0;
    for (int k = 1; k <= options.Seeds; ++k) {
      const TSearchOutcome outcome =
          RunSearch(algorithm, ranges, BenchLibraryKernel(library), options.Epochs,
                    options.Population, SeedNumber(static_cast<uint32_t>(k)));
      best.push_back(outcome.BestCost);
      evaluations.push_back(outcome.Evaluations);
      below += outcome.BestCost < 1.0L;
    }
    // The two lists are sorted independently, so the median cost and the median evaluation count
    // in a row may come from different searches. After sorting, the last cost is the worst one.
    std::sort(best.begin(), best.end());
    std::sort(evaluations.begin(), evaluations.end());
    std::cout << "| " << (algorithm == saCmaEs ? "CMA-ES" : "Nelder-Mead") << " | " << below
              << " of " << options.Seeds << " | " << FloatToText(best[best.size() / 2]) << " | "
              << FloatToText(best.back()) << " | " << evaluations[evaluations.size() / 2] << " |\n";
  }
  std::cout << "\n";
}

// --- NIST StRD ----------------------------------------------------------------------------------

using TModel = std::function<double(const std::vector<double>& b, const std::vector<double>& x)>;

// Maps a data file's stem to its model; NistPart looks problems up here, so a key must match the
// file name exactly, including case. Index 0 of b is the parameter the data file calls b1, and x
// holds the predictors of one observation. Problems with the same formula share one function.
std::map<std::string, TModel> NistModels() {
  using std::exp;
  const double pi = std::numbers::pi;
  std::map<std::string, TModel> m;
  // Captured by value below, as is pi, because the returned functions outlive this call.
  const auto sq = [](double v) { return v * v; };
  m["Misra1a"] = [](auto& b, auto& x) { return b[0] * (1 - exp(-b[1] * x[0])); };
  m["Chwirut1"] =
      m["Chwirut2"] = [](auto& b, auto& x) { return exp(-b[0] * x[0]) / (b[1] + b[2] * x[0]); };
  m["Lanczos1"] = m["Lanczos2"] = m["Lanczos3"] = [](auto& b, auto& x) {
    return b[0] * exp(-b[1] * x[0]) + b[2] * exp(-b[3] * x[0]) + b[4] * exp(-b[5] * x[0]);
  };
  // An exponential decay plus two peaks. The widths b[4] and b[7] enter only squared, so their
  // sign does not change the cost; the box from NistBox is what holds them to one sign.
  m["Gauss1"] = m["Gauss2"] = m["Gauss3"] = [sq](auto& b, auto& x) {
    return b[0] * exp(-b[1] * x[0]) + b[2] * exp(-sq(x[0] - b[3]) / sq(b[4])) +
           b[5] * exp(-sq(x[0] - b[6]) / sq(b[7]));
  };
  m["DanWood"] = [](auto& b, auto& x) { return b[0] * std::pow(x[0], b[1]); };
  m["Misra1b"] = [](auto& b, auto& x) { return b[0] * (1 - std::pow(1 + b[1] * x[0] / 2, -2)); };
  m["Kirby2"] = [](auto& b, auto& x) {
    return (b[0] + b[1] * x[0] + b[2] * x[0] * x[0]) / (1 + b[3] * x[0] + b[4] * x[0] * x[0]);
  };
  // A cubic over a cubic. The fixed 1 in the denominator removes the common factor by which both
  // could otherwise be scaled without changing the value.
  m["Hahn1"] = m["Thurber"] = [](auto& b, auto& x) {
    const double t = x[0];
    return (b[0] + b[1] * t + b[2] * t * t + b[3] * t * t * t) /
           (1 + b[4] * t + b[5] * t * t + b[6] * t * t * t);
  };
  // Predicts the logarithm of the response, which is why ReadNist replaces this problem's Y by its
  // logarithms. It is also the one model here that reads a second predictor, x[1].
  m["Nelson"] = [](auto& b, auto& x) { return b[0] - b[1] * x[0] * exp(-b[2] * x[1]); };
  m["MGH17"] = [](auto& b, auto& x) {
    return b[0] + b[1] * exp(-x[0] * b[3]) + b[2] * exp(-x[0] * b[4]);
  };
  m["Misra1c"] = [](auto& b, auto& x) { return b[0] * (1 - std::pow(1 + 2 * b[1] * x[0], -0.5)); };
  m["Misra1d"] = [](auto& b, auto& x) { return b[0] * b[1] * x[0] / (1 + b[1] * x[0]); };
  m["Roszman1"] = [pi](auto& b, auto& x) {
    return b[0] - b[1] * x[0] - std::atan(b[2] / (x[0] - b[3])) / pi;
  };
  // One cycle has the fixed period 12; the periods of the other two are themselves parameters,
  // b[3] and b[6].
  m["ENSO"] = [pi](auto& b, auto& x) {
    const double t = x[0];
    return b[0] + b[1] * std::cos(2 * pi * t / 12) + b[2] * std::sin(2 * pi * t / 12) +
           b[4] * std::cos(2 * pi * t / b[3]) + b[5] * std::sin(2 * pi * t / b[3]) +
           b[7] * std::cos(2 * pi * t / b[6]) + b[8] * std::sin(2 * pi * t / b[6]);
  };
  m["MGH09"] = [](auto& b, auto& x) {
    const double t = x[0];
    return b[0] * (t * t + t * b[1]) / (t * t + t * b[2] + b[3]);
  };
  m["BoxBOD"] = [](auto& b, auto& x) { return b[0] * (1 - exp(-b[1] * x[0])); };
  m["Rat42"] = [](auto& b, auto& x) { return b[0] / (1 + exp(b[1] - b[2] * x[0])); };
  m["MGH10"] = [](auto& b, auto& x) { return b[0] * exp(b[1] / (x[0] + b[2])); };
  m["Eckerle4"] = [sq](auto& b, auto& x) {
    return (b[0] / b[1]) * exp(-0.5 * sq((x[0] - b[2]) / b[1]));
  };
  m["Rat43"] = [](auto& b, auto& x) {
    return b[0] / std::pow(1 + exp(b[1] - b[2] * x[0]), 1 / b[3]);
  };
  // A negative base with a fractional exponent gives NaN here, which the cost in NistPart passes
  // on as NAN.
  m["Bennett5"] = [](auto& b, auto& x) { return b[0] * std::pow(b[1] + x[0], -1 / b[2]); };
  return m;
}

// Start1, Start2 and Certified run in parallel, with entry j belonging to parameter j + 1. Y[i]
// and X[i] are one observation, and X[i] has one value per predictor.
struct TNistProblem {
  std::string Name;
  std::vector<double> Start1, Start2, Certified;
  std::vector<double> Y;
  std::vector<std::vector<double>> X;
};

// Reads the leading numbers of a text and stops at the first word that is not wholly a number:
// "1.5 2 abc 3" gives 1.5 and 2. A heading that starts with a word gives an empty list, which
// ReadNist relies on to skip it.
std::vector<double> Numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> numbers;
  std::string word;
  while (in >> word) {
    try {
      std::size_t used = 0;
      const double value = std::stod(word, &used);
      // stod accepts a numeric prefix, so a word such as "12ab" is caught only by comparing the
      // length used.
      if (used != word.size()) return numbers;
      numbers.push_back(value);
    } catch (const std::exception&) {
      return numbers;
    }
  }
  return numbers;
}

// Makes two passes over the lines: the first collects the parameter rows and finds the data
// header, the second reads the observations below it.
TNistProblem ReadNist(const fs::path& file) {
  TNistProblem problem;
  problem.Name = file.stem().string();
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // Files with CRLF line ends keep a carriage return after getline.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  std::size_t dataHeader = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::size_t equals = line.find('=');
    const std::size_t b = line.find_first_not_of(' ');
    // Matches rows such as "b1 = 500 250 240 2.7", where the first non-blank is a b followed by a
    // digit. If b is the last character, line[b + 1] is the string's terminating null, which is no
    // digit.
    if (equals != std::string::npos && b != std::string::npos && line[b] == 'b' &&
        std::isdigit(static_cast<unsigned char>(line[b + 1]))) {
      const std::vector<double> v = Numbers(line.substr(equals + 1));
      // The first three numbers are the two starts and the certified value; further ones are
      // ignored. Rows with fewer are not parameter rows.
      if (v.size() >= 3) {
        problem.Start1.push_back(v[0]);
        problem.Start2.push_back(v[1]);
        problem.Certified.push_back(v[2]);
      }
    }
    // A later match overwrites an earlier one, so reading starts below the last line that begins
    // with "Data:".
    if (line.rfind("Data:", 0) == 0) dataHeader = i;
  }
  for (std::size_t i = dataHeader + 1; i < lines.size(); ++i) {
    const std::vector<double> v = Numbers(lines[i]);
    // An observation needs a response and at least one predictor; blank lines and headings fall
    // out here.
    if (v.size() < 2) continue;
    problem.Y.push_back(v[0]);
    problem.X.emplace_back(v.begin() + 1, v.end());
  }
  if (problem.Name == "Nelson") {
    for (double& y : problem.Y) y = std::log(y);
  }
  return problem;
}

// The box of a problem: its starting points and certified values, widened by half the width on
// each side, but not across zero when all three lie on one side of it (a rate or a scale whose
// sign the model needs).
TParametersRange NistBox(const TNistProblem& problem) {
  TParametersRange ranges;
  for (std::size_t j = 0; j < problem.Certified.size(); ++j) {
    const double a = problem.Start1[j], b = problem.Start2[j], c = problem.Certified[j];
    double low = std::min({a, b, c}), high = std::max({a, b, c});
    const double width = high - low;
    const double newLow = low - width / 2, newHigh = high + width / 2;
    // For values 1, 2 and 4 the width is 3 and the widened low would be -0.5, so low becomes 1 / 2
    // = 0.5 while high becomes 5.5. The next line mirrors this for values that are all negative.
    low = (low > 0 && newLow <= 0) ? low / 2 : newLow;
    high = (high < 0 && newHigh >= 0) ? high / 2 : newHigh;
    ranges.push_back({low, high, " b" + std::to_string(j + 1)});
  }
  return ranges;
}

// Roughly the number of correct significant digits: 1.0001 against 1 has a relative error of 1e-4
// and scores 4. A certified value of zero has no relative error, so the absolute one is used.
double LogRelativeError(double value, double certified) {
  // An exact match would take the logarithm of zero; 15 stands for full agreement and is also the
  // value NistPart starts its minimum from.
  if (value == certified) return 15;
  const double error =
      certified != 0 ? std::fabs(value - certified) / std::fabs(certified) : std::fabs(value);
  return -std::log10(error);
}

void NistPart(const TOptions& options) {
  const std::map<std::string, TModel> models = NistModels();
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(options.Nist)) {
    if (entry.path().extension() == ".dat") files.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting keeps the table rows the same from run to
  // run.
  std::sort(files.begin(), files.end());
  std::cout << "### NIST StRD as plain costs (residual sum of squares), random starts in the "
               "box, "
            << options.Epochs << " epochs, " << options.Seeds
            << " seeds: seeds solved (every parameter to 4 significant digits)\n\n"
            << "| problem | parameters | CMA-ES | Nelder-Mead |\n|---|---|---|---|\n";
  int solvedBy[2] = {0, 0};     // problems solved by at least half the seeds
  int pairsSolved[2] = {0, 0};  // problem-seed pairs
  for (const fs::path& file : files) {
    const TNistProblem problem = ReadNist(file);
    const auto model = models.find(problem.Name);
    // Files without a model or without parameter rows are left out of the table and of the totals.
    if (model == models.end() || problem.Certified.empty()) continue;
    const TModel f = model->second;
    // Captures the problem and model by value, so the function owns all it needs. Each call
    // converts the point to double and sums the squared residuals over all observations.
    const TCostFunction cost = [problem, f](const TDataVector& point) -> long double {
      const std::vector<double> b(point.begin(), point.end());
      double sum = 0;
      for (std::size_t i = 0; i < problem.Y.size(); ++i) {
        const double r = problem.Y[i] - f(b, problem.X[i]);
        sum += r * r;
      }
      // Overflow to infinity and undefined model values are reported alike, as NAN.
      return std::isfinite(sum) ? sum : NAN;
    };
    const TParametersRange box = NistBox(problem);
    std::cout << "| " << problem.Name << " | " << problem.Certified.size();
    // Index into both totals: 0 for CMA-ES and 1 for Nelder-Mead, following the order of the loop
    // below and of the table's columns.
    int column = 0;
    for (const TSearchAlgorithm algorithm : {saCmaEs, saNelderMead}) {
      int solved = 0;
      for (int k = 1; k <= options.Seeds; ++k) {
        const TSearchOutcome outcome =
            RunSearch(algorithm, box, BenchFunctionKernel(cost), options.Epochs, options.Population,
                      SeedNumber(static_cast<uint32_t>(k)));
        // The least accurate parameter decides, so a single one below 4 digits leaves the search
        // unsolved.
        double worst = 15;
        for (std::size_t j = 0; j < problem.Certified.size(); ++j) {
          worst = std::min(worst, LogRelativeError(static_cast<double>(outcome.BestPoint[j]),
                                                   problem.Certified[j]));
        }
        solved += worst >= 4;
      }
      pairsSolved[column] += solved;
      // Doubling the count avoids the rounding of Seeds / 2: with 5 seeds, 3 solved are needed,
      // since 2 * 2 is less than 5.
      solvedBy[column] += 2 * solved >= options.Seeds;
      std::cout << " | " << solved << " of " << options.Seeds;
      ++column;
    }
    // Flushed so that each problem's row shows as soon as its searches are done.
    std::cout << " |\n" << std::flush;
  }
  std::cout << "| **problems solved by at least half the seeds** | | " << solvedBy[0] << " | "
            << solvedBy[1] << " |\n| **searches that solved their problem** | | " << pairsSolved[0]
            << " | " << pairsSolved[1] << " |\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  // Options come as name and value pairs, hence the step of two.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--part")
      options.Part = value;
    else if (name == "--seeds")
      options.Seeds = std::stoi(value);
    else if (name == "--epochs")
      options.Epochs = std::stoi(value);
    else if (name == "--population")
      options.Population = std::stoi(value);
    else if (name == "--kernels")
      options.Kernels = value;
    else if (name == "--nist")
      options.Nist = value;
    else {
      std::cerr << "unknown option " << name << "\n";
      // Returned before any search starts, and distinct from the 1 for a run that failed.
      return 2;
    }
  }
  // Only the Rastrigin part uses the kernel directory and only the NIST part the data directory,
  // so choosing one part needs only its own. Tables already printed stay on the output if a later
  // search throws.
  try {
    if (options.Part == "rastrigin" || options.Part == "all") RastriginPart(options);
    if (options.Part == "nist" || options.Part == "all") NistPart(options);
  } catch (const std::exception& e) {
    std::cerr << "kalibrix-cmaes-quality: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
