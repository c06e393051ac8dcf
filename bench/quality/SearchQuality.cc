// Search quality of the three solvers on the example library kernels: the best cost each search
// reaches, over a set of seeds, at a few epoch limits. Prints Markdown tables.
//
//   kalibrix-search-quality [KERNEL_DIR] [--seeds N] [--epochs E1,E2,...]
//                           [--part quality|economy|all] [--limit EPOCHS]
//                           [--stall W] [--tolerance T] [--searches LIST]
//
// KERNEL_DIR holds rosenbrock.so, rastrigin.so and sphere.so (default: the build's
// examples/kernels). Every search runs in-process on the real library kernel, minimising, from a
// random start drawn with the explicit seed, so the figures can be reproduced exactly.
//
// The economy part (the stopping rule, the evaluation cache and the closing summary) runs every
// search at an epoch limit of --limit (10000) epochs:
//   - the stopping rule (StopAfterStall W = --stall, 50; StopTolerance T = --tolerance, 1e-7):
//     evaluations with and without it,
//     and whether the best cost is the same to 4 significant digits;
//   - the evaluation cache on gradient descent: kernel calls with and without it, against the
//     distinct points the kernel was asked for, and whether the result files are identical;
//   - the summary's best point against every result line of every search.

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSearch.h"
#include "files/FileImport.h"
#include "kernel/Kernel.h"
#include "platform/Formatting.h"
#include "platform/Random.h"

#ifndef KALIBRIX_QUALITY_KERNEL_DIR
#define KALIBRIX_QUALITY_KERNEL_DIR "."
#endif

namespace {

struct TProblem {
  std::string Name;
  std::string Library;  // file name in the kernel folder
  long double Lower, Upper;
  int Dimension;
};

enum class TAlgorithm { Gradient, NelderMead, Annealing };

const char* AlgorithmName(TAlgorithm algorithm) {
  switch (algorithm) {
    case TAlgorithm::Gradient:
      return "gradient descent";
    case TAlgorithm::NelderMead:
      return "Nelder-Mead";
    case TAlgorithm::Annealing:
      return "annealing";
  }
  return "?";
}

// A temporary folder, removed with its contents.
class TScratchFolder {
 public:
  TScratchFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kalibrix-quality-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    FPath = pattern;
  }
  ~TScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;
  std::string File(const std::string& name) const { return (FPath / name).string(); }

 private:
  std::filesystem::path FPath;
};

std::string WriteDefinitionFile(const TScratchFolder& folder, const TProblem& problem) {
  const std::string path = folder.File(problem.Name + ".def");
  std::ofstream out(path, std::ios::binary);
  out << "# Parameter count and range definition file;\r\n#\r\n";
  for (int i = 0; i < problem.Dimension; ++i) {
    out << FloatToText(problem.Lower) << '\t' << FloatToText(problem.Upper) << "\t# x" << i
        << "\r\n";
  }
  return path;
}

TSearchAlgorithm SearchAlgorithmOf(TAlgorithm algorithm) {
  switch (algorithm) {
    case TAlgorithm::Gradient:
      return saNumericalGradientDescent;
    case TAlgorithm::NelderMead:
      return saNelderMead;
    case TAlgorithm::Annealing:
      break;
  }
  return saSimulatedAnnealing;
}

// The best cost the search reported: its start and the cost (last field) of every data line of
// the result file (the annealing search's last line is its best point ever).
long double BestReported(const TSearchSession& search, const std::string& resultFile) {
  long double best = search.History().at(0);
  std::ifstream in(resultFile, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    best = std::min(best, TextToExtended(line.substr(line.rfind('\t') + 1)));
  }
  return best;
}

// The worst cost among the data lines of the result file (the lowest is BestReported), and
// whether the annealing search's last line (its best point ever) is beaten by an earlier line.
struct TResultLines {
  long double Best = std::numeric_limits<long double>::infinity();
  long double Last = 0.0L;
  int Count = 0;
};

