// The NIST StRD nonlinear regression problems (27 problems): how many each search solves (every
// parameter to 4 significant digits of its certified value) and with how many evaluations.
// Prints Markdown tables.
//
//   kalibrix-nist-quality [NIST_DIR] [--part certified|random|all] [--seeds N]
//                         [--differences forward|central] [--problems A,B,...]
//
//   certified  Levenberg–Marquardt from the two certified starts of every problem (54 cases)
//   random     Levenberg–Marquardt and Nelder-Mead from random points of each problem's box,
//              seeds 1..N (default 10): solved problems and evaluations per seed
//
// Every search runs in-process through a real search session with one kernel instance, on the
// box NistBox gives each problem. Nelder-Mead stops by the stopping rule (StopAfterStall 50,
// StopTolerance 1e-10) or at 10000 epochs; Levenberg–Marquardt ends by itself or at 1000.

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Nist.h"

#ifndef KALIBRIX_NIST_DIR
// Applies only when the build does not define the macro; a folder on the command line replaces it
// at run time.
#define KALIBRIX_NIST_DIR "/work/shared/data/nist"
#endif

namespace {

struct TOptions {
  std::string Folder = KALIBRIX_NIST_DIR;
  std::string Part = "all";
  int Seeds = 10;
  TFiniteDifferences Differences = TFiniteDifferences::Forward;
  std::vector<std::string> Problems;  // empty: all
};

// Owns a fresh temporary folder and names one result file in it, which all runs of a part write to
// in turn. Each part keeps a single local object and does not copy it, since the destructor of a
// copy would delete the folder while the other still uses it.
class TScratchFile {
 public:
  TScratchFile() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kalibrix-nist-XXXXXX").string();
    // mkdtemp replaces the X characters in the buffer itself, so pattern holds the real folder
    // name only after this call.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    FFolder = pattern;
  }
  ~TScratchFile() {
    // With an error code remove_all reports a failed removal instead of throwing filesystem_error,
    // which must not leave a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(FFolder, ignored);
  }
  std::string Path() const { return (FFolder / "result.txt").string(); }

 private:
  std::filesystem::path FFolder;
};

// Takes a copy because it sorts. An even count averages the two middle values: 4, 1, 3, 2 gives
// 2.5. An empty list gives 0, which the parts rely on when nothing was solved or run.
double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// StopAfterStall stays at its default 0, so no stopping rule is set and only the search itself or
// the epoch limit ends a run.
TNistOptions LevenbergMarquardtOptions(const TOptions& options) {
  TNistOptions run;
  run.MaxEpochs = 1000;
  run.Differences = options.Differences;
  return run;
}

// Takes no command-line options: --differences reaches only the Levenberg–Marquardt runs.
TNistOptions NelderMeadOptions() {
  TNistOptions run;
  run.MaxEpochs = 10000;
  run.StopAfterStall = 50;
  run.StopTolerance = 1e-10L;
  return run;
}

// Runs each problem twice, once per start in its file, and prints a row as each case ends. Two
// totals are kept: solved counts parameter agreement alone, while solvedByCost also admits files
// whose certified values contradict their own sum.
void CertifiedPart(const std::vector<TNistProblem>& problems, const TOptions& options) {
  const TScratchFile scratch;
  std::cout << "### Levenberg–Marquardt from the certified starts ("
            << FiniteDifferencesText(options.Differences) << " differences)\n\n"
            << "| Problem | Start | Digits | Evaluations | Outcome |\n|---|---|---|---|---|\n";
  int solved = 0, cases = 0, solvedByCost = 0;
  std::vector<double> evaluations;
  for (const TNistProblem& problem : problems) {
    for (int start = 1; start <= 2; ++start) {
      const std::vector<double>& point = start == 1 ? problem.Start1 : problem.Start2;
      // The seed is the same for every case, so the two rows of a problem differ only in their
      // start point.
      const TNistRun run =
          RunNist(problem, saLevenbergMarquardt, TDataVector(point.begin(), point.end()), 1,
                  scratch.Path(), LevenbergMarquardtOptions(options));
      ++cases;
      // Where the file's certified values are mistyped, the certified residual sum of squares
      // still tells a solution: to 4 significant digits.
      const bool costSolved = !NistCertifiedValuesConsistent(problem) &&
                              std::fabs(run.Cost - problem.CertifiedSumOfSquares) <=
                                  1e-4L * problem.CertifiedSumOfSquares;
      // The boolean adds 0 or 1. Every case in solved is counted here too, so this total is never
      // the smaller one. For a certified sum of 50 in an inconsistent file, a cost within 0.005 of
      // it is enough.
      solvedByCost += run.Solved() || costSolved;
      // Only solved cases enter the median, so runs that failed early or wandered to the limit do
      // not shift it.
      if (run.Solved()) {
        ++solved;
        evaluations.push_back(static_cast<double>(run.Evaluations));
      }
      char digits[16];
      // The table rounds but Solved() does not: an agreement of 3.96 prints as 4.0 and is still
      // marked as not solved.
      std::snprintf(digits, sizeof digits, "%.1f", run.Agreement);
      std::cout << "| " << problem.Name << " | " << start << " | " << digits
                << (run.Solved() ? "" : " (not solved)") << " | " << run.Evaluations << " | "
                << OutcomeText(run.Outcome) << (run.Solved() ? "" : ": " + run.Message) << " |\n";
    }
  }
  std::cout << "\nSolved " << solved << " of " << cases
            << " cases; median evaluations per solved case " << Median(evaluations) << ".\n";
  // The second total is printed only when it differs, that is, when some inconsistent file was
  // solved by its cost alone.
  if (solvedByCost != solved) {
    std::cout << "Solved " << solvedByCost << " of " << cases
              << " counting a problem whose file's certified values do not give its certified "
                 "residual sum of squares as solved when the search reaches that sum to 4 "
                 "significant digits.\n";
  }
  std::cout << "\n";
}

