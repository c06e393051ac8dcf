// The strategy's parameters and update rules are those of Hansen's tutorial ("The CMA Evolution
// Strategy: A Tutorial") with its default settings; the boundary penalty follows the reference
// implementations' handling of box constraints.
#include "solver/CmaEsStepper.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "platform/Errors.h"
#include "platform/Formatting.h"
#include "solver/StartPoint.h"

namespace {

// The largest ratio of the covariance matrix's extreme eigenvalues a run goes on with.
constexpr long double kMaxCondition = 1e14L;
// Restarts stop doubling the population past this many points per generation.
constexpr int kMaxRestartPopulation = 10000;

// Takes its own copy, so sorting leaves the caller's newest-first order intact. The values must
// not be empty, since an even size reads values[half - 1]; 4, 1, 3, 2 gives 2.5.
long double Median(std::deque<long double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t half = values.size() / 2;
  return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2.0L;
}

// A NaN fails both comparisons and passes through unchanged.
long double Clamped01(long double u) { return u < 0.0L ? 0.0L : (u > 1.0L ? 1.0L : u); }

}  // namespace

// Needs n of at least 1 for a finite logarithm. One parameter gives 4 points, ten give 4 +
// floor(6.9) = 10.
int TCmaEsStepper::DefaultPopulation(std::size_t n) {
  return 4 + static_cast<int>(std::floor(3.0L * std::log(static_cast<long double>(n))));
}

// The initialisers run before the check for empty ranges, hence the floor of 1 in the call to
// DefaultPopulation. Both generators start from the same seed but advance separately, so drawing
// start points does not shift the sequence of samples.
TCmaEsStepper::TCmaEsStepper(const TParametersRange& ranges, const TDataVector& startPoint,
                             int32_t population, long double tolerance, uint32_t seed)
    : FRanges(ranges),
      FStartPoint(startPoint),
      FFirstPopulation(population > 0 ? population
                                      : DefaultPopulation(std::max<std::size_t>(1, ranges.size()))),
      FTolerance(tolerance),
      FN(ranges.size()),
      FRandom(seed),
      FNormalSource(seed) {
  if (ranges.empty()) {
    throw EKalibrixError(
        "The parameter definition file defines no parameters; CMA-ES needs at least one.");
  }
  // Only a population of 1 gets here, because zero and negative values select the default. One
  // point would make Mu = 1 / 2 = 0 and leave no weights to normalise.
  if (FFirstPopulation < 2) {
    throw ERangeError("The population is " + std::to_string(FFirstPopulation) +
                      "; CMA-ES needs at least 2 points per generation.");
  }
}

long double TCmaEsStepper::Begin(TStepContext& context) {
  const TDataVector start = StartingPoint(FRanges, FStartPoint, FRandom, context);
  const TDataVector mean = ClampedToBox(FRanges, start);
  if (mean != start) context.AddLogLine("the search starts from the nearest point of the box");
  StartRun(mean, FFirstPopulation);
  // Step evaluates points that are already drawn, so the first generation has to exist before
  // Begin returns.
  Sample();
  // The first generation does not depend on the start's value: spare instances begin on it.
  if (context.AheadBudget() > 0) context.Expect(FPoints);
  context.AddLogLine("computing initial cost function value...");
  FBestPoint = mean;
  FBestValue = context.Value(FBestPoint);
  context.ReplaceLogLine("");  // the live status line of the generations
  return FBestValue;
}