TResultLines ReadResultLines(const std::string& resultFile) {
  TResultLines lines;
  std::ifstream in(resultFile, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const long double cost = TextToExtended(line.substr(line.rfind('\t') + 1));
    lines.Best = std::min(lines.Best, cost);
    lines.Last = cost;
    ++lines.Count;
  }
  return lines;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

long double RunOnce(TAlgorithm algorithm, const std::string& library,
                    const std::string& definitionFile, const std::string& resultFile,
                    int32_t epochs, uint32_t seed) {
  TParameterDefinitionFileParser definition;
  definition.ReadFile(definitionFile);
  std::unique_ptr<TSearchSession> search =
      MakeBenchSession(SearchAlgorithmOf(algorithm), definition.Ranges(),
                       BenchLibraryKernel(library), resultFile, epochs, seed);
  search->Start();
  search->WaitFor();
  if (!search->Outcome().Ended()) {
    throw std::runtime_error(std::string(AlgorithmName(algorithm)) + ": " +
                             search->Outcome().Message);
  }
  return BestReported(*search, resultFile);
}

// Seeds spread over the 32 bits: with seeds 1, 2, 3, ... the generator's first draws would lie
// evenly spaced in a narrow band, and so would the starting points.
uint32_t SeedNumber(uint32_t k) { return k * 2654435761u; }

long double Median(std::vector<long double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<int32_t> ParseList(const std::string& text) {
  std::vector<int32_t> values;
  size_t begin = 0;
  while (begin <= text.size()) {
    const size_t comma = std::min(text.find(',', begin), text.size());
    values.push_back(std::stoi(text.substr(begin, comma - begin)));
    begin = comma + 1;
  }
  return values;
}

// --- the economy part ----------------------------------------------------------------------

// A kernel that passes everything on and counts the distinct points it was asked to evaluate
// (bit for bit, as the evaluation cache compares them).
class TDistinctPointCounter : public TKernel {
 public:
  TDistinctPointCounter(std::unique_ptr<TKernel> kernel, std::set<std::string>* points)
      : FKernel(std::move(kernel)), FPoints(points) {}

  void Start() override { FKernel->Start(); }
  bool Init() override { return FKernel->Init(); }
  bool Initialized() const override { return FKernel->Initialized(); }
  std::string HostName() override { return FKernel->HostName(); }
  std::string AppVersion() override { return FKernel->AppVersion(); }
  std::string ServerVersion() override { return FKernel->ServerVersion(); }
  bool IsResponding() override { return FKernel->IsResponding(); }
  void Evaluate(std::span<const TDataVector> points, std::span<long double> costs) override {
    for (const TDataVector& point : points) {
      std::string key;
      for (const long double x : point) key.append(reinterpret_cast<const char*>(&x), 10);
      FPoints->insert(std::move(key));
    }
    FKernel->Evaluate(points, costs);
  }
  int Instances() const override { return FKernel->Instances(); }
  void Cancel() override { FKernel->Cancel(); }
  void Kill() override { FKernel->Kill(); }
  void ShutDown(std::chrono::milliseconds grace) override { FKernel->ShutDown(grace); }
  std::string Description() const override { return FKernel->Description(); }

 private:
  std::unique_ptr<TKernel> FKernel;
  std::set<std::string>* FPoints;
};

struct TEconomyRun {
  TSearchOutcome Outcome;
  TResultLines Lines;
  std::string ResultText;  // the whole result file, for comparisons
  std::size_t DistinctPoints = 0;
};

TEconomyRun RunEconomy(TAlgorithm algorithm, const std::string& library,
                       const TParametersRange& ranges, const std::string& resultFile,
                       int32_t epochs, uint32_t seed, const TEconomySettings& economy) {
  std::set<std::string> points;
  const TKernelMaker library_kernel = BenchLibraryKernel(library);
  TKernelMaker counted = [&points, library_kernel]() -> std::unique_ptr<TKernel> {
    return std::make_unique<TDistinctPointCounter>(library_kernel(), &points);
  };
  TSearchSetup setup;
  setup.Algorithm = SearchAlgorithmOf(algorithm);
  setup.Ranges = ranges;
  setup.MaxEpochs = epochs;
  setup.Seed = seed;
  setup.ResultFile = resultFile;
  setup.AppVersion = "bench";
  setup.MakeKernel = std::move(counted);
  setup.Economy = economy;
  TSearchSession search(std::move(setup), nullptr);
  search.Start();
  search.WaitFor();
  TEconomyRun run;
  run.Outcome = search.Outcome();
  if (!run.Outcome.Ended()) {
    throw std::runtime_error(std::string(AlgorithmName(algorithm)) + ": " + run.Outcome.Message);
  }
  run.Lines = ReadResultLines(resultFile);
  // The start's value is no result line; the lines' costs are what a reader of the file sees.
  run.ResultText = FileText(resultFile);
  run.DistinctPoints = points.size();
  return run;
}

// The same to 4 significant digits: the same text in 4-digit scientific notation.
bool SameTo4Digits(long double a, long double b) {
  char x[64];
  char y[64];
  std::snprintf(x, sizeof x, "%.3Le", a);
  std::snprintf(y, sizeof y, "%.3Le", b);
  return std::strcmp(x, y) == 0;
}

// The result file without its first line, which holds the date and time of writing.
std::string WithoutDateLine(const std::string& text) {
  const std::size_t end = text.find('\n');
  return end == std::string::npos ? text : text.substr(end + 1);
}

struct TEconomyOptions {
  int32_t Limit = 10000;
  // The rule the figures in bench/README.md were measured with: it keeps every best cost of
  // these problems to 4 significant digits.
  int32_t Stall = 50;
  long double Tolerance = 1e-7L;
  uint32_t Seeds = 10;
  std::vector<TAlgorithm> Searches = {TAlgorithm::NelderMead, TAlgorithm::Annealing,
                                      TAlgorithm::Gradient};
};

bool Includes(const std::vector<TAlgorithm>& searches, TAlgorithm algorithm) {
  return std::find(searches.begin(), searches.end(), algorithm) != searches.end();
}

std::vector<TAlgorithm> ParseSearches(const std::string& text) {
  std::vector<TAlgorithm> searches;
  std::stringstream list(text);
  for (std::string name; std::getline(list, name, ',');) {
    if (name == "gradient") {
      searches.push_back(TAlgorithm::Gradient);
    } else if (name == "nelder-mead") {
      searches.push_back(TAlgorithm::NelderMead);
    } else if (name == "annealing") {
      searches.push_back(TAlgorithm::Annealing);
    } else {
      throw std::runtime_error("--searches takes gradient, nelder-mead and annealing, not " + name);
    }
  }
  return searches;
}

void RunEconomyPart(const std::vector<TProblem>& problems, const std::string& kernelDir,
                    const TScratchFolder& folder, const TEconomyOptions& options) {
  const std::string resultFile = folder.File("economy.txt");
  TEconomySettings rule;
  rule.StopAfterStall = options.Stall;
  rule.StopTolerance = options.Tolerance;
  TEconomySettings cache;
  cache.ReuseEvaluations = true;

  std::cout << "\n### Stopping rule: StopAfterStall=" << options.Stall
            << ", StopTolerance=" << FloatToText(options.Tolerance) << ", epoch limit "
            << options.Limit << ", " << options.Seeds << " seeds\n\n"
            << "| kernel | search | evaluations without the rule (total) | with the rule "
               "(total) | ratio | stopped at epoch (median) | converged | best cost the "
               "same to 4 digits |\n"
            << "|---|---|---:|---:|---:|---:|---:|---:|\n";
  int summaryViolations = 0;
  int annealingBeaten = 0;
  int annealingRuns = 0;
  int checkedRuns = 0;
  const auto checkSummary = [&](const TEconomyRun& run, TAlgorithm algorithm) {
    ++checkedRuns;
    // The summary's cost as the result file writes it: the file's text is rounded to 15 digits.
    if (!run.Outcome.HasBest ||
        TextToExtended(FloatToText(run.Outcome.BestCost)) > run.Lines.Best) {
      ++summaryViolations;
    }
    if (algorithm == TAlgorithm::Annealing) {
      ++annealingRuns;
      if (run.Lines.Last > run.Lines.Best) ++annealingBeaten;
    }
  };
  for (const TProblem& problem : problems) {
    const std::string definitionFile = WriteDefinitionFile(folder, problem);
    TParameterDefinitionFileParser definition;
    definition.ReadFile(definitionFile);
    const std::string library = (std::filesystem::path(kernelDir) / problem.Library).string();
    for (const TAlgorithm algorithm : options.Searches) {
      int64_t without = 0;
      int64_t with = 0;
      int same = 0;
      int converged = 0;
      std::vector<long double> stopEpochs;
      for (uint32_t k = 1; k <= options.Seeds; ++k) {
        const TEconomyRun full = RunEconomy(algorithm, library, definition.Ranges(), resultFile,
                                            options.Limit, SeedNumber(k), TEconomySettings{});
        const TEconomyRun stopped = RunEconomy(algorithm, library, definition.Ranges(), resultFile,
                                               options.Limit, SeedNumber(k), rule);
        checkSummary(full, algorithm);
        checkSummary(stopped, algorithm);
        without += full.Outcome.Evaluations;
        with += stopped.Outcome.Evaluations;
        if (SameTo4Digits(full.Outcome.BestCost, stopped.Outcome.BestCost)) ++same;
        if (stopped.Outcome.Kind == TOutcomeKind::Converged) ++converged;
        stopEpochs.push_back(stopped.Outcome.Epochs);
      }
      std::cout << "| " << problem.Name << " " << problem.Dimension << "-D | "
                << AlgorithmName(algorithm) << " | " << without << " | " << with << " | "
                << FloatToText(static_cast<long double>(without) / std::max<int64_t>(1, with))
                       .substr(0, 5)
                << " | " << FloatToText(Median(stopEpochs)) << " | " << converged << " of "
                << options.Seeds << " | " << same << " of " << options.Seeds << " |" << std::endl;
    }
  }

  // The cache is measured on gradient descent, whose blocked line searches repeat themselves.
  if (Includes(options.Searches, TAlgorithm::Gradient)) {
    std::cout << "\n### Evaluation cache on gradient descent, epoch limit " << options.Limit << ", "
              << options.Seeds << " seeds (totals)\n\n"
              << "| kernel | evaluations asked for | kernel calls without the cache | with the "
                 "cache | answered from memory | distinct points | kernel calls = distinct "
                 "points | result files identical |\n"
              << "|---|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const TProblem& problem : problems) {
      const std::string definitionFile = WriteDefinitionFile(folder, problem);
      TParameterDefinitionFileParser definition;
      definition.ReadFile(definitionFile);
      const std::string library = (std::filesystem::path(kernelDir) / problem.Library).string();
      int64_t asked = 0, callsWithout = 0, callsWith = 0, hits = 0, distinct = 0;
      int equalCalls = 0;
      int identical = 0;
      for (uint32_t k = 1; k <= options.Seeds; ++k) {
        const TEconomyRun plain = RunEconomy(TAlgorithm::Gradient, library, definition.Ranges(),
                                             resultFile, options.Limit, SeedNumber(k), {});
        const TEconomyRun cached = RunEconomy(TAlgorithm::Gradient, library, definition.Ranges(),
                                              resultFile, options.Limit, SeedNumber(k), cache);
        checkSummary(plain, TAlgorithm::Gradient);
        checkSummary(cached, TAlgorithm::Gradient);
        asked += cached.Outcome.Evaluations;
        callsWithout += plain.Outcome.KernelCalls;
        callsWith += cached.Outcome.KernelCalls;
        hits += cached.Outcome.CacheHits;
        distinct += static_cast<int64_t>(cached.DistinctPoints);
        if (cached.Outcome.KernelCalls == static_cast<int64_t>(cached.DistinctPoints)) ++equalCalls;
        if (WithoutDateLine(plain.ResultText) == WithoutDateLine(cached.ResultText)) ++identical;
      }
      std::cout << "| " << problem.Name << " " << problem.Dimension << "-D | " << asked << " | "
                << callsWithout << " | " << callsWith << " | " << hits << " | " << distinct << " | "
                << equalCalls << " of " << options.Seeds << " | " << identical << " of "
                << options.Seeds << " |" << std::endl;
    }
  }

  std::cout << "\n### Summary's best point\n\n"
            << "Searches checked: " << checkedRuns << "; the summary's best cost worse than a "
            << "result line, or missing: " << summaryViolations << ".\n"
            << "Annealing searches whose last line (the best point ever) is beaten by an "
               "earlier result line: "
            << annealingBeaten << " of " << annealingRuns << ".\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string kernelDir = KALIBRIX_QUALITY_KERNEL_DIR;
  uint32_t seeds = 10;
  std::vector<int32_t> epochLimits = {200, 2000};
  std::string part = "all";
  TEconomyOptions economy;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--seeds" && i + 1 < argc) {
        seeds = static_cast<uint32_t>(std::stoul(argv[++i]));
      } else if (arg == "--epochs" && i + 1 < argc) {
        epochLimits = ParseList(argv[++i]);
      } else if (arg == "--part" && i + 1 < argc) {
        part = argv[++i];
      } else if (arg == "--limit" && i + 1 < argc) {
        economy.Limit = std::stoi(argv[++i]);
      } else if (arg == "--stall" && i + 1 < argc) {
        economy.Stall = std::stoi(argv[++i]);
      } else if (arg == "--tolerance" && i + 1 < argc) {
        economy.Tolerance = TextToExtended(argv[++i]);
      } else if (arg == "--searches" && i + 1 < argc) {
        economy.Searches = ParseSearches(argv[++i]);
      } else if (!arg.empty() && arg[0] != '-') {
        kernelDir = arg;
      } else {
        std::cerr << "usage: " << argv[0]
                  << " [KERNEL_DIR] [--seeds N] [--epochs E1,E2,...] [--part "
                     "quality|economy|all] [--limit EPOCHS] [--stall W] [--tolerance T] "
                     "[--searches gradient,nelder-mead,annealing]\n";
        return 2;
      }
    }
    if (seeds == 0) throw std::runtime_error("--seeds must be at least 1");
    if (part != "quality" && part != "economy" && part != "all") {
      throw std::runtime_error("--part is quality, economy or all");
    }
    economy.Seeds = seeds;

    const std::vector<TProblem> problems = {
        {"Rosenbrock", "rosenbrock.so", -2, 2, 2},
        {"Rastrigin", "rastrigin.so", -5.12L, 5.12L, 2},
    };
    // The economy part adds larger problems: a stopping rule matters most where epochs are many.
    const std::vector<TProblem> economyProblems = {
        {"Rosenbrock", "rosenbrock.so", -2, 2, 2},
        {"Rosenbrock", "rosenbrock.so", -2, 2, 5},
        {"Rastrigin", "rastrigin.so", -5.12L, 5.12L, 2},
        {"Rastrigin", "rastrigin.so", -5.12L, 5.12L, 5},
        {"Sphere", "sphere.so", -5, 5, 10},
    };
    TScratchFolder folder;
    if (part == "economy") {
      RunEconomyPart(economyProblems, kernelDir, folder, economy);
      return 0;
    }
    const std::string resultFile = folder.File("result.txt");
    std::cout << "Seeds: k * " << SeedNumber(1) << " (mod 2^32) for k = 1.." << seeds << "\n\n";
    std::cout << "| kernel | search | epochs | median best cost | worst best cost |\n"
              << "|---|---|---:|---:|---:|\n";
    for (const TProblem& problem : problems) {
      const std::string definitionFile = WriteDefinitionFile(folder, problem);
      const std::string library = (std::filesystem::path(kernelDir) / problem.Library).string();
      for (const TAlgorithm algorithm :
           {TAlgorithm::Gradient, TAlgorithm::NelderMead, TAlgorithm::Annealing}) {
        for (const int32_t epochs : epochLimits) {
          std::vector<long double> best;
          for (uint32_t k = 1; k <= seeds; ++k) {
            best.push_back(
                RunOnce(algorithm, library, definitionFile, resultFile, epochs, SeedNumber(k)));
          }
          std::cout << "| " << problem.Name << " " << problem.Dimension << "-D | "
                    << AlgorithmName(algorithm) << " | " << epochs << " | "
                    << FloatToText(Median(best)) << " | "
                    << FloatToText(*std::max_element(best.begin(), best.end())) << " |"
                    << std::endl;
        }
      }
    }
    if (part == "all") RunEconomyPart(economyProblems, kernelDir, folder, economy);
  } catch (const std::exception& e) {
    std::cerr << "kalibrix-search-quality: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
