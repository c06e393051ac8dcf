/*
 * Reads NIST regression files into problems, judges points against their certified values and runs
 * one search at a time on them. A file's stem is the key that ties everything together: it picks
 * the model in Models(), and NistResiduals looks the model up again by problem.Name at each call.
 * ReadNistProblem parses starts, certified values and observations and then boxes each parameter
 * with NistBox. RunNist wraps NistResiduals, or its sum of squares, in a kernel, lets a search
 * session finish and scores the best point with NistAgreement.
 */
#include "Nist.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "BenchSearch.h"
#include "kernel/Kernel.h"
#include "platform/Formatting.h"

namespace {

using TModel = std::function<double(const std::vector<double>& b, const std::vector<double>& x)>;

constexpr double kPi = std::numbers::pi;

// Evaluates a quotient of polynomials whose coefficients lie in one vector: first `numerator` of
// them for the top from the constant term up, then `denominator` of them for the bottom from the
// linear term up. The bottom's constant term is fixed at 1 and takes no parameter. With 3 and 2
// this is (b0 + b1 x + b2 x^2) / (1 + b3 x + b4 x^2), so b must hold at least numerator +
// denominator values.
double Rational(const std::vector<double>& b, double x, int numerator, int denominator) {
  double top = 0.0, power = 1.0;
  for (int k = 0; k < numerator; ++k, power *= x) top += b[k] * power;
  double bottom = 1.0;
  // The bottom starts at the first power, since its constant 1 is already in the sum.
  power = x;
  for (int k = 0; k < denominator; ++k, power *= x) bottom += b[numerator + k] * power;
  return top / bottom;
}

// The models as the NIST files state them; x[0] is the predictor (Nelson: x1, x2).
const std::map<std::string, TModel>& Models() {
  // Built once, on the first call, and kept until the program ends, so references into the map
  // stay valid between calls. The keys are case-sensitive and must equal the stems of the data
  // files.
  static const std::map<std::string, TModel> models = [] {
    std::map<std::string, TModel> m;
    const TModel saturation = [](const auto& b, const auto& x) {
      return b[0] * (1.0 - std::exp(-b[1] * x[0]));
    };
    const TModel chwirut = [](const auto& b, const auto& x) {
      return std::exp(-b[0] * x[0]) / (b[1] + b[2] * x[0]);
    };
    const TModel lanczos = [](const auto& b, const auto& x) {
      return b[0] * std::exp(-b[1] * x[0]) + b[2] * std::exp(-b[3] * x[0]) +
             b[4] * std::exp(-b[5] * x[0]);
    };
    const TModel gauss = [](const auto& b, const auto& x) {
      const double t = x[0];
      return b[0] * std::exp(-b[1] * t) + b[2] * std::exp(-std::pow(t - b[3], 2) / (b[4] * b[4])) +
             b[5] * std::exp(-std::pow(t - b[6], 2) / (b[7] * b[7]));
    };
    const TModel cubicOverCubic = [](const auto& b, const auto& x) {
      return Rational(b, x[0], 4, 3);
    };
    m["Misra1a"] = saturation;
    m["BoxBOD"] = saturation;
    m["Chwirut1"] = chwirut;
    m["Chwirut2"] = chwirut;
    m["Lanczos1"] = lanczos;
    m["Lanczos2"] = lanczos;
    m["Lanczos3"] = lanczos;
    m["Gauss1"] = gauss;
    m["Gauss2"] = gauss;
    m["Gauss3"] = gauss;
    m["Hahn1"] = cubicOverCubic;
    m["Thurber"] = cubicOverCubic;
    m["Kirby2"] = [](const auto& b, const auto& x) { return Rational(b, x[0], 3, 2); };
    m["DanWood"] = [](const auto& b, const auto& x) { return b[0] * std::pow(x[0], b[1]); };
    m["Misra1b"] = [](const auto& b, const auto& x) {
      return b[0] * (1.0 - std::pow(1.0 + b[1] * x[0] / 2.0, -2.0));
    };
    m["Misra1c"] = [](const auto& b, const auto& x) {
      return b[0] * (1.0 - std::pow(1.0 + 2.0 * b[1] * x[0], -0.5));
    };
    m["Misra1d"] = [](const auto& b, const auto& x) {
      return b[0] * b[1] * x[0] / (1.0 + b[1] * x[0]);
    };
    // The only model here that reads a second predictor, so each observation of this problem needs
    // two. Its value is compared with the logarithm of y, which NistResiduals takes.
    m["Nelson"] = [](const auto& b, const auto& x) {
      return b[0] - b[1] * x[0] * std::exp(-b[2] * x[1]);
    };
    m["MGH17"] = [](const auto& b, const auto& x) {
      return b[0] + b[1] * std::exp(-x[0] * b[3]) + b[2] * std::exp(-x[0] * b[4]);
    };
    m["Roszman1"] = [](const auto& b, const auto& x) {
      return b[0] - b[1] * x[0] - std::atan(b[2] / (x[0] - b[3])) / kPi;
    };
    m["ENSO"] = [](const auto& b, const auto& x) {
      // One full turn per unit of x, so t / 12 has a period of 12 and t / b[3] and t / b[6] have
      // periods that are themselves fitted.
      const double t = 2.0 * kPi * x[0];
      return b[0] + b[1] * std::cos(t / 12) + b[2] * std::sin(t / 12) + b[4] * std::cos(t / b[3]) +
             b[5] * std::sin(t / b[3]) + b[7] * std::cos(t / b[6]) + b[8] * std::sin(t / b[6]);
    };
    m["MGH09"] = [](const auto& b, const auto& x) {
      const double t = x[0];
      return b[0] * (t * t + t * b[1]) / (t * t + t * b[2] + b[3]);
    };
    m["Rat42"] = [](const auto& b, const auto& x) {
      return b[0] / (1.0 + std::exp(b[1] - b[2] * x[0]));
    };
    m["MGH10"] = [](const auto& b, const auto& x) { return b[0] * std::exp(b[1] / (x[0] + b[2])); };
    m["Eckerle4"] = [](const auto& b, const auto& x) {
      return b[0] / b[1] * std::exp(-0.5 * std::pow((x[0] - b[2]) / b[1], 2));
    };
    m["Rat43"] = [](const auto& b, const auto& x) {
      return b[0] / std::pow(1.0 + std::exp(b[1] - b[2] * x[0]), 1.0 / b[3]);
    };
    m["Bennett5"] = [](const auto& b, const auto& x) {
      return b[0] * std::pow(b[1] + x[0], -1.0 / b[2]);
    };
    return m;
  }();
  return models;
}

// Each name is used twice: with ".dat" added as the file to open, and as the key in Models(). A
// new problem therefore needs an entry in both places, spelled alike.
const char* const kNistOrder[] = {
    "Misra1a", "Chwirut2", "Chwirut1", "Lanczos3", "Gauss1", "Gauss2",   "DanWood",
    "Misra1b", "Kirby2",   "Hahn1",    "Nelson",   "MGH17",  "Lanczos1", "Lanczos2",
    "Gauss3",  "Misra1c",  "Misra1d",  "Roszman1", "ENSO",   "MGH09",    "Thurber",
    "BoxBOD",  "Rat42",    "MGH10",    "Eckerle4", "Rat43",  "Bennett5"};

}  // namespace

