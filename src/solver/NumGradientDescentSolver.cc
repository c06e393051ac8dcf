#include "solver/NumGradientDescentSolver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "files/FileExport.h"
#include "platform/Errors.h"
#include "platform/Random.h"

namespace {

void CheckEpochLimit(int32_t epochLimit) {
  if (epochLimit < 1) {
    throw ERangeError("The maximum number of epochs is " + std::to_string(epochLimit) +
                      "; a search needs at least 1.");
  }
}

bool AllZero(const TDataVector& v) {
  return std::all_of(v.begin(), v.end(), [](long double e) { return e == 0.0L; });
}

// |(p_k - q_k) / d_k| for the first coordinate k with d_k != 0: how far apart p and q are,
// measured in steps along d. 0 when d has no such coordinate.
long double StepParameter(const TDataVector& p, const TDataVector& q, const TDataVector& d) {
  for (std::size_t k = 0; k < d.size(); ++k) {
    if (d[k] != 0.0L) return std::fabs((p[k] - q[k]) / d[k]);
  }
  return 0.0L;
}

// origin + factor * (target - origin), coordinate by coordinate.
TDataVector Between(const TDataVector& origin, const TDataVector& target, long double factor) {
  TDataVector point(origin.size());
  for (std::size_t i = 0; i < origin.size(); ++i) {
    point[i] = origin[i] + factor * (target[i] - origin[i]);
  }
  return point;
}

// x + t * d, coordinate by coordinate.
TDataVector Along(const TDataVector& x, long double t, const TDataVector& d) {
  TDataVector point(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) point[i] = x[i] + t * d[i];
  return point;
}

}  // namespace

TNumGradientDescentSolver::TNumGradientDescentSolver(
    const std::string& kernelFileName, const std::string& staticArguments,
    TKernelInterface kernelInterface, const std::string& paramDefinitionFileName,
    const std::string& resultFileName, const std::string& appVersion, TMainWindowLink* mainWindow)
    : TSolver(kernelFileName, staticArguments, kernelInterface, paramDefinitionFileName,
              resultFileName, appVersion, mainWindow) {}

TNumGradientDescentSolver::TNumGradientDescentSolver(const TParametersRange& ranges,
                                                     TCostFunction costFunction,
                                                     const std::string& resultFileName,
                                                     const std::string& appVersion,
                                                     TMainWindowLink* mainWindow)
    : TSolver(ranges, std::move(costFunction), resultFileName, appVersion, mainWindow) {}

TNumGradientDescentSolver::~TNumGradientDescentSolver() { StopThread(); }

void TNumGradientDescentSolver::Configure(int32_t epochLimit, bool minimise,
                                          const TDataVector& startPoint) {
  CheckEpochLimit(epochLimit);
  FMaxEpochs = epochLimit;
  FResultWriter->SetBufferLimit(epochLimit);
  FMinimise = minimise;
  FStartPoint = startPoint;
}

void TNumGradientDescentSolver::Execute() {
  RunSearchAndEnd([this] { Search(FMaxEpochs, FMinimise, FStartPoint); });
}

void TNumGradientDescentSolver::Search(int32_t epochLimit, bool minimise,
                                       const TDataVector& startPoint) {
  CheckEpochLimit(epochLimit);
  const TDateTime start = std::chrono::system_clock::now();
  FSign = minimise ? 1.0L : -1.0L;
  TDataVector x = StartingPoint(startPoint);
  Log("computing initial cost function value...", true);
  InitHistory(epochLimit);
  long double cost = FEvaluator->Evaluate(x, 1.0);  // the true cost, whatever the direction
  SetHistoryEntry(0, cost);
  DeleteLastLogLine();

  for (int32_t j = 0;; ++j) {
    const long double f0 = FSign * cost;
    const TDataVector g = EstimateGradient(x, f0);
    // A flat spot: no direction to go, and nothing new to report.
    if (AllZero(g)) break;
    cost = LineSearch(x, g, f0) * FSign;
    ReportEpoch(j, epochLimit, x, cost, start);
    if (j + 1 >= epochLimit || Terminated()) break;
  }
  FinishSearchLoop();
}

TDataVector TNumGradientDescentSolver::StartingPoint(const TDataVector& startPoint) {
  const std::size_t n = static_cast<std::size_t>(FParameterCount);
  TDataVector x(startPoint.begin(), startPoint.begin() + std::min(n, startPoint.size()));
  if (x.size() == n) return x;
  if (!startPoint.empty()) {
    Log("the start point holds " + std::to_string(x.size()) + " of " + std::to_string(n) +
            " coordinates; the other " + std::to_string(n - x.size()) +
            " start at random within their bounds",
        true);
  }
  RandomizeGenerator();
  for (std::size_t i = x.size(); i < n; ++i) {
    const TParameterRange& range = FRanges[i];
    x.push_back(range.LowerBound + RandomUniform() * (range.UpperBound - range.LowerBound));
  }
  return x;
}