// On entry FSteps and FPoints hold samples of the current distribution, left by Begin or the
// previous Step, unless a restart is pending; Restart then draws new ones first.
TEpochReport TCmaEsStepper::Step(TStepContext& context, int32_t) {
  if (!FRestartReason.empty()) Restart(context);
  const std::vector<long double> values = Evaluate(context);
  // Ranks raw costs without penalties, since every evaluated point lies in the box. It also
  // extends the history that StallReason reads below.
  NoteBest(values);
  // The weights must be current before Penalties uses them, and both calls need the mean and sigma
  // the samples were drawn with, so they come before Adapt.
  UpdateBoundWeights(values);
  const std::vector<long double> penalties = Penalties();
  std::vector<std::size_t> order(values.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorts indices, so that values, penalties and FSteps stay aligned. Equal sums keep their
  // drawing order, which keeps a seeded search repeatable.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return values[a] + penalties[a] < values[b] + penalties[b];
  });
  Adapt(order);

  TEpochReport report;
  // The report points at the member itself, so its contents change when a later generation finds a
  // better point.
  report.Point = report.ShownPoint = &FBestPoint;
  report.Value = report.ShownValue = FBestValue;
  // Convergence is tested before stalling, so a run that has shrunk below the tolerance ends the
  // search even if it would also qualify for a restart.
  if (StepSize() < FTolerance) {
    report.Converged = true;
    report.StopReason = "the step size fell below " + FloatToText(FTolerance) + " of the box";
    return report;
  }
  const std::string stalled = StallReason(values);
  if (stalled.empty()) {
    // A run that goes on draws its next generation from the distribution just adapted. A stalled
    // one only records its reason, and the next Step restarts it. The doubled population must fit
    // the limit: 3000 may restart with 6000, but 6000 may not go to 12000.
    Sample();
  } else if (FRestarts < kMaxRestarts && 2 * FRun.Lambda <= kMaxRestartPopulation) {
    FRestartReason = stalled;
  } else {
    report.Converged = true;
    report.StopReason = "the search stalled (" + stalled + ") with no restart left";
  }
  return report;
}

// For 10 parameters and 10 points this is 10 + 30 = 40 generations; doubling the points to 20
// shortens it to 25.
std::size_t TCmaEsStepper::StallWindow() const {
  return 10 + static_cast<std::size_t>(std::ceil(30.0L * FN / FRun.Lambda));
}

// Parameters whose bounds coincide are skipped, as their spread moves nothing. If all are fixed
// the result is 0, which is below any positive tolerance.
long double TCmaEsStepper::StepSize() const {
  long double largest = 0.0L;
  for (std::size_t i = 0; i < FN; ++i) {
    if (!(FRanges[i].UpperBound > FRanges[i].LowerBound)) continue;
    largest = std::max(largest, FRun.Sigma * std::sqrt(FRun.C(i, i)));
  }
  return largest;
}

// Replaces the whole run state, so paths, cost history and boundary weights never leak from one
// run into the next, while the best point survives outside it. The caller must call Sample
// afterwards.
void TCmaEsStepper::StartRun(const TDataVector& mean, int lambda) {
  const long double n = static_cast<long double>(FN);
  TRun run;
  run.Lambda = lambda;
  run.Mu = lambda / 2;
  run.Weights.resize(run.Mu);
  for (int i = 0; i < run.Mu; ++i) {
    // Each rank up to Mu is below (lambda + 1) / 2, so every weight is positive and they fall with
    // rank. For lambda 4 they are 0.916 and 0.223, normalised to about 0.80 and 0.20, which makes
    // MuEff about 1.46.
    run.Weights(i) = std::log((lambda + 1.0L) / 2.0L) - std::log(static_cast<long double>(i + 1));
  }
  run.Weights /= run.Weights.sum();
  run.MuEff = 1.0L / run.Weights.squaredNorm();
  const long double mueff = run.MuEff;
  run.Cc = (4.0L + mueff / n) / (n + 4.0L + 2.0L * mueff / n);
  run.Cs = (mueff + 2.0L) / (n + mueff + 5.0L);
  run.C1 = 2.0L / ((n + 1.3L) * (n + 1.3L) + mueff);
  // The cap keeps C1 + CMu at or below 1, so the old covariance never gets a negative factor in
  // Adapt.
  run.CMu = std::min(1.0L - run.C1,
                     2.0L * (mueff - 2.0L + 1.0L / mueff) / ((n + 2.0L) * (n + 2.0L) + mueff));
  run.Damps = 1.0L + 2.0L * std::max(0.0L, std::sqrt((mueff - 1.0L) / (n + 1.0L)) - 1.0L) + run.Cs;
  run.Mean = Scaled(mean);
  run.Sigma = kInitialStep;
  run.Pc = run.Ps = TVector::Zero(FN);
  // Identity matrices and a D of ones already satisfy the decomposition, so Sample can run without
  // a call to Decompose.
  run.C = run.B = TMatrix::Identity(FN, FN);
  run.D = TVector::Ones(FN);
  run.BoundWeights = TVector::Zero(FN);
  FRun = std::move(run);
}

