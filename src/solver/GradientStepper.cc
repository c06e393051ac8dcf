#include "solver/GradientStepper.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "platform/Errors.h"
#include "platform/Formatting.h"

namespace {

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

TGradientStepper::TGradientStepper(const TParametersRange& ranges, const TDataVector& startPoint,
                                   uint32_t seed)
    : FRanges(ranges), FStartPoint(startPoint), FRandom(seed), FEps(MachineEpsilon()) {
  if (ranges.empty()) {
    throw EKalibrixError(
        "The parameter definition file defines no parameters; the gradient search needs at least "
        "one.");
  }
}

long double TGradientStepper::Begin(TStepContext& context) {
  FPoint = StartingPoint(context);
  context.AddLogLine("computing initial cost function value...");
  FValue = context.Value(FPoint);
  context.DeleteLogLine();
  return FValue;
}

TDataVector TGradientStepper::StartingPoint(TStepContext& context) {
  const std::size_t n = FRanges.size();
  TDataVector x(FStartPoint.begin(), FStartPoint.begin() + std::min(n, FStartPoint.size()));
  if (x.size() == n) return x;
  if (!FStartPoint.empty()) {
    context.AddLogLine("the start point holds " + std::to_string(x.size()) + " of " +
                       std::to_string(n) + " coordinates; the other " +
                       std::to_string(n - x.size()) + " start at random within their bounds");
  }
  for (std::size_t i = x.size(); i < n; ++i) {
    const TParameterRange& range = FRanges[i];
    x.push_back(range.LowerBound + FRandom.Uniform() * (range.UpperBound - range.LowerBound));
  }
  return x;
}

TEpochReport TGradientStepper::Step(TStepContext& context, int32_t) {
  TEpochReport report;
  const TDataVector g = EstimateGradient(context, FValue);
  // A flat spot: no direction to go, and nothing new to report.
  if (AllZero(g)) {
    report.Stopped = true;
    report.StopReason = FStopReason;
    return report;
  }
  FValue = LineSearch(context, g, FValue);
  report.Point = report.ShownPoint = &FPoint;
  report.Value = report.ShownValue = FValue;
  return report;
}

TDataVector TGradientStepper::EstimateGradient(TStepContext& context, long double f0) {
  const std::size_t n = FRanges.size();
  // The step scales with the value, not with the coordinates.
  const long double h = static_cast<long double>(std::sqrt(FEps)) * f0;
  if (h == 0.0L) {
    throw EKalibrixError(
        "cannot estimate the gradient: the cost at the current point is 0, and the difference "
        "step, which is proportional to the cost, would be 0. Offset the kernel's cost by a "
        "constant so that it is never 0.");
  }
  context.AddLogLine("computing gradient");
  // A probe that would reach the bound in the direction of the step is left out.
  std::vector<std::size_t> probed;
  std::vector<TDataVector> probes;
  for (std::size_t i = 0; i < n; ++i) {
    if (h > 0.0L && FPoint[i] + h >= FRanges[i].UpperBound) continue;
    if (h < 0.0L && FPoint[i] + h <= FRanges[i].LowerBound) continue;
    probed.push_back(i);
    probes.push_back(FPoint);
    probes.back()[i] = FPoint[i] + h;
  }
  std::vector<long double> values(probes.size());
  const auto progress = [&](std::size_t k) {
    return "computing gradient..." + std::to_string(probed[k] + 1) + "/" + std::to_string(n);
  };
  context.Values(probes, values, {{}, progress});
  TDataVector g(n, 0.0L);
  for (std::size_t k = 0; k < probed.size(); ++k) g[probed[k]] = -(values[k] - f0) / h;
  context.DeleteLogLine();
  if (AllZero(g)) {
    FStopReason = probed.empty()
                      ? "every probe would leave the box: the difference step " + FloatToText(h) +
                            ", which is proportional to the cost, reaches past the bounds"
                      : "the cost did not change at any probe";
  }
  return g;
}

long double TGradientStepper::MaxFeasibleStep(const TDataVector& x, const TDataVector& d) const {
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

double TGradientStepper::Distance(const TDataVector& p, const TDataVector& q) {
  if (p.size() != q.size()) return -1.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const long double diff = p[i] - q[i];
    sum = static_cast<double>(sum + diff * diff);
  }
  return std::sqrt(sum);
}

long double TGradientStepper::LineSearch(TStepContext& context, const TDataVector& d,
                                         long double f0) {
  TDataVector& x = FPoint;
  const long double smax = MaxFeasibleStep(x, d);
  if (smax < 2.0L * FEps) return f0;  // pinned against the box: no step, nothing logged

  const long double closeness = 50.0L * FEps;
  TDataVector a = x;
  long double fa = f0;
  TDataVector b = Along(x, 0.1L * smax, d);
  TDataVector c = Along(x, smax, d);  // on the box boundary
  context.AddLogLine("computing initial interval midpoint - just guessing");
  long double fb = context.Value(b);
  context.ReplaceLogLine("computing initial interval right point - just guessing");
  long double fc = context.Value(c);

  // Bracketing: move the midpoint until it lies below both ends. Each branch also ends when
  // the midpoint can no longer move in this precision; it would otherwise test the same point
  // for ever.
  std::string status = "correcting start interval midpoint";
  while (!(fa > fb && fc >= fb)) {
    context.CheckAbort();
    if (fa > fc) {  // the value falls towards the boundary: settle on it when b is there
      TDataVector moved = Between(b, c, 0.5L);
      if (StepParameter(c, b, d) <= closeness || moved == b) {
        x = std::move(c);
        context.DeleteLogLine();
        return fc;
      }
      b = std::move(moved);
    } else {  // no midpoint tested is lower than the start: the step is blocked
      TDataVector moved = Between(a, b, 0.5L);
      if (StepParameter(b, a, d) <= closeness || moved == b) {
        context.DeleteLogLine();
        return f0;
      }
      b = std::move(moved);
    }
    status += ".";
    context.ReplaceLogLine(status);
    fb = context.Value(b);
  }

  // Golden-section narrowing of [a, c] around b.
  status = "narrowing down interval";
  do {
    context.CheckAbort();
    if (Distance(b, c) >= Distance(a, b)) {
      TDataVector u = Between(b, c, 0.38197L);
      const long double fu = context.Value(u);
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
      context.ReplaceLogLine(status);
      const long double fu = context.Value(u);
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
  context.DeleteLogLine();
  return fa;
}

double TGradientStepper::MachineEpsilon() {
  // W. J. Cody's MACHAR, the part that finds eps. volatile keeps every intermediate result a
  // double, whatever the compiler would keep in wider registers.
  volatile double a = 1.0;
  volatile double temp = 0.0;
  volatile double temp1 = 0.0;
  const double one = 1.0;
  const double zero = 0.0;
  do {  // a := the smallest power of two where adding one is no longer exact
    a = a + a;
    temp = a + one;
    temp1 = temp - a;
  } while (temp1 - one == zero);
  volatile double b = one;
  int radix = 0;
  do {  // the radix: the first power of two that changes a when added
    b = b + b;
    temp = a + b;
    radix = static_cast<int>(temp - a);
  } while (radix == 0);
  const double beta = radix;
  int digits = 0;  // digits of the radix in the significand
  b = one;
  do {
    ++digits;
    b = b * beta;
    temp = b + one;
    temp1 = temp - b;
  } while (temp1 - one == zero);
  a = one;
  for (int i = 0; i < digits + 3; ++i) a = a / beta;  // beta^-(digits + 3)
  while (true) {
    temp = one + a;
    if (temp - one != zero) break;
    a = a * beta;
  }
  return a;
}
