#pragma once

#include <cstdint>
#include <string>

#include "solver/Solver.h"

// Steepest descent on a black-box cost: each epoch estimates the gradient at the current point
// by one-sided finite differences (one evaluation per parameter), then searches along the
// negative gradient inside the parameter box with an interval line search (a three-point
// bracket, then golden-section narrowing). The point an epoch ends on starts the next one.
// Starts from a given point (a resumed search) or from a random point of the box.
class TNumGradientDescentSolver : public TSolver {
 public:
  TNumGradientDescentSolver(const std::string& kernelFileName, const std::string& staticArguments,
                            TKernelInterface kernelInterface,
                            const std::string& paramDefinitionFileName,
                            const std::string& resultFileName, const std::string& appVersion,
                            TMainWindowLink* mainWindow);
  TNumGradientDescentSolver(const TParametersRange& ranges, TCostFunction costFunction,
                            const std::string& resultFileName, const std::string& appVersion,
                            TMainWindowLink* mainWindow);
  ~TNumGradientDescentSolver() override;

  // The epoch limit (also the result writer's buffer limit), the direction and the start point;
  // an empty start point means a random start. An epoch limit below 1 raises ERangeError.
  void Configure(int32_t epochLimit, bool minimise, const TDataVector& startPoint) override;

 protected:
  void Execute() override;

  void Search(int32_t epochLimit, bool minimise, const TDataVector& startPoint);
  // The negative forward-difference gradient at x, whose signed value is f0.
  TDataVector EstimateGradient(TDataVector& x, long double f0);
  // The largest t for which x + t * d stays inside the box; 1 when d is all zero.
  long double MaxFeasibleStep(const TDataVector& x, const TDataVector& d) const;
  // Moves x along d to the end of the final golden-section interval nearer the start; returns
  // the signed value there (f0 when the step is blocked).
  long double LineSearch(TDataVector& x, const TDataVector& d, long double f0);
  // Euclidean distance in double precision; -1 for points of different sizes.
  static double Distance(const TDataVector& p, const TDataVector& q);

  int32_t FMaxEpochs = 0;
  bool FMinimise = true;
  TDataVector FStartPoint;  // empty: random start

 private:
  TDataVector StartingPoint(const TDataVector& startPoint);
  // Epoch report of a step: history, result line, chart, position line, progress and ETA.
  void ReportEpoch(int32_t epoch, int32_t epochLimit, const TDataVector& x, long double cost,
                   TDateTime start);
};