// Example with starts 1 and 10 and certified value 4: low is 1, high is 10 and the margin is 4.5.
// That gives -3.5 to 14.5, and the lower bound is then raised to 1 / 5 = 0.2. Both starts and the
// certified value always stay inside the box.
TParameterRange NistBox(double start1, double start2, double certified) {
  const double low = std::min({start1, start2, certified});
  const double high = std::max({start1, start2, certified});
  // The second term keeps the box open when the three values lie close together: 10, 10 and 10
  // have no span, but a margin of 1 still gives 9 to 11.
  const double margin =
      std::max(0.5 * (high - low), 0.1 * std::max(std::fabs(low), std::fabs(high)));
  TParameterRange range;
  range.LowerBound = low - margin;
  range.UpperBound = high + margin;
  // The max only acts when the widening went further than a fifth: for 2, 3 and 2.5 the bound is
  // already 1.5, above 0.4, and stays. The next line mirrors this for negative values. A box that
  // touches or spans zero is left as widened.
  if (low > 0.0) range.LowerBound = std::max<long double>(range.LowerBound, low / 5.0);
  if (high < 0.0) range.UpperBound = std::min<long double>(range.UpperBound, high / 5.0);
  return range;
}

TNistProblem ReadNistProblem(const std::string& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file);
  TNistProblem problem;
  problem.Name = std::filesystem::path(file).stem().string();
  if (Models().count(problem.Name) == 0) {
    throw std::runtime_error("no model for the NIST problem " + problem.Name);
  }
  // A parameter line needs four fields after the equals sign: first start, second start, certified
  // value and one more that is matched but not stored. The number after b is not used either, so
  // the lines must come in the order b1, b2 and so on, because position alone decides the index.
  static const std::regex kParameter(R"(^\s*b(\d+)\s*=\s*(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s*$)");
  std::string line;
  bool data = false;
  while (std::getline(in, line)) {
    // Files with CRLF line ends would otherwise leave a carriage return at the end of the line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::smatch match;
    if (!data && line.find("Residual Sum of Squares:") != std::string::npos) {
      problem.CertifiedSumOfSquares = std::stod(line.substr(line.find(':') + 1));
      continue;
    }
    if (!data && std::regex_match(line, match, kParameter)) {
      problem.Start1.push_back(std::stod(match[2]));
      problem.Start2.push_back(std::stod(match[3]));
      problem.Certified.push_back(std::stod(match[4]));
      continue;
    }
    // The observations follow the last "Data:" line, the one that names the columns.
    if (line.rfind("Data:", 0) == 0 && line.find("Variable") == std::string::npos &&
        line.find("Response") == std::string::npos) {
      data = true;
      continue;
    }
    if (!data) continue;
    std::istringstream numbers(line);
    std::vector<double> values;
    for (double value; numbers >> value;) values.push_back(value);
    // Blank lines and lines that do not begin with at least two numbers are no observations. The
    // response comes first in a row, and the rest are its predictors.
    if (values.size() < 2) continue;
    problem.Y.push_back(values[0]);
    problem.X.emplace_back(values.begin() + 1, values.end());
  }
  if (problem.Certified.empty() || problem.Y.empty()) {
    throw std::runtime_error("no parameters or observations in " + file);
  }
  // The box is built last, as it needs all three values of each parameter. Its order is that of
  // Certified, which is also the order of a search's point.
  for (std::size_t j = 0; j < problem.Parameters(); ++j) {
    TParameterRange range = NistBox(problem.Start1[j], problem.Start2[j], problem.Certified[j]);
    range.Name = " b" + std::to_string(j + 1);
    problem.Box.push_back(range);
  }
  return problem;
}

