/*
 * Performs the simplex search one epoch per call, leaving evaluation and logging to the caller's
 * TStepContext. Begin must run once first: it fills, evaluates and orders the simplex, and Step
 * then makes one move, orders again and reports. Each Step relies on the order its predecessor
 * left in FVertices. Lower values count as better throughout, with no sign handling here.
 * Decisions go through Key and the other virtual hooks, so a subclass can change what is compared
 * without rewriting the epoch.
 */
#include "solver/NelderMeadStepper.h"

#include <algorithm>
#include <utility>

#include "platform/Errors.h"

namespace {

std::string Counted(const char* text, std::size_t index, std::size_t count) {
  return text + std::to_string(index) + "/" + std::to_string(count);
}

}  // namespace

TNelderMeadStepper::TNelderMeadStepper(const TParametersRange& ranges, int32_t epochLimit,
                                       uint32_t seed)
    : FRanges(ranges), FEpochLimit(epochLimit), FRandom(seed), FVertices(ranges.size() + 1) {
  // One vertex alone has no second-worst vertex to decide against.
  if (ranges.empty()) {
    // Step indexes the second-worst vertex as n - 1, which would wrap around to a huge unsigned
    // number for n = 0.
    throw EKalibrixError(
        "The parameter definition file defines no parameters; the simplex search needs at least "
        "one.");
  }
}

std::vector<TDataVector> TNelderMeadStepper::StartingPoints() {
  // All points are drawn before any is evaluated, vertex by vertex. Changing the loop order would
  // give another simplex for the same seed.
  std::vector<TDataVector> points(FVertices.size(), TDataVector(FRanges.size()));
  for (TDataVector& point : points) {
    for (std::size_t j = 0; j < FRanges.size(); ++j) {
      const TParameterRange& range = FRanges[j];
      point[j] = FRandom.Uniform() * (range.UpperBound - range.LowerBound) + range.LowerBound;
    }
  }
  return points;
}

long double TNelderMeadStepper::Begin(TStepContext& context) {
  context.AddLogLine("");  // the live status line
  std::vector<TDataVector> points = StartingPoints();
  // An override of StartingPoints has to return at least N + 1 points, since this loop indexes
  // that many.
  for (std::size_t i = 0; i < FVertices.size(); ++i) FVertices[i].Point = std::move(points[i]);
  const std::size_t n = FRanges.size();
  EvaluateVertices(context, 0,
                   {[n](std::size_t i) { return Counted("init vertices...", i, n); }, {}});
  // Runs before the first ordering so that a subclass can prepare whatever its Key reads.
  AfterBegin();
  Order();
  return FVertices[BestIndex()].Value;
}

void TNelderMeadStepper::EvaluateVertices(TStepContext& context, std::size_t first,
                                          const TBatchNotes& notes) {
  std::vector<TDataVector> points;
  for (std::size_t i = first; i < FVertices.size(); ++i) points.push_back(FVertices[i].Point);
  std::vector<long double> values(points.size());
  TBatchNotes shifted;
  // The context counts from 0 within the batch, while the notes count vertices. In a reduction
  // first is 1, so batch index 0 is reported as vertex 1. The lambda refers to this call's
  // arguments and must not be used after it returns.
  if (notes.Before) shifted.Before = [&](std::size_t i) { return notes.Before(i + first); };
  context.Values(points, values, shifted);
  for (std::size_t i = first; i < FVertices.size(); ++i) FVertices[i].Value = values[i - first];
}

TEpochReport TNelderMeadStepper::Step(TStepContext& context, int32_t epoch) {
  const std::size_t n = FRanges.size();
  const TDataVector centroid = Centroid();
  // Has to come before any move changes the simplex. The forecast uses the same helpers as the
  // real moves, so the announced points equal the ones requested later.
  if (context.AheadBudget() > 0) context.Expect(OutcomesOfReflection(centroid));
  const TVertex reflected = TrialPoint(context, centroid, FVertices[n].Point, -1.0L,
                                       "computing reflection point cost function value...");
  const long double r = Key(reflected);
  const TVertex& best = FVertices[0];
  const TVertex& secondWorst = FVertices[n - 1];
  TVertex& worst = FVertices[n];
  // At most one of the three applies: after ordering, Key(best) <= Key(secondWorst).
  if (!(r < Key(best)) && r < Key(secondWorst)) worst = reflected;
  if (r < Key(best)) {
    // worst.Point is still the old worst vertex, since the case above cannot have applied when r
    // is below the best key.
    const TVertex expanded = TrialPoint(context, centroid, worst.Point, -2.0L,
                                        "computing expansion point cost function value...");
    worst = Key(expanded) < r ? expanded : reflected;
  }
  if (r > Key(secondWorst)) {
    // The centroid is still valid, because the front n vertices have not changed since it was
    // computed.
    const TVertex contracted = TrialPoint(context, worst.Point, centroid, 0.5L,
                                          "computing contraction point cost function value...");
    if (Key(contracted) < Key(worst)) {
      worst = contracted;
    } else {
      Reduce(context);
    }
  }
  // The move is complete but positions are still those of the previous ordering, so a hook here
  // sees any replaced vertex at the back.
  BeforeOrder(epoch);
  Order();

  TEpochReport report;
  const TVertex& lowest = FVertices[BestIndex()];
  // The report points into FVertices, so it has to be read before the next Step overwrites the
  // vertices. Point follows the lowest Value and ShownPoint the front of the order; with BestIndex
  // 0 they are the same vertex.
  report.Point = &lowest.Point;
  report.Value = lowest.Value;
  report.ShownPoint = &FVertices[0].Point;
  report.ShownValue = FVertices[0].Value;
  report.Extent = Extent();
  report.Exploring = Exploring();
  return report;
}

