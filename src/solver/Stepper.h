#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/DataStructures.h"

// A search algorithm as a plain object: no thread, no file, no display. The search session
// drives it, "begin, then step, then report", and gives it what it may ask for through a
// TStepContext. Everything a stepper decides depends only on the values it asked for and on
// its own random generator, so the same seed and kernel give the same search however the
// values were computed (one kernel or several, ahead or on demand).

// Texts of the live status line around the points of a batch, as a one-at-a-time search shows
// them: Before(i) while point i is evaluated, After(i) once its value is known. Either may be
// empty.
struct TBatchNotes {
  std::function<std::string(std::size_t index)> Before;
  std::function<std::string(std::size_t index)> After;
};

// What a stepper may ask of the search it runs in. Called on the search thread only.
class TStepContext {
 public:
  virtual ~TStepContext() = default;

  // The value of a point: the kernel's cost times the search's sign, so that lower is always
  // better. A cost that is not a number counts as the worst possible value. Kernel faults raise.
  virtual long double Value(const TDataVector& point) = 0;
  // The values of points whose choice does not depend on each other's values, asked together
  // so that several kernel instances can share them. values has the size of points.
  virtual void Values(std::span<const TDataVector> points, std::span<long double> values,
                      const TBatchNotes& notes = {}) = 0;

  // Values, with the residuals of a least-squares kernel (one asked for them): residuals[i] :=
  // point i's residuals, whose sum of squares is its value; empty for a point that failed and
  // counts as the worst value. A context without such a kernel raises.
  virtual void ResidualValues(std::span<const TDataVector> points, std::span<long double> values,
                              std::span<std::vector<double>> residuals,
                              const TBatchNotes& notes = {}) {
    (void)points, (void)values, (void)residuals, (void)notes;
    throw std::logic_error("This search's kernel gives no residuals.");
  }

  // How many points may be evaluated along with the next one asked for, by kernel instances
  // that would otherwise wait; 0 when there are none, and the stepper then lists none.
  virtual std::size_t AheadBudget() const = 0;
  // Points the stepper may ask for after the next one, the likeliest first: the outcomes of the
  // comparison the next value decides. Only a hint, used by the next evaluation that reaches the
  // kernel: their values enter the search only when asked for, so the search goes exactly as it
  // would without them.
  virtual void Expect(std::vector<TDataVector> points) = 0;

  // The live log: a new line, a new text for the last line, the last line removed.
  virtual void AddLogLine(const std::string& text) = 0;
  virtual void ReplaceLogLine(const std::string& text) = 0;
  virtual void DeleteLogLine() = 0;

  // Raises when the search must end at once rather than after its epoch (its kernel was ended,
  // the program is going away). Every loop of a stepper that is not bounded by a count calls it.
  virtual void CheckAbort() = 0;
};

// What one epoch ended on. The pointers stay valid until the stepper's next Step.
struct TEpochReport {
  // The epoch found nothing to do and the search ends without a point (a gradient of zero);
  // StopReason says why, for the user.
  bool Stopped = false;
  std::string StopReason;
  // The epoch's point is reported, and then the search ends by itself, converged (a step size
  // below the tolerance, a cost that no longer falls); StopReason says why.
  bool Converged = false;
  // The epoch's best point and its value: the history, the chart and the result line.
  const TDataVector* Point = nullptr;
  long double Value = 0.0L;
  // What the position line shows; the annealing search shows the vertex in front, which can
  // differ from the best one.
  const TDataVector* ShownPoint = nullptr;
  long double ShownValue = 0.0L;
  // How far the search still reaches, for a stopping rule: the largest coordinate difference of
  // the epoch's move (the gradient search's step) or of the simplex (a vertex from the front
  // one), each as a fraction of its parameter's range. Negative when the stepper has no such
  // measure.
  long double Extent = -1.0L;
  // The stepper still moves away from its best on purpose (a hot annealing search): a best value
  // that does not change is then no stall.
  bool Exploring = false;
  // Appended to the epoch's position line (Levenberg–Marquardt names its damping).
  std::string PositionNote;
};

// The largest difference of two points in any coordinate, as a fraction of that parameter's
// range (a parameter whose bounds are equal has none). The measure of TEpochReport::Extent.
inline long double RelativeDistance(const TDataVector& p, const TDataVector& q,
                                    const TParametersRange& ranges) {
  long double largest = 0.0L;
  for (std::size_t j = 0; j < p.size() && j < q.size() && j < ranges.size(); ++j) {
    const long double width = std::fabs(ranges[j].UpperBound - ranges[j].LowerBound);
    if (!(width > 0.0L)) continue;
    const long double share = std::fabs(p[j] - q[j]) / width;
    if (share > largest) largest = share;
  }
  return largest;
}

// A point and its value, for a result line of its own.
struct TValuedPoint {
  TDataVector Point;
  long double Value = 0.0L;
};

class TStepper {
 public:
  virtual ~TStepper() = default;

  // The evaluations before the first epoch (a starting simplex, a starting point). Returns the
  // value the history starts with.
  virtual long double Begin(TStepContext& context) = 0;
  // Epoch `epoch` (0-based).
  virtual TEpochReport Step(TStepContext& context, int32_t epoch) = 0;
  // A last result line once the epochs are over (by the limit or a cancel), if the algorithm
  // has one: the annealing search's best point ever seen.
  virtual std::optional<TValuedPoint> LastLine() const { return std::nullopt; }

  // How the position line of an epoch is logged: its label, and whether it takes the place of
  // the live status line (which then starts afresh below it) or is added as a line of its own.
  virtual const char* PositionLabel() const = 0;
  virtual bool PositionReplacesStatusLine() const = 0;

  // What TEpochReport::Extent measures, as a stopping rule's message names it; empty when the
  // stepper reports none.
  virtual const char* ExtentName() const { return "the search's extent"; }
};