long double TCmaEsStepper::NextNormal() {
  // Box and Muller's pair from two uniform numbers of 53 bits, the first in (0, 1].
  if (FHasSpareNormal) {
    FHasSpareNormal = false;
    return FSpareNormal;
  }
  // The shift keeps the top 53 of 64 bits. Adding 1 excludes zero, whose logarithm would make the
  // radius infinite.
  const long double u1 = static_cast<long double>((FNormalSource() >> 11) + 1) * 0x1p-53L;
  const long double u2 = static_cast<long double>(FNormalSource() >> 11) * 0x1p-53L;
  const long double radius = std::sqrt(-2.0L * std::log(u1));
  const long double angle = 2.0L * std::numbers::pi_v<long double> * u2;
  FSpareNormal = radius * std::sin(angle);
  FHasSpareNormal = true;
  return radius * std::cos(angle);
}

// Scaling z by D and rotating it by B gives steps with covariance C. Steps are kept without sigma
// and without clamping; Penalties and Adapt combine them with the mean and sigma again, so neither
// may change before those have run.
void TCmaEsStepper::Sample() {
  FSteps.assign(FRun.Lambda, TVector(FN));
  FPoints.resize(FRun.Lambda);
  for (int k = 0; k < FRun.Lambda; ++k) {
    TVector z(FN);
    for (std::size_t i = 0; i < FN; ++i) z(i) = NextNormal();
    FSteps[k] = FRun.B * FRun.D.cwiseProduct(z);
    FPoints[k] = InBox(FRun.Mean + FRun.Sigma * FSteps[k]);
  }
}

std::vector<long double> TCmaEsStepper::Evaluate(TStepContext& context) {
  std::vector<long double> values(FPoints.size());
  const std::size_t lambda = FPoints.size();
  context.Values(FPoints, values,
                 {[lambda](std::size_t i) {
                    return "computing population..." + std::to_string(i + 1) + "/" +
                           std::to_string(lambda);
                  },
                  {}});
  return values;
}

void TCmaEsStepper::NoteBest(const std::vector<long double>& values) {
  for (std::size_t k = 0; k < values.size(); ++k) {
    // Strictly less, so the earlier point is kept on a tie and a NaN cost never becomes the best.
    if (values[k] < FBestValue) {
      FBestValue = values[k];
      FBestPoint = FPoints[k];
    }
  }
  // Stores this generation's own best even when it is worse than the overall best, because
  // stalling is judged on the run. One value enters per call, so removing one is enough to hold
  // the window.
  FRun.BestOfGenerations.push_front(*std::min_element(values.begin(), values.end()));
  if (FRun.BestOfGenerations.size() > StallWindow()) FRun.BestOfGenerations.pop_back();
}

// The penalty weights are set the first time the mean leaves the box, at twice the typical
// spread of the costs per unit of variance, so that a step out of the box costs about what a
// step of the same size inside it gains; a coordinate whose mean stays far out has its weight
// raised, and weights far above the spread are lowered again.
void TCmaEsStepper::UpdateBoundWeights(const std::vector<long double>& values) {
  TRun& run = FRun;
  const TVector variances = run.Sigma * run.Sigma * run.C.diagonal();
  std::vector<long double> sorted(values);
  std::sort(sorted.begin(), sorted.end());
  const std::size_t l = sorted.size() + 1;
  // This is roughly the interquartile range of the costs, divided by the mean variance. With 10
  // costs it is sorted[8] - sorted[2]; the cap on the upper index matters only for 2 or 3 costs.
  const long double spread =
      (sorted[std::min(3 * l / 4, sorted.size() - 1)] - sorted[l / 4]) / variances.mean();
  // A zero or NaN spread is not recorded. An infinite one repeats the largest recorded spread, so
  // infinity itself never reaches the median.
  if (std::isfinite(spread) && spread > 0.0L) {
    run.CostSpreads.push_front(spread);
  } else if (std::isinf(spread) && run.CostSpreads.size() > 1) {
    run.CostSpreads.push_front(*std::max_element(run.CostSpreads.begin(), run.CostSpreads.end()));
  }
  const std::size_t kept = 20 + 3 * FN / static_cast<std::size_t>(run.Lambda);
  while (run.CostSpreads.size() > kept) run.CostSpreads.pop_back();
  // Costs that never differed give no scale; any positive weight then keeps the mean in.
  const long double typical = run.CostSpreads.empty() ? 1.0L : Median(run.CostSpreads);

  TVector outside = TVector::Zero(FN);  // how far the mean is out, in standard deviations
  for (std::size_t i = 0; i < FN; ++i) {
    const long double inside = Clamped01(run.Mean(i));
    if (inside != run.Mean(i)) outside(i) = (run.Mean(i) - inside) / std::sqrt(variances(i));
  }
  // Until the mean first leaves the box, the weights are reset from the current spread in each
  // generation, and samples outside are already penalised with them. Once it has left, they are
  // only adjusted by the factors below.
  if (!run.BoundWeightsSet) {
    run.BoundWeights.setConstant(2.0L * typical);
    run.BoundWeightsSet = !outside.isZero(0.0L);
    if (!run.BoundWeightsSet) return;
  }
  const long double n = static_cast<long double>(FN);
  const long double damp = std::min(1.0L, run.MuEff / 10.0L / n);
  // At least three standard deviations are tolerated, more when few points carry the weight: n =
  // 100 with MuEff 5 allows 6.
  const long double allowed = 3.0L * std::max(1.0L, std::sqrt(n) / run.MuEff);
  for (std::size_t i = 0; i < FN; ++i) {
    const long double excess = std::fabs(outside(i)) - allowed;
    if (excess > 0.0L)
      run.BoundWeights(i) *= std::pow(std::exp(std::tanh(excess / 3.0L) / 2.0L), damp);
    // The raise above is at most a factor of about 1.65 per generation and this reduction about
    // 0.72, both weaker when damp is below 1.
    if (run.BoundWeights(i) > 5.0L * typical) run.BoundWeights(i) *= std::exp(-damp / 3.0L);
  }
}

