#include "solver/GradientStepper.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "platform/Errors.h"
#include "platform/Formatting.h"
#include "solver/StartPoint.h"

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

// An interval of the line search: a and c its ends, b the point between them.
struct TInterval {
  TDataVector A, B, C;
};

// The next golden-section point of [a, c] around b, in the longer of the two parts.
TDataVector GoldenProbe(const TInterval& interval, bool& towardsC) {
  const TDataVector& a = interval.A;
  const TDataVector& b = interval.B;
  const TDataVector& c = interval.C;
  towardsC = TGradientStepper::Distance(b, c) >= TGradientStepper::Distance(a, b);
  if (towardsC) return Between(b, c, 0.38197L);
  TDataVector u(b.size());
  for (std::size_t i = 0; i < b.size(); ++i) u[i] = b[i] - 0.38197L * (b[i] - a[i]);
  return u;
}

// The interval after probing u: narrowed to the side of u when u is better than b, else cut at u.
TInterval Narrowed(const TInterval& interval, const TDataVector& u, bool towardsC, bool better) {
  if (towardsC)
    return better ? TInterval{interval.B, u, interval.C} : TInterval{interval.A, interval.B, u};
  return better ? TInterval{interval.A, u, interval.B} : TInterval{u, interval.B, interval.C};
}

// The bracketing's next midpoint: halfway to c when the value falls towards the boundary,
// halfway back to a otherwise. False when the midpoint can no longer move.
bool NextMidpoint(const TInterval& interval, const TDataVector& d, bool towardsC,
                  long double closeness, TDataVector& moved) {
  if (towardsC) {
    moved = Between(interval.B, interval.C, 0.5L);
    return !(StepParameter(interval.C, interval.B, d) <= closeness || moved == interval.B);
  }
  moved = Between(interval.A, interval.B, 0.5L);
  return !(StepParameter(interval.B, interval.A, d) <= closeness || moved == interval.B);
}

// Up to `count` midpoints the bracketing tests one after the other when it keeps moving in one
// direction.
std::vector<TDataVector> MidpointChain(TInterval interval, const TDataVector& d, bool towardsC,
                                       long double closeness, std::size_t count) {
  std::vector<TDataVector> points;
  TDataVector moved;
  while (points.size() < count && NextMidpoint(interval, d, towardsC, closeness, moved)) {
    interval.B = moved;
    points.push_back(std::move(moved));
  }
  return points;
}

// What the line search may evaluate once its value at u is known, to a depth the budget
// allows: the golden-section points that follow, level by level over both outcomes of each
// comparison.
std::vector<TDataVector> OutcomesOfProbe(const TInterval& interval, const TDataVector& u,
                                         bool towardsC, long double closeness, std::size_t budget) {
  std::vector<TDataVector> points;
  std::vector<TInterval> level = {Narrowed(interval, u, towardsC, true),
                                  Narrowed(interval, u, towardsC, false)};
  while (!level.empty() && points.size() < budget) {
    std::vector<TInterval> next;
    for (const TInterval& each : level) {
      if (points.size() >= budget) break;
      if (TGradientStepper::Distance(each.A, each.C) < closeness) continue;  // it ends there
      bool side = false;
      TDataVector probe = GoldenProbe(each, side);
      next.push_back(Narrowed(each, probe, side, true));
      next.push_back(Narrowed(each, probe, side, false));
      points.push_back(std::move(probe));
    }
    level = std::move(next);
  }
  return points;
}

// After a bracketing midpoint: the first golden-section probe should it bracket, and the
// midpoints that follow should it not.
std::vector<TDataVector> OutcomesOfMidpoint(const TInterval& interval, const TDataVector& d,
                                            bool towardsC, long double closeness,
                                            std::size_t budget) {
  bool side = false;
  std::vector<TDataVector> points = {GoldenProbe(interval, side)};
  for (TDataVector& midpoint : MidpointChain(interval, d, towardsC, closeness, budget - 1)) {
    points.push_back(std::move(midpoint));
  }
  return points;
}