// Compares the two searches seed by seed: both get the same seed and an empty start on every
// problem. One row per seed sums up all problems, and the closing line sums up all seeds.
void RandomPart(const std::vector<TNistProblem>& problems, const TOptions& options) {
  const TScratchFile scratch;
  std::cout << "### From random points of the box: problems solved and evaluations\n\n"
            << "| Seed | LM solved | LM median evaluations | NM solved | NM median evaluations "
               "|\n|---|---|---|---|---|\n";
  int seedsWon = 0;
  std::vector<double> allLm, allNm;
  for (int seed = 1; seed <= options.Seeds; ++seed) {
    int lmSolved = 0, nmSolved = 0;
    std::vector<double> lmEvaluations, nmEvaluations;
    for (const TNistProblem& problem : problems) {
      const TNistRun lm = RunNist(problem, saLevenbergMarquardt, {}, static_cast<uint32_t>(seed),
                                  scratch.Path(), LevenbergMarquardtOptions(options));
      const TNistRun nm = RunNist(problem, saNelderMead, {}, static_cast<uint32_t>(seed),
                                  scratch.Path(), NelderMeadOptions());
      lmSolved += lm.Solved();
      nmSolved += nm.Solved();
      // Unlike in CertifiedPart, evaluations are collected from every run, solved or not, so these
      // medians describe the cost of a search rather than of a success.
      lmEvaluations.push_back(static_cast<double>(lm.Evaluations));
      nmEvaluations.push_back(static_cast<double>(nm.Evaluations));
    }
    // A tie counts for neither side: 20 against 20 adds nothing.
    seedsWon += lmSolved > nmSolved;
    // The runs of all seeds are pooled, so the final median is taken over single searches and is
    // not a median of the rows' medians.
    allLm.insert(allLm.end(), lmEvaluations.begin(), lmEvaluations.end());
    allNm.insert(allNm.end(), nmEvaluations.begin(), nmEvaluations.end());
    std::cout << "| " << seed << " | " << lmSolved << " | " << Median(lmEvaluations) << " | "
              << nmSolved << " | " << Median(nmEvaluations) << " |\n";
    // A seed can take long, so its row is shown at once, even when the output goes to a pipe or
    // file.
    std::cout.flush();
  }
  // The divisor is kept at 1 or more, so the ratio stays finite when no search ran and both
  // medians are 0. Medians of 60 and 240 give 0.25.
  std::cout << "\nLevenberg–Marquardt solved more problems than Nelder-Mead in " << seedsWon
            << " of " << options.Seeds << " seeds; median evaluations per search " << Median(allLm)
            << " against " << Median(allNm) << " (ratio "
            << Median(allLm) / std::max(1.0, Median(allNm)) << ").\n\n";
}

// Options may come in any order. An argument that does not begin with two dashes is taken as the
// folder, and the last one given wins. Errors are thrown and reported by main.
TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // Captures i by reference and moves it on, so the loop does not see the value as an argument
    // of its own. For "--seeds 5" at position 1 it returns the text at position 2, and the loop
    // goes on at 3. Call it once per option.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(argument + " needs a value");
      return argv[++i];
    };
    if (argument == "--part") {
      options.Part = value();
    } else if (argument == "--seeds") {
      options.Seeds = std::stoi(value());
    } else if (argument == "--differences") {
      if (!FiniteDifferencesFromText(value(), options.Differences)) {
        throw std::runtime_error("--differences is forward or central");
      }
    } else if (argument == "--problems") {
      // Splits at commas and keeps spaces, so "Misra1a,BoxBOD" gives two names while a space after
      // the comma would become part of the second. Repeating the option adds to the list.
      std::istringstream names(value());
      for (std::string name; std::getline(names, name, ',');) options.Problems.push_back(name);
    } else if (argument.rfind("--", 0) == 0) {
      throw std::runtime_error("unknown option " + argument);
    } else {
      options.Folder = argument;
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const TOptions options = ParseOptions(argc, argv);
    std::vector<TNistProblem> problems = ReadNistProblems(options.Folder);
    if (!options.Problems.empty()) {
      // The filter runs after all files have been read, so even a short list needs the complete
      // folder. Names must match exactly, and the remaining problems keep their order of
      // difficulty, not the order typed.
      std::erase_if(problems, [&](const TNistProblem& problem) {
        return std::find(options.Problems.begin(), options.Problems.end(), problem.Name) ==
               options.Problems.end();
      });
    }
    // These notes come before the tables because they explain why CertifiedPart may print a second
    // total.
    for (const TNistProblem& problem : problems) {
      if (!NistCertifiedValuesConsistent(problem)) {
        std::cout << "Note: the certified values of " << problem.Name
                  << " in its file do not give its certified residual sum of squares.\n\n";
      }
    }
    if (options.Part == "certified" || options.Part == "all") CertifiedPart(problems, options);
    if (options.Part == "random" || options.Part == "all") RandomPart(problems, options);
  } catch (const std::exception& error) {
    // Also catches what the number conversions throw, such as a --seeds value that is not a
    // number. Tables printed before the error remain on standard output, so a caller must check
    // the exit code.
    std::cerr << "kalibrix-nist-quality: " << error.what() << "\n";
    return 2;
  }
  return 0;
}