long double TNelderMeadStepper::Extent() const {
  long double extent = 0.0L;
  for (std::size_t i = 1; i < FVertices.size(); ++i) {
    // Taking the largest distance means that one far vertex keeps the extent large; it is 0 when
    // all vertices coincide.
    extent = std::max(extent, RelativeDistance(FVertices[i].Point, FVertices[0].Point, FRanges));
  }
  return extent;
}

void TNelderMeadStepper::Order() { SortByKey(); }

void TNelderMeadStepper::SortByKey() {
  const std::size_t n = FRanges.size();
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = i + 1; k <= n; ++k) {
      // Key is called afresh for each comparison, so it must give the same result for a vertex
      // throughout the sort.
      if (Key(FVertices[k]) < Key(FVertices[i])) std::swap(FVertices[i], FVertices[k]);
    }
  }
}

void TNelderMeadStepper::ClampToBounds(TDataVector& point) const {
  for (std::size_t j = 0; j < FRanges.size(); ++j) {
    long double& x = point[j];
    if (x < FRanges[j].LowerBound) x = FRanges[j].LowerBound;
    if (x > FRanges[j].UpperBound) x = FRanges[j].UpperBound;
  }
}

TDataVector TNelderMeadStepper::Centroid() const {
  const std::size_t n = FRanges.size();
  TDataVector centroid(n, 0.0L);
  for (std::size_t j = 0; j < n; ++j) {
    long double sum = 0.0L;
    for (std::size_t k = 0; k < n; ++k) sum += FVertices[k].Point[j];
    // The divisor is the number of vertices summed, n, not the n + 1 in the simplex: fronts (0, 0)
    // and (4, 2) give (2, 1) wherever the back vertex lies.
    centroid[j] = sum / static_cast<long double>(n);
  }
  return centroid;
}

TDataVector TNelderMeadStepper::TrialPointAt(const TDataVector& from, const TDataVector& towards,
                                             long double coefficient) const {
  TDataVector point(FRanges.size());
  for (std::size_t j = 0; j < FRanges.size(); ++j) {
    // With from 1, towards 4 and coefficient -2 this gives -5, which a lower bound of 0 then turns
    // into 0.
    point[j] = from[j] + coefficient * (towards[j] - from[j]);
  }
  ClampToBounds(point);
  return point;
}

TDataVector TNelderMeadStepper::ReducedPoint(std::size_t index) const {
  const TDataVector& best = FVertices[0].Point;
  TDataVector point = FVertices[index].Point;
  // With best 2, a coordinate of 10 moves to 6. Only the front vertex and the vertex itself are
  // read, so Reduce can overwrite vertices one after another.
  for (std::size_t j = 0; j < point.size(); ++j) point[j] = best[j] + 0.5L * (point[j] - best[j]);
  ClampToBounds(point);
  return point;
}

// Whatever the reflected value, the epoch goes on with the contraction (and, should it fail,
// the reduction) or the expansion; all of them follow from the simplex as it is now.
std::vector<TDataVector> TNelderMeadStepper::OutcomesOfReflection(
    const TDataVector& centroid) const {
  const std::size_t n = FRanges.size();
  // The list holds n + 2 points, of which an epoch uses only some: an expansion, or a contraction
  // that n reductions may follow.
  std::vector<TDataVector> points = {TrialPointAt(FVertices[n].Point, centroid, 0.5L),
                                     TrialPointAt(centroid, FVertices[n].Point, -2.0L)};
  for (std::size_t i = 1; i <= n; ++i) points.push_back(ReducedPoint(i));
  return points;
}

TVertex TNelderMeadStepper::TrialPoint(TStepContext& context, const TDataVector& from,
                                       const TDataVector& towards, long double coefficient,
                                       const std::string& status) {
  TVertex result;
  result.Point = TrialPointAt(from, towards, coefficient);
  context.ReplaceLogLine(status);
  result.Value = context.Value(result.Point);
  // Judging comes before the return because Step asks for the Key of the result straight away.
  Judge(result);
  return result;
}

void TNelderMeadStepper::Reduce(TStepContext& context) {
  const std::size_t n = FRanges.size();
  // Until the batch below returns, the moved vertices still carry the values of their old points.
  // Judge is not called for them; the next hook to see them is BeforeOrder.
  for (std::size_t i = 1; i <= n; ++i) FVertices[i].Point = ReducedPoint(i);
  EvaluateVertices(
      context, 1,
      {[n](std::size_t i) { return Counted("computing reduction points...", i, n); }, {}});
}