std::vector<long double> TCmaEsStepper::Penalties() {
  std::vector<long double> penalties(FSteps.size(), 0.0L);
  for (std::size_t k = 0; k < FSteps.size(); ++k) {
    // Rebuilds the sample as drawn, since FPoints holds only its clamped image. Samples inside the
    // cube get exactly zero. With two coordinates of weight 2 and one of them 0.1 outside, the
    // penalty is 2 * 0.01 / 2 = 0.01.
    const TVector u = FRun.Mean + FRun.Sigma * FSteps[k];
    long double sum = 0.0L;
    for (std::size_t i = 0; i < FN; ++i) {
      const long double moved = Clamped01(u(i)) - u(i);
      sum += FRun.BoundWeights(i) * moved * moved;
    }
    penalties[k] = sum / static_cast<long double>(FN);
  }
  return penalties;
}

void TCmaEsStepper::Adapt(const std::vector<std::size_t>& order) {
  TRun& run = FRun;
  const long double n = static_cast<long double>(FN);
  TVector step = TVector::Zero(FN);  // the weighted mean of the selected steps
  for (int j = 0; j < run.Mu; ++j) step += run.Weights(j) * FSteps[order[j]];
  // Uses the sigma the samples were drawn with, so it must precede the sigma update below. The
  // mean is not clamped and may leave the cube.
  run.Mean += run.Sigma * step;

  // C^(-1/2) step, for the conjugate evolution path that adapts sigma.
  const TVector whitened = run.B * (run.B.transpose() * step).cwiseQuotient(run.D);
  run.Ps = (1.0L - run.Cs) * run.Ps + std::sqrt(run.Cs * (2.0L - run.Cs) * run.MuEff) * whitened;
  // Incremented before use: at generation 0 the correction 1 - (1 - Cs)^0 below would be zero and
  // the division would fail.
  ++run.Generation;
  // Approximates the expected length of a standard normal vector, the yardstick for Ps; for n = 1
  // it gives about 0.798.
  const long double chiN = std::sqrt(n) * (1.0L - 1.0L / (4.0L * n) + 1.0L / (21.0L * n * n));
  const long double psNorm = run.Ps.norm();
  // False while Ps is unusually long, meaning sigma is still growing quickly. Pc then takes no new
  // step, which keeps the covariance from stretching too fast.
  const bool hsig =
      psNorm / std::sqrt(1.0L - std::pow(1.0L - run.Cs, 2.0L * run.Generation)) / chiN <
      1.4L + 2.0L / (n + 1.0L);
  run.Pc = (1.0L - run.Cc) * run.Pc;
  if (hsig) run.Pc += std::sqrt(run.Cc * (2.0L - run.Cc) * run.MuEff) * step;

  TMatrix rankMu = TMatrix::Zero(FN, FN);
  for (int j = 0; j < run.Mu; ++j) {
    const TVector& y = FSteps[order[j]];
    rankMu += run.Weights(j) * y * y.transpose();
  }
  // Makes up for the variance Pc lacks when its update was skipped: with Cc = 0.4 the old
  // covariance gets an extra share of C1 * 0.64.
  const long double lostPath = hsig ? 0.0L : run.Cc * (2.0L - run.Cc);
  run.C = (1.0L - run.C1 - run.CMu) * run.C +
          run.C1 * (run.Pc * run.Pc.transpose() + lostPath * run.C) + run.CMu * rankMu;
  // A path longer than chiN enlarges sigma and a shorter one shrinks it. The cap limits growth to
  // a factor of e per generation.
  run.Sigma *= std::exp(std::min(1.0L, run.Cs / run.Damps * (psNorm / chiN - 1.0L)));
  Decompose();
}