// At the start of the line search, before either value is known: the right end, the first
// golden-section probe, and the midpoints of both directions the bracketing may take, in turn.
std::vector<TDataVector> OutcomesOfStart(const TInterval& interval, const TDataVector& d,
                                         long double closeness, std::size_t budget) {
  bool side = false;
  std::vector<TDataVector> points = {interval.C, GoldenProbe(interval, side)};
  const std::vector<TDataVector> towardsC = MidpointChain(interval, d, true, closeness, budget);
  const std::vector<TDataVector> towardsA = MidpointChain(interval, d, false, closeness, budget);
  for (std::size_t i = 0; points.size() < budget; ++i) {
    if (i >= towardsC.size() && i >= towardsA.size()) break;
    if (i < towardsC.size()) points.push_back(towardsC[i]);
    if (i < towardsA.size()) points.push_back(towardsA[i]);
  }
  return points;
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
  FPoint = StartingPoint(FRanges, FStartPoint, FRandom, context);
  context.AddLogLine("computing initial cost function value...");
  FValue = context.Value(FPoint);
  context.DeleteLogLine();
  return FValue;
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
  const TDataVector from = FPoint;
  FValue = LineSearch(context, g, FValue);
  report.Point = report.ShownPoint = &FPoint;
  report.Value = report.ShownValue = FValue;
  report.Extent = RelativeDistance(FPoint, from, FRanges);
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
  TInterval interval{x, Along(x, 0.1L * smax, d), Along(x, smax, d)};  // c on the box boundary
  long double fa = f0;
  context.AddLogLine("computing initial interval midpoint - just guessing");
  if (context.AheadBudget() > 0) {
    context.Expect(OutcomesOfStart(interval, d, closeness, context.AheadBudget()));
  }
  long double fb = context.Value(interval.B);
  context.ReplaceLogLine("computing initial interval right point - just guessing");
  long double fc = context.Value(interval.C);

  // Bracketing: move the midpoint until it lies below both ends. Each branch also ends when
  // the midpoint can no longer move in this precision; it would otherwise test the same point
  // for ever.
  std::string status = "correcting start interval midpoint";
  while (!(fa > fb && fc >= fb)) {
    context.CheckAbort();
    // The value falls towards the boundary: settle on it when b is there. Otherwise no midpoint
    // tested is lower than the start, and the step is blocked when b reaches it.
    const bool towardsC = fa > fc;
    TDataVector moved;
    if (!NextMidpoint(interval, d, towardsC, closeness, moved)) {
      context.DeleteLogLine();
      if (!towardsC) return f0;
      x = std::move(interval.C);
      return fc;
    }
    interval.B = std::move(moved);
    status += ".";
    context.ReplaceLogLine(status);
    if (context.AheadBudget() > 0) {
      context.Expect(OutcomesOfMidpoint(interval, d, towardsC, closeness, context.AheadBudget()));
    }
    fb = context.Value(interval.B);
  }

  // Golden-section narrowing of [a, c] around b.
  status = "narrowing down interval";
  do {
    context.CheckAbort();
    bool towardsC = false;
    TDataVector u = GoldenProbe(interval, towardsC);
    if (!towardsC) {
      status += ".";
      context.ReplaceLogLine(status);
    }
    if (context.AheadBudget() > 0) {
      context.Expect(OutcomesOfProbe(interval, u, towardsC, closeness, context.AheadBudget()));
    }
    const long double fu = context.Value(u);
    const bool better = fu < fb;
    if (better) {
      if (towardsC) fa = fb;
      fb = fu;
    } else if (!towardsC) {
      fa = fu;
    }
    interval = Narrowed(interval, u, towardsC, better);
  } while (Distance(interval.A, interval.C) >= closeness);

  // The end nearer the start point, not the middle of the interval.
  x = std::move(interval.A);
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