void TNumGradientDescentSolver::ReportEpoch(int32_t epoch, int32_t epochLimit, const TDataVector& x,
                                            long double cost, TDateTime start) {
  SetHistoryEntry(epoch + 1, cost);
  AddResultLine(x, cost);
  SetEpoch(epoch);
  RedrawChart();
  if (FLogBox != nullptr) Log(PositionLine(": NEW POS: (", x, cost), true);
  ReportProgressAndEta(epoch, epochLimit, start);
}

TDataVector TNumGradientDescentSolver::EstimateGradient(TDataVector& x, long double f0) {
  const std::size_t n = static_cast<std::size_t>(FParameterCount);
  // The step scales with the signed cost, not with the coordinates.
  const long double h = static_cast<long double>(std::sqrt(FEps)) * f0;
  if (h == 0.0L && n > 0) {
    throw EKalibrixError(
        "cannot estimate the gradient: the cost at the current point is 0, and the difference "
        "step, which is proportional to the cost, would be 0. Offset the kernel's cost by a "
        "constant so that it is never 0.");
  }
  Log("computing gradient", true);
  TDataVector g(n, 0.0L);
  for (std::size_t i = 0; i < n; ++i) {
    // A probe that would reach the bound in the direction of the step is left out.
    if (h > 0.0L && x[i] + h >= FRanges[i].UpperBound) continue;
    if (h < 0.0L && x[i] + h <= FRanges[i].LowerBound) continue;
    const long double xi = x[i];
    x[i] = xi + h;
    const long double f1 = EvaluateSigned(x);
    Log("computing gradient..." + std::to_string(i + 1) + "/" + std::to_string(n), false);
    x[i] = xi;
    g[i] = -(f1 - f0) / h;
  }
  DeleteLastLogLine();
  return g;
}

long double TNumGradientDescentSolver::MaxFeasibleStep(const TDataVector& x,
                                                       const TDataVector& d) const {
  bool found = false;
  long double step = 1.0L;
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (d[i] == 0.0L) continue;
    const long double bound = d[i] > 0.0L ? FRanges[i].UpperBound : FRanges[i].LowerBound;
    const long double t = (bound - x[i]) / d[i];
    if (!found || t < step) step = t;
    found = true;
  }
  return step;
}

double TNumGradientDescentSolver::Distance(const TDataVector& p, const TDataVector& q) {
  if (p.size() != q.size()) return -1.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const long double diff = p[i] - q[i];
    sum = static_cast<double>(sum + diff * diff);
  }
  return std::sqrt(sum);
}

long double TNumGradientDescentSolver::LineSearch(TDataVector& x, const TDataVector& d,
                                                  long double f0) {
  const long double smax = MaxFeasibleStep(x, d);
  if (smax < 2.0L * FEps) return f0;  // pinned against the box: no step, nothing logged

  const long double closeness = 50.0L * FEps;
  TDataVector a = x;
  long double fa = f0;
  TDataVector b = Along(x, 0.1L * smax, d);
  TDataVector c = Along(x, smax, d);  // on the box boundary
  Log("computing initial interval midpoint - just guessing", true);
  long double fb = EvaluateSigned(b);
  Log("computing initial interval right point - just guessing", false);
  long double fc = EvaluateSigned(c);

  // Bracketing: move the midpoint until it lies below both ends. Each branch also ends when
  // the midpoint can no longer move in this precision; it would otherwise test the same point
  // for ever.
  std::string status = "correcting start interval midpoint";
  while (!(fa > fb && fc >= fb)) {
    if (fa > fc) {  // the value falls towards the boundary: settle on it when b is there
      TDataVector moved = Between(b, c, 0.5L);
      if (StepParameter(c, b, d) <= closeness || moved == b) {
        x = std::move(c);
        DeleteLastLogLine();
        return fc;
      }
      b = std::move(moved);
    } else {  // no midpoint tested is lower than the start: the step is blocked
      TDataVector moved = Between(a, b, 0.5L);
      if (StepParameter(b, a, d) <= closeness || moved == b) {
        DeleteLastLogLine();
        return f0;
      }
      b = std::move(moved);
    }
    status += ".";
    Log(status, false);
    fb = EvaluateSigned(b);
  }

  // Golden-section narrowing of [a, c] around b.
  status = "narrowing down interval";
  do {
    if (Distance(b, c) >= Distance(a, b)) {
      TDataVector u = Between(b, c, 0.38197L);
      const long double fu = EvaluateSigned(u);
      if (fu < fb) {
        a = std::move(b);
        fa = fb;
        b = std::move(u);
        fb = fu;
      } else {
        c = std::move(u);
        fc = fu;
      }
    } else {
      TDataVector u(b.size());
      for (std::size_t i = 0; i < b.size(); ++i) u[i] = b[i] - 0.38197L * (b[i] - a[i]);
      status += ".";
      Log(status, false);
      const long double fu = EvaluateSigned(u);
      if (fu < fb) {
        c = std::move(b);
        fc = fb;
        b = std::move(u);
        fb = fu;
      } else {
        a = std::move(u);
        fa = fu;
      }
    }
  } while (Distance(a, c) >= closeness);

  // The end nearer the start point, not the middle of the interval.
  x = std::move(a);
  DeleteLastLogLine();
  return fa;
}
