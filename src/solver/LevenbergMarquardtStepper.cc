/*
 * Minimises a sum of squared residuals inside the parameter box by damped Gauss-Newton steps.
 * Begin evaluates the start point; each Step then builds the Jacobian if the point has moved,
 * tests the gradient, tries several dampings in one batch and moves to the lowest point if it
 * beats the current cost. FPoint, FValue and FResiduals describe the same point and change
 * together, while FJacobianCurrent tells whether FJacobian belongs to it. A rejected iteration
 * leaves all of these as they are and only raises the damping, so the next one needs no new
 * Jacobian.
 */
#include "solver/LevenbergMarquardtStepper.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/Errors.h"
#include "platform/Formatting.h"
#include "solver/StartPoint.h"

namespace {

using TMatrix = Eigen::MatrixXd;
using TVector = Eigen::VectorXd;

// Marquardt's scaling of each coordinate, bounded as Ceres Solver bounds it: a column without
// slope still gets some damping, and none gets an infinite one.
constexpr double kMinDiagonal = 1e-6;
constexpr double kMaxDiagonal = 1e32;

// std::clamp needs LowerBound <= UpperBound; equal bounds pin the value.
long double Clamp(long double value, const TParameterRange& range) {
  return std::clamp(value, range.LowerBound, range.UpperBound);
}

// True for an empty vector as well, so callers test the size separately to notice a point without
// residuals.
bool AllFinite(const std::vector<double>& values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// The finite-difference step of a coordinate: relative to its value, and to its range where
// the value is small against it.
long double DifferenceStep(long double x, const TParameterRange& range, long double relative) {
  // The range term keeps the step above zero at x = 0: with the range [0, 10] the step is relative
  // * 0.01, where relative * |x| would give 0 and no slope.
  const long double width = range.UpperBound - range.LowerBound;
  return relative * std::max(std::fabs(x), 1e-3L * width);
}

// Four significant digits with the locale's decimal separator: 0.00125 gives 1.250e-03, or
// 1,250e-03 where the separator is a comma.
std::string ShortNumber(long double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3Le", value);
  std::string result(text);
  const char separator = CurrentLocale().DecimalSeparator;
  std::replace(result.begin(), result.end(), '.', separator);
  return result;
}

}  // namespace

TLevenbergMarquardtStepper::TLevenbergMarquardtStepper(const TParametersRange& ranges,
                                                       const TDataVector& startPoint, uint32_t seed,
                                                       TFiniteDifferences differences,
                                                       TTolerances tolerances)
    : FRanges(ranges),
      FStartPoint(startPoint),
      FRandom(seed),
      FDifferences(differences),
      FTolerances(tolerances) {
  if (ranges.empty()) {
    throw EKalibrixError(
        "The parameter definition file defines no parameters; Levenberg–Marquardt needs at least "
        "one.");
  }
}

long double TLevenbergMarquardtStepper::Begin(TStepContext& context) {
  // Every point evaluated lies in the box, the first one too.
  FPoint = ClampedToBox(FRanges, StartingPoint(FRanges, FStartPoint, FRandom, context));
  context.AddLogLine("computing initial cost function value...");
  std::vector<TResiduals> residuals(1);
  long double value = 0.0L;
  context.ResidualValues(std::span<const TDataVector>(&FPoint, 1), std::span(&value, 1), residuals);
  context.DeleteLogLine();
  // Without finite residuals here there is nothing to linearise. Their number becomes m, which
  // every later point has to match, and it is never 0 after this test.
  if (residuals[0].empty() || !AllFinite(residuals[0])) {
    throw EKalibrixError(
        "Levenberg–Marquardt cannot start: the kernel gave no finite residuals at the start "
        "point.");
  }
  FValue = value;
  FResiduals = std::move(residuals[0]);
  return FValue;
}

// Fills FJacobian with d(residual i)/d(parameter j) at FPoint. The points of all columns go to the
// context as one batch: three free parameters well inside the box need 3 evaluations with forward
// differences and 6 with central ones.
void TLevenbergMarquardtStepper::ComputeJacobian(TStepContext& context) {
  const std::size_t n = FPoint.size();
  const std::size_t m = FResiduals.size();
  const bool central = FDifferences == TFiniteDifferences::Central;
  // Forward differences have an error of the step's order, central ones of its square: each
  // takes the step that balances it against rounding.
  const long double relative = central ? std::cbrt(std::numeric_limits<double>::epsilon())
                                       : std::sqrt(std::numeric_limits<double>::epsilon());
  // Each column from the residuals at two points a and b of its coordinate; FPoint is one of
  // them for forward differences, and where a central point would leave the box.
  struct TColumn {
    std::size_t Lower = 0, Upper = 0;  // indexes of the points; SIZE_MAX: FPoint
    long double Width = 0.0L;
  };
  constexpr std::size_t kCentre = std::numeric_limits<std::size_t>::max();
  std::vector<TDataVector> points;
  std::vector<TColumn> columns(n);
  const auto add = [&](std::size_t j, long double coordinate) {
    // An unmoved coordinate means FPoint itself, whose residuals are already in FResiduals, so no
    // evaluation is spent. A fixed parameter gets this for both of its points.
    if (coordinate == FPoint[j]) return kCentre;
    TDataVector point = FPoint;
    point[j] = coordinate;
    points.push_back(std::move(point));
    return points.size() - 1;
  };
  for (std::size_t j = 0; j < n; ++j) {
    const TParameterRange& range = FRanges[j];
    const long double h = DifferenceStep(FPoint[j], range, relative);
    long double lower = FPoint[j], upper = FPoint[j];
    if (central) {
      lower = Clamp(FPoint[j] - h, range);
      upper = Clamp(FPoint[j] + h, range);
    } else if (FPoint[j] + h <= range.UpperBound) {
      upper = FPoint[j] + h;
    } else {
      // No room above, so the difference is taken backwards: at x = 10 in [0, 10] the points are
      // 10 - h and 10. The slope keeps its sign because it is still upper minus lower.
      lower = Clamp(FPoint[j] - h, range);
    }
    columns[j].Lower = add(j, lower);
    columns[j].Upper = add(j, upper);
    // The distance really spanned after clamping, not h or 2h; a central pair cut off by a bound
    // would otherwise give a wrong slope.
    columns[j].Width = upper - lower;
  }
  std::vector<long double> values(points.size());
  std::vector<TResiduals> residuals(points.size());
  context.AddLogLine("computing the Jacobian");
  context.ResidualValues(points, values, residuals);
  context.DeleteLogLine();
  // Column after column, the order in which Eigen's matrices read it through Map. Columns skipped
  // below stay zero, so their parameters show no gradient.
  FJacobian.assign(m * n, 0.0);
  for (std::size_t j = 0; j < n; ++j) {
    const TColumn& column = columns[j];
    if (!(column.Width > 0.0L)) continue;  // a fixed parameter
    const TResiduals& a = column.Lower == kCentre ? FResiduals : residuals[column.Lower];
    const TResiduals& b = column.Upper == kCentre ? FResiduals : residuals[column.Upper];
    // A point that failed or gave no finite residuals leaves its slope unknown: the parameter
    // is held where it is this iteration.
    if (a.size() != m || b.size() != m || !AllFinite(a) || !AllFinite(b)) {
      // An empty vector is a failed point and is tolerated; a non-empty one of another length
      // cannot be matched row by row with the rest and ends the search.
      if ((!a.empty() && a.size() != m) || (!b.empty() && b.size() != m)) {
        throw EKalibrixError("The kernel gave " + std::to_string(m) + " residuals at one point " +
                             "and " + std::to_string(a.size() != m ? a.size() : b.size()) +
                             " at another; a least-squares kernel always gives as many.");
      }
      continue;
    }
    for (std::size_t i = 0; i < m; ++i) {
      FJacobian[j * m + i] =
          static_cast<double>((static_cast<long double>(b[i]) - a[i]) / column.Width);
    }
  }
  FJacobianCurrent = true;
}

// Returns the reason to stop, or an empty string to go on. It reads FJacobian, so the Jacobian
// must already be the one at FPoint.
std::string TLevenbergMarquardtStepper::GradientConvergence() const {
  if (FValue == 0.0L) return "the cost is 0";
  const std::size_t n = FPoint.size();
  const std::size_t m = FResiduals.size();
  const Eigen::Map<const TMatrix> jacobian(FJacobian.data(), static_cast<Eigen::Index>(m),
                                           static_cast<Eigen::Index>(n));
  const Eigen::Map<const TVector> r(FResiduals.data(), static_cast<Eigen::Index>(m));
  // The gradient of the squared norm of r, with the cost taken to be exactly that sum.
  const TVector gradient = 2.0 * jacobian.transpose() * r;
  // The gradient as far as the box lets the point follow it.
  long double largest = 0.0L;
  for (std::size_t j = 0; j < n; ++j) {
    // A slope pushing out of the box counts for nothing: at x = 0 in [0, 10] a gradient of 3 gives
    // a moved point of 0 and a contribution of 0. At x = 1 the same gradient is cut at 0 and
    // contributes 1.
    const long double moved = Clamp(FPoint[j] - gradient(static_cast<Eigen::Index>(j)), FRanges[j]);
    largest = std::max(largest, std::fabs(FPoint[j] - moved));
  }
  if (largest <= FTolerances.Gradient) {
    return "the projected gradient's largest component " + ShortNumber(largest) + " is at most " +
           ShortNumber(FTolerances.Gradient);
  }
  return {};
}

// Minimises |J s + r|^2 plus mu times the scaled squared length of s, then clamps the resulting
// point to the box. Changes no member, so it can be called for several dampings in turn from the
// same point.
TDataVector TLevenbergMarquardtStepper::TrialPoint(long double mu,
                                                   long double& predictedCost) const {
  const std::size_t n = FPoint.size();
  const std::size_t m = FResiduals.size();
  const Eigen::Map<const TMatrix> jacobian(FJacobian.data(), static_cast<Eigen::Index>(m),
                                           static_cast<Eigen::Index>(n));
  const Eigen::Map<const TVector> r(FResiduals.data(), static_cast<Eigen::Index>(m));
  std::vector<bool> held(n, false);
  TVector step = TVector::Zero(static_cast<Eigen::Index>(n));
  // Solved once with every coordinate free, and again without those held on their bound.
  for (int round = 0; round < 2; ++round) {
    std::vector<Eigen::Index> free;
    for (std::size_t j = 0; j < n; ++j) {
      if (!held[j] && FRanges[j].UpperBound > FRanges[j].LowerBound) {
        free.push_back(static_cast<Eigen::Index>(j));
      }
    }
    step.setZero();
    if (free.empty()) break;
    const auto k = static_cast<Eigen::Index>(free.size());
    // The damping is added as k extra rows under the Jacobian. Solving this taller system by QR
    // avoids forming J^T J, which would square the condition number.
    TMatrix augmented = TMatrix::Zero(static_cast<Eigen::Index>(m) + k, k);
    for (Eigen::Index c = 0; c < k; ++c) {
      augmented.col(c).head(static_cast<Eigen::Index>(m)) = jacobian.col(free[c]);
      const double diagonal =
          std::clamp(jacobian.col(free[c]).squaredNorm(), kMinDiagonal, kMaxDiagonal);
      // The square root, because least squares squares it again: with mu = 0.01 and a column of
      // squared norm 4 the entry is 0.2, which adds 0.04 to that diagonal of J^T J.
      augmented(static_cast<Eigen::Index>(m) + c, c) =
          static_cast<double>(std::sqrt(mu * static_cast<long double>(diagonal)));
    }
    TVector rhs = TVector::Zero(static_cast<Eigen::Index>(m) + k);
    rhs.head(static_cast<Eigen::Index>(m)) = -r;
    const TVector solved = augmented.colPivHouseholderQr().solve(rhs);
    for (Eigen::Index c = 0; c < k; ++c) step(free[c]) = solved(c);
    bool blocked = false;
    for (std::size_t j = 0; j < n; ++j) {
      // Only a coordinate already on its bound and pushed outwards is held. One that starts inside
      // and overshoots is clamped later and does not cause a second solve.
      const auto s = step(static_cast<Eigen::Index>(j));
      if ((FPoint[j] <= FRanges[j].LowerBound && s < 0) ||
          (FPoint[j] >= FRanges[j].UpperBound && s > 0)) {
        held[j] = true;
        blocked = true;
      }
    }
    if (!blocked) break;
  }
  TDataVector trial = FPoint;
  for (std::size_t j = 0; j < n; ++j) {
    // The second round can mark further coordinates whose step is not zero, so held is tested here
    // too. A step that is not finite leaves its coordinate in place.
    if (held[j] || !std::isfinite(step(static_cast<Eigen::Index>(j)))) continue;
    trial[j] = Clamp(FPoint[j] + step(static_cast<Eigen::Index>(j)), FRanges[j]);
  }
  // What the linear model expects at the point actually tried.
  TVector moved(static_cast<Eigen::Index>(n));
  // Taken from the clamped point: from 9 with an upper bound of 10, a step of 3 counts as 1. The
  // gain in Step would otherwise compare the real cost with a point never tried.
  for (std::size_t j = 0; j < n; ++j) {
    moved(static_cast<Eigen::Index>(j)) = static_cast<double>(trial[j] - FPoint[j]);
  }
  predictedCost = static_cast<long double>((r + jacobian * moved).squaredNorm());
  return trial;
}

TEpochReport TLevenbergMarquardtStepper::Report(long double extent, long double damping) const {
  TEpochReport report;
  // A pointer to the member, not a copy: it shows FPoint as it is when read, so the report has to
  // be built after the move and read before the next Step.
  report.Point = &FPoint;
  report.Value = FValue;
  report.ShownPoint = &FPoint;
  report.ShownValue = FValue;
  report.Extent = extent;
  report.PositionNote = " damping: " + ShortNumber(damping);
  return report;
}

TEpochReport TLevenbergMarquardtStepper::Step(TStepContext& context, int32_t) {
  // Still current after a rejected iteration, which then costs only the trial evaluations.
  if (!FJacobianCurrent) ComputeJacobian(context);
  if (std::string reason = GradientConvergence(); !reason.empty()) {
    TEpochReport report = Report(0.0L, FDamping);
    report.Converged = true;
    report.StopReason = std::move(reason);
    return report;
  }
  // The dampings of this iteration and their points, one batch.
  std::vector<long double> dampings;
  std::vector<long double> predicted(TrialDampings);
  std::vector<TDataVector> trials;
  for (int k = 0; k < TrialDampings; ++k) {
    dampings.push_back(FDamping * std::pow(DampingRatio, static_cast<long double>(k)));
    trials.push_back(TrialPoint(dampings.back(), predicted[static_cast<std::size_t>(k)]));
  }
  std::vector<long double> values(trials.size());
  std::vector<TResiduals> residuals(trials.size());
  context.AddLogLine("trying " + std::to_string(trials.size()) + " dampings");
  context.ResidualValues(trials, values, residuals);
  context.DeleteLogLine();
  std::size_t best = trials.size();
  for (std::size_t k = 0; k < trials.size(); ++k) {
    // A failed point has no residuals and is passed over whatever its cost says; its residuals
    // could not serve as the next FResiduals.
    const bool usable = residuals[k].size() == FResiduals.size() && AllFinite(residuals[k]);
    // Strictly lower than the current cost, so an accepted step always descends; among equal costs
    // the earlier damping wins.
    if (usable && values[k] < FValue && (best == trials.size() || values[k] < values[best])) {
      best = k;
    }
  }
  if (best == trials.size()) {
    // No damping lowered the cost: more of it next time, from the same Jacobian.
    FDamping = dampings.back() * FIncrease;
    // Repeated failures raise the damping ever faster: after a success, the factors on the last
    // damping tried are 2, 4, 8 and so on.
    FIncrease *= 2.0L;
    TEpochReport report = Report(0.0L, dampings.back());
    if (FDamping > MaxDamping) {
      report.Converged = true;
      report.StopReason = "no damping up to " + ShortNumber(MaxDamping) + " lowers the cost";
    }
    return report;
  }
  // Kept because the members are overwritten below, while the gain, the extent and the stopping
  // tests need both ends of the step.
  const long double oldValue = FValue;
  const TDataVector oldPoint = FPoint;
  // Actual decrease over predicted decrease. The lower limit on the divisor covers a model that
  // predicts no decrease, or even a rise; the gain is then usually huge and the damping falls by
  // the full factor.
  const long double gain =
      (oldValue - values[best]) /
      std::max(oldValue - predicted[best], std::numeric_limits<long double>::min());
  FPoint = std::move(trials[best]);
  FValue = values[best];
  FResiduals = std::move(residuals[best]);
  FJacobianCurrent = false;
  // Nielsen's rule: less damping the better the linear model predicted the step.
  const long double q = 2.0L * gain - 1.0L;
  // A cost of 10 with 6 predicted and 7 reached has gain 0.75 and q = 0.5, so the factor is 0.875.
  // Gain 1 gives the floor of 1/3, gain 0.5 leaves the damping as it was, and a gain near 0 almost
  // doubles it.
  FDamping = dampings[best] * std::max(1.0L / 3.0L, 1.0L - q * q * q);
  FIncrease = 2.0L;

  TEpochReport report = Report(RelativeDistance(oldPoint, FPoint, FRanges), dampings[best]);
  // Plain Euclidean lengths in the parameters' own units, so a parameter with large values
  // dominates this test.
  long double stepLength = 0.0L, pointLength = 0.0L;
  for (std::size_t j = 0; j < FPoint.size(); ++j) {
    stepLength += (FPoint[j] - oldPoint[j]) * (FPoint[j] - oldPoint[j]);
    pointLength += oldPoint[j] * oldPoint[j];
  }
  stepLength = std::sqrt(stepLength);
  pointLength = std::sqrt(pointLength);
  if (FValue == 0.0L) {
    report.Converged = true;
    report.StopReason = "the cost is 0";
  } else if (oldValue - FValue <= FTolerances.Function * oldValue) {
    report.Converged = true;
    report.StopReason =
        "the cost fell by less than " + ShortNumber(FTolerances.Function) + " of itself";
  } else if (stepLength <= FTolerances.Step * (pointLength + FTolerances.Step)) {
    // With a tolerance of 1e-8 and a point of length 100 the limit is about 1e-6. The tolerance
    // added to the length keeps the limit above 0 for a point at the origin.
    report.Converged = true;
    report.StopReason =
        "the step was shorter than " + ShortNumber(FTolerances.Step) + " of the point's length";
  }
  return report;
}
