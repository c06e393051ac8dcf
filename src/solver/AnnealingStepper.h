#pragma once

#include <cstdint>

#include "solver/NelderMeadStepper.h"

// The downhill simplex method on values disturbed by a thermal fluctuation that shrinks with a
// falling temperature: stored vertices carry Value + T * |ln u|, trial points Value - T * |ln u|,
// so that early on the simplex also moves towards worse points. The temperature falls as
// T0 * (1 - j / M)^4 over the epochs (T0 a fifth of the spread of the finite starting values); the
// best vertex ever seen is kept apart, put back into the simplex each time the temperature has
// halved, and written as an extra result line at the end.
class TAnnealingStepper : public TNelderMeadStepper {
 public:
  TAnnealingStepper(const TParametersRange& ranges, int32_t epochLimit, uint32_t seed);

  std::optional<TValuedPoint> LastLine() const override;

  long double Temperature() const { return FTemperature; }
  const TVertex& BestEver() const { return FBestEver; }

 protected:
  void AfterBegin() override;
  long double Key(const TVertex& vertex) const override { return vertex.PerturbedValue; }
  void Judge(TVertex& trial) override;
  void BeforeOrder(int32_t epoch) override;
  void Order() override;
  std::size_t BestIndex() const override { return FBestIndex; }
  // While any warmth is left, which is up to the epoch limit: the fluctuations may still carry the
  // simplex uphill, so its best resting is no stall.
  bool Exploring() const override { return FTemperature > 0.0L; }

  // -T * ln(u) for a uniform u strictly between 0 and 1: never negative, mean T.
  long double ThermalFluctuation();
  // Puts FBestEver in place of the last vertex when no vertex has its point.
  void ReinsertBestEver();

  long double FTemperature = 0.0L;
  long double FInitialTemperature = 0.0L;
  long double FReferenceTemperature = 0.0L;
  std::size_t FBestIndex = 0;  // lowest unperturbed Value after the last Order
  TVertex FBestEver;           // its own copy, never a reference into the simplex
};