// All the files must be readable: the first failure throws and no partial list is returned.
std::vector<TNistProblem> ReadNistProblems(const std::string& folder) {
  std::vector<TNistProblem> problems;
  for (const char* name : kNistOrder) {
    problems.push_back(
        ReadNistProblem((std::filesystem::path(folder) / (std::string(name) + ".dat")).string()));
  }
  return problems;
}

// The point is narrowed from long double to double here, so models compute in double whatever
// precision the search works in.
std::vector<double> NistResiduals(const TNistProblem& problem, const TDataVector& point) {
  const std::vector<double> b(point.begin(), point.end());
  const TModel& model = Models().at(problem.Name);
  const bool logarithm = problem.Name == "Nelson";
  std::vector<double> residuals(problem.Y.size());
  for (std::size_t i = 0; i < problem.Y.size(); ++i) {
    const double y = logarithm ? std::log(problem.Y[i]) : problem.Y[i];
    residuals[i] = model(b, problem.X[i]) - y;
  }
  return residuals;
}

bool NistCertifiedValuesConsistent(const TNistProblem& problem) {
  const long double sum = SumOfSquares(
      NistResiduals(problem, TDataVector(problem.Certified.begin(), problem.Certified.end())));
  // A sum near zero is what double arithmetic makes of it: within 1e-14 of the data's squares.
  const long double scale = SumOfSquares(problem.Y);
  // The second term matters when the certified sum is almost zero, where a purely relative
  // tolerance would ask for more than rounding allows. With a certified sum of 100 and data
  // squares of 1e6 the tolerance is 1e-4 + 1e-8. A sum that is not a number fails the comparison
  // and counts as inconsistent.
  return std::fabs(sum - problem.CertifiedSumOfSquares) <=
         1e-6L * problem.CertifiedSumOfSquares + 1e-14L * scale;
}

