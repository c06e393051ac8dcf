#pragma once

#include <cstdint>
#include <string>

#include "model/DataStructures.h"
#include "platform/Random.h"
#include "solver/Stepper.h"

// Steepest descent on a black-box cost: each epoch estimates the gradient at the current point
// by one-sided finite differences (one evaluation per parameter, all independent), then searches
// along the negative gradient inside the parameter box with an interval line search (a
// three-point bracket, then golden-section narrowing). The point an epoch ends on starts the next
// one. Starts from a given point (a resumed search) or from a random point of the box.
class TGradientStepper : public TStepper {
 public:
  // startPoint: the resumed point; empty for a random start (a shorter one is completed at
  // random, and the log says so). seed: the start state of the random generator.
  TGradientStepper(const TParametersRange& ranges, const TDataVector& startPoint, uint32_t seed);

  long double Begin(TStepContext& context) override;
  TEpochReport Step(TStepContext& context, int32_t epoch) override;
  const char* PositionLabel() const override { return ": NEW POS: ("; }
  bool PositionReplacesStatusLine() const override { return false; }
  const char* ExtentName() const override { return "the step"; }

  const TDataVector& Position() const { return FPoint; }
  double Eps() const { return FEps; }

  // Machine epsilon of double arithmetic by W. J. Cody's MACHAR (2^-52 with IEEE doubles).
  static double MachineEpsilon();
  // Euclidean distance in double precision; -1 for points of different sizes.
  static double Distance(const TDataVector& p, const TDataVector& q);

 private:
  // The negative forward-difference gradient at FPoint, whose value is f0. Empty (with the
  // reason in FStopReason) when there is no direction to go.
  TDataVector EstimateGradient(TStepContext& context, long double f0);
  // The largest t for which x + t * d stays inside the box; 1 when d is all zero.
  long double MaxFeasibleStep(const TDataVector& x, const TDataVector& d) const;
  // Moves FPoint along d to the end of the final golden-section interval nearer the start;
  // returns the value there (f0 when the step is blocked).
  long double LineSearch(TStepContext& context, const TDataVector& d, long double f0);

  const TParametersRange FRanges;
  const TDataVector FStartPoint;
  TRandomGenerator FRandom;
  const double FEps;
  TDataVector FPoint;
  long double FValue = 0.0L;
  std::string FStopReason;
};
