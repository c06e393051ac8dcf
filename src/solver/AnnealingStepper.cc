#include "solver/AnnealingStepper.h"

#include <cmath>

TAnnealingStepper::TAnnealingStepper(const TParametersRange& ranges, int32_t epochLimit,
                                     uint32_t seed)
    : TNelderMeadStepper(ranges, epochLimit, seed) {}

long double TAnnealingStepper::ThermalFluctuation() {
  long double u = 0.0L;
  do {
    u = FRandom.Uniform();
  } while (u <= 0.0L || u >= 1.0L);
  return -FTemperature * std::log(u);
}

void TAnnealingStepper::AfterBegin() {
  // The spread of the finite values only: a vertex whose cost counts as infinitely bad would make
  // every fluctuation infinite, and the simplex would never settle.
  bool found = false;
  long double lo = 0.0L;
  long double hi = 0.0L;
  for (const TVertex& vertex : FVertices) {
    if (!std::isfinite(vertex.Value)) continue;
    if (!found || vertex.Value < lo) lo = vertex.Value;
    if (!found || vertex.Value > hi) hi = vertex.Value;
    found = true;
  }
  FInitialTemperature = 0.2L * (hi - lo);
  FTemperature = FInitialTemperature;
  FReferenceTemperature = FInitialTemperature;
  FBestEver = FVertices[0];  // the first vertex drawn: the simplex is not ordered yet
}

void TAnnealingStepper::Judge(TVertex& trial) {
  trial.PerturbedValue = trial.Value - ThermalFluctuation();
}

void TAnnealingStepper::Order() {
  for (TVertex& vertex : FVertices) vertex.PerturbedValue = ThermalFluctuation() + vertex.Value;
  SortByKey();
  long double lowest = FVertices[0].Value;
  FBestIndex = 0;
  for (std::size_t q = 1; q < FVertices.size(); ++q) {
    if (FVertices[q].Value < lowest) {
      lowest = FVertices[q].Value;
      FBestIndex = q;
    }
    // Position 0 takes no part: the best ever is renewed from the other positions only.
    if (FVertices[q].Value < FBestEver.Value) FBestEver = FVertices[q];
  }
}

// Cooling after epoch j of M, and the re-insertion of the best vertex each time the temperature
// has fallen below half of its value at the last re-insertion.
void TAnnealingStepper::BeforeOrder(int32_t epoch) {
  const long double f = 1.0L - static_cast<long double>(epoch) / FEpochLimit;
  FTemperature = FInitialTemperature * f * f * f * f;
  if (FTemperature < 0.5L * FReferenceTemperature) {
    FReferenceTemperature = FTemperature;
    ReinsertBestEver();
  }
}

void TAnnealingStepper::ReinsertBestEver() {
  for (const TVertex& vertex : FVertices) {
    if (vertex.Point == FBestEver.Point) return;
  }
  // Not ordered since the epoch's move: the last position holds what the move put there, or the
  // back vertex of the last ordering.
  FVertices.back() = FBestEver;
}

std::optional<TValuedPoint> TAnnealingStepper::LastLine() const {
  return TValuedPoint{FBestEver.Point, FBestEver.Value};
}
