#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/DataStructures.h"
#include "platform/Random.h"
#include "solver/Stepper.h"

// The downhill simplex method of Nelder and Mead over the parameter box: a random starting
// simplex, trial points clamped into the box, coefficients 1 (reflection), 2 (expansion), 0.5
// (contraction, always between the worst vertex and the centroid) and 0.5 (reduction towards the
// best vertex), a fixed number of epochs. One epoch is one reflection and its follow-up.
//
// The annealing search shares the epoch and changes what it decides on through the protected
// hooks: which value of a vertex is compared (Key), how a trial point is judged once evaluated,
// what happens before the simplex is ordered, how it is ordered and which vertex is the best.
class TNelderMeadStepper : public TStepper {
 public:
  // ranges: the box, copied. epochLimit: the number of epochs the search runs (at least 1).
  // seed: the start state of the stepper's random generator.
  TNelderMeadStepper(const TParametersRange& ranges, int32_t epochLimit, uint32_t seed);

  long double Begin(TStepContext& context) override;
  TEpochReport Step(TStepContext& context, int32_t epoch) override;
  const char* PositionLabel() const override { return ": POS: ("; }
  bool PositionReplacesStatusLine() const override { return true; }
  const char* ExtentName() const override { return "the simplex's extent"; }

  // After each Order: [0] the vertex in front, [N] the one at the back.
  const std::vector<TVertex>& Vertices() const { return FVertices; }
  // The largest distance of a vertex from the front one, relative to the box (RelativeDistance).
  long double Extent() const;

 protected:
  // The N + 1 starting points: uniform in the box, coordinate by coordinate, not clamped.
  virtual std::vector<TDataVector> StartingPoints();
  // After the starting simplex has been evaluated, before it is first ordered.
  virtual void AfterBegin() {}
  // The value a decision compares: Value here.
  virtual long double Key(const TVertex& vertex) const { return vertex.Value; }
  // After a trial point has been evaluated.
  virtual void Judge(TVertex&) {}
  // After the epoch's move, before the simplex is ordered again.
  virtual void BeforeOrder(int32_t) {}
  // An exchange sort on Key, ascending: this exact procedure decides the order of equal keys.
  virtual void Order();
  // The position of the vertex with the lowest Value after the last Order.
  virtual std::size_t BestIndex() const { return 0; }
  // Whether the simplex still moves away from its best on purpose (TEpochReport::Exploring).
  virtual bool Exploring() const { return false; }

  void SortByKey();
  void ClampToBounds(TDataVector& point) const;
  // The mean of every vertex but the one at the back, summed in position order.
  TDataVector Centroid() const;
  // from + coefficient * (towards - from), clamped into the box.
  TDataVector TrialPointAt(const TDataVector& from, const TDataVector& towards,
                           long double coefficient) const;
  // The vertex at `index` halfway towards the front vertex, clamped into the box.
  TDataVector ReducedPoint(std::size_t index) const;
  // The points the epoch may evaluate after its reflection, the likeliest first.
  std::vector<TDataVector> OutcomesOfReflection(const TDataVector& centroid) const;
  // TrialPointAt, evaluated and judged; the status line says what is being computed meanwhile.
  TVertex TrialPoint(TStepContext& context, const TDataVector& from, const TDataVector& towards,
                     long double coefficient, const std::string& status);
  // Every vertex but the front one halfway towards it, in place; the N points are independent.
  void Reduce(TStepContext& context);
  // Evaluates the points of the vertices at positions first .. N together.
  void EvaluateVertices(TStepContext& context, std::size_t first, const TBatchNotes& notes);

  const TParametersRange FRanges;
  const int32_t FEpochLimit;
  TRandomGenerator FRandom;
  std::vector<TVertex> FVertices;  // N + 1 vertices
};