// The worst parameter decides. For a certified 2.0, a found 2.0001 has a relative error of 5e-5
// and gives about 4.3 digits; if another parameter is off by 1e-3, the result is 3.
double NistAgreement(const TNistProblem& problem, const TDataVector& point) {
  double agreement = 11.0;
  for (std::size_t j = 0; j < problem.Parameters() && j < point.size(); ++j) {
    const double certified = problem.Certified[j];
    const double error =
        std::fabs(static_cast<double>(point[j]) - certified) / std::fabs(certified);
    agreement = std::min(agreement, error > 0.0 ? -std::log10(error) : 11.0);
  }
  return agreement;
}

TNistRun RunNist(const TNistProblem& problem, TSearchAlgorithm algorithm, const TDataVector& start,
                 uint32_t seed, const std::string& resultFile, const TNistOptions& options) {
  TKernelMaker kernel;
  if (NeedsResiduals(algorithm)) {
    // The kernel holds the problem by reference, so the problem must outlive the session. It does,
    // because the session is local to this call and is waited for before returning.
    kernel = [&problem] {
      return MakeResidualFunctionKernel(
          [&problem](const TDataVector& b) { return NistResiduals(problem, b); });
    };
  } else {
    kernel = BenchFunctionKernel(
        [&problem](const TDataVector& b) { return SumOfSquares(NistResiduals(problem, b)); });
  }
  TSearchSetup setup;
  setup.Algorithm = algorithm;
  setup.Ranges = problem.Box;
  setup.MaxEpochs = options.MaxEpochs;
  setup.Seed = seed;
  // An algorithm that takes no start point gets an empty one, whatever the caller passed.
  setup.StartPoint = TakesStartPoint(algorithm) ? start : TDataVector{};
  setup.Differences = options.Differences;
  setup.ResultFile = resultFile;
  setup.AppVersion = "bench";
  setup.MakeKernel = std::move(kernel);
  setup.Economy.StopAfterStall = options.StopAfterStall;
  setup.Economy.StopTolerance = options.StopTolerance;
  TSearchSession search(std::move(setup), nullptr);
  search.Start();
  // The outcome is read only after the search has ended.
  search.WaitFor();
  const TSearchOutcome outcome = search.Outcome();
  TNistRun run;
  run.Outcome = outcome.Kind;
  run.Message = outcome.Message;
  run.Evaluations = outcome.Evaluations;
  // Without a best point the run keeps its defaults; its Agreement of 0 makes Solved() false.
  if (outcome.HasBest) {
    run.Point = outcome.BestPoint;
    run.Cost = outcome.BestCost;
    run.Agreement = NistAgreement(problem, run.Point);
  }
  return run;
}