void TCmaEsStepper::Decompose() {
  TRun& run = FRun;
  run.C = (run.C + run.C.transpose()) / 2.0L;
  const Eigen::SelfAdjointEigenSolver<TMatrix> solver(run.C);
  run.B = solver.eigenvectors();
  // Rounding can push a tiny eigenvalue below zero, and its square root would be NaN. It becomes 0
  // instead, which StallReason reports as degenerate.
  run.D = solver.eigenvalues().cwiseMax(0.0L).cwiseSqrt();
}

std::string TCmaEsStepper::StallReason(const std::vector<long double>& values) const {
  const TRun& run = FRun;
  const long double smallest = run.D.minCoeff();
  const long double largest = run.D.maxCoeff();
  // The negated comparison also catches NaN. The shape is checked in every generation, without
  // waiting for a full cost history.
  if (!(smallest > 0.0L) || !std::isfinite(largest)) return "its covariance matrix degenerated";
  // D holds square roots of eigenvalues, hence the squares; the limit corresponds to a ratio of
  // 1e7 between the longest and shortest axis.
  if (largest * largest > kMaxCondition * smallest * smallest) {
    return "its covariance matrix became too narrow in one direction (condition number above " +
           FloatToText(kMaxCondition) + ")";
  }
  const std::size_t history = StallWindow();
  if (run.BestOfGenerations.size() < history) return "";
  long double low = *std::min_element(values.begin(), values.end());
  long double high = *std::max_element(values.begin(), values.end());
  for (const long double best : run.BestOfGenerations) {
    low = std::min(low, best);
    high = std::max(high, best);
  }
  // Infinite costs give no meaningful difference, so they never count as a stall.
  if (!std::isfinite(high) || !std::isfinite(low)) return "";
  // With tolerance 1e-6, costs between 100 and 100.00005 differ by 5e-5, within the allowed 1e-4,
  // and count as stalled. Costs that are all zero do too.
  if (high - low > FTolerance * std::max(std::fabs(low), std::fabs(high))) return "";
  return "the costs of its last " + std::to_string(history) + " generations differ by at most " +
         FloatToText(FTolerance) + " of themselves";
}

void TCmaEsStepper::Restart(TStepContext& context) {
  ++FRestarts;
  // Must be read before StartRun replaces FRun.
  const int lambda = 2 * FRun.Lambda;
  context.ReplaceLogLine("restart " + std::to_string(FRestarts) + " of at most " +
                         std::to_string(kMaxRestarts) + ", population " + std::to_string(lambda) +
                         ", from a random point of the box: the last run stalled, " +
                         FRestartReason);
  context.AddLogLine("");
  // Cleared only after the message has used it; left set, it would make the next Step restart
  // again.
  FRestartReason.clear();
  StartRun(RandomPointInBox(FRanges, FRandom), lambda);
  Sample();
}

TCmaEsStepper::TVector TCmaEsStepper::Scaled(const TDataVector& point) const {
  TVector u(FN);
  for (std::size_t i = 0; i < FN; ++i) {
    const long double width = FRanges[i].UpperBound - FRanges[i].LowerBound;
    // In a range of 10 to 30, the value 15 becomes 0.25. A range without width maps to 0, which
    // avoids a division by zero and which InBox turns back into the lower bound.
    u(i) = width > 0.0L ? (point[i] - FRanges[i].LowerBound) / width : 0.0L;
  }
  return u;
}

TDataVector TCmaEsStepper::InBox(const TVector& u) const {
  TDataVector point(FN);
  for (std::size_t i = 0; i < FN; ++i) {
    const TParameterRange& range = FRanges[i];
    // In a range of 10 to 30, a coordinate of 1.2 is clamped to 1 and becomes 30.
    point[i] = range.LowerBound + Clamped01(u(i)) * (range.UpperBound - range.LowerBound);
  }
  // Rounding must not put a coordinate past its bound.
  return ClampedToBox(FRanges, std::move(point));
}
