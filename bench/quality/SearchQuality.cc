// Search quality of the three solvers on the example library kernels: the best cost each search
// reaches, over a set of seeds, at a few epoch limits. Prints a Markdown table.
//
//   kalibrix-search-quality [KERNEL_DIR] [--seeds N] [--epochs E1,E2,...]
//
// KERNEL_DIR holds rosenbrock.so and rastrigin.so (default: the build's examples/kernels).
// Every search runs in-process on the real library kernel, minimising, from a random start drawn
// with the explicit seed, so the figures can be reproduced exactly.

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/Formatting.h"
#include "platform/Random.h"
#include "BenchSearch.h"
#include "files/FileImport.h"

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

}  // namespace

int main(int argc, char** argv) {
  std::string kernelDir = KALIBRIX_QUALITY_KERNEL_DIR;
  uint32_t seeds = 10;
  std::vector<int32_t> epochLimits = {200, 2000};
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--seeds" && i + 1 < argc) {
        seeds = static_cast<uint32_t>(std::stoul(argv[++i]));
      } else if (arg == "--epochs" && i + 1 < argc) {
        epochLimits = ParseList(argv[++i]);
      } else if (!arg.empty() && arg[0] != '-') {
        kernelDir = arg;
      } else {
        std::cerr << "usage: " << argv[0] << " [KERNEL_DIR] [--seeds N] [--epochs E1,E2,...]\n";
        return 2;
      }
    }
    if (seeds == 0) throw std::runtime_error("--seeds must be at least 1");

    const std::vector<TProblem> problems = {
        {"Rosenbrock", "rosenbrock.so", -2, 2, 2},
        {"Rastrigin", "rastrigin.so", -5.12L, 5.12L, 2},
    };
    TScratchFolder folder;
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
  } catch (const std::exception& e) {
    std::cerr << "kalibrix-search-quality: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
