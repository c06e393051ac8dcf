#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/DataStructures.h"
#include "platform/Random.h"
#include "solver/SearchAlgorithm.h"
#include "solver/Stepper.h"

// Levenberg–Marquardt on a least-squares kernel (one that gives its residuals r, whose cost is
// the sum of their squares), inside the parameter box. One epoch is one iteration: the Jacobian
// of r by finite differences, its n points (2n central) asked as one batch, then a fixed number
// of damping values tried as a second batch, the best one that lowers the cost accepted. The
// number of dampings tried never depends on how many kernel instances there are, so the search
// goes the same way for any number of them; with spare instances a batch takes one round.
//
// Each trial step solves (JᵀJ + μ D²) δ = −Jᵀr with D² the diagonal of JᵀJ (Marquardt's scaling,
// bounded as Ceres Solver bounds it), as the least-squares problem [J; √μ D] δ ≈ [−r; 0] by a
// pivoting QR decomposition (Eigen), which stays accurate where the normal equations lose half
// the digits. A coordinate on its bound whose step points out of the box is held there and the
// step solved again without it; what is left is cut at the bounds, so every point evaluated lies
// in the box. The damping then follows Nielsen's rule on the gain ratio of the accepted trial.
//
// It ends by itself (converged) when an accepted step lowers the cost by less than
// FunctionTolerance of itself, when the step is shorter than StepTolerance times the point's
// length, when the projected gradient's largest component is at most GradientTolerance, when
// the cost is 0, or when no damping up to MaxDamping lowers the cost any more.
struct TLeastSquaresTolerances {
  long double Function = 1e-10L;
  long double Step = 1e-10L;
  long double Gradient = 1e-10L;
};

class TLevenbergMarquardtStepper : public TStepper {
 public:
  using TTolerances = TLeastSquaresTolerances;
  // Dampings tried in each iteration: μ, μ·DampingRatio, μ·DampingRatio², ...
  static constexpr int TrialDampings = 2;
  static constexpr long double DampingRatio = 8.0L;
  static constexpr long double InitialDamping = 1e-3L;
  static constexpr long double MaxDamping = 1e32L;

  // startPoint: the resumed point; empty for a random point of the box (see StartingPoint).
  TLevenbergMarquardtStepper(const TParametersRange& ranges, const TDataVector& startPoint,
                             uint32_t seed, TFiniteDifferences differences,
                             TTolerances tolerances = {});

  long double Begin(TStepContext& context) override;
  TEpochReport Step(TStepContext& context, int32_t epoch) override;
  const char* PositionLabel() const override { return ": NEW POS: ("; }
  bool PositionReplacesStatusLine() const override { return false; }
  const char* ExtentName() const override { return "the step"; }

  const TDataVector& Position() const { return FPoint; }
  long double Damping() const { return FDamping; }

 private:
  using TResiduals = std::vector<double>;

  // The Jacobian at FPoint, column by column (one batch); false when there is none (every
  // column unknown).
  void ComputeJacobian(TStepContext& context);
  // The trial point for damping mu; FPoint itself when no coordinate can move.
  TDataVector TrialPoint(long double mu, long double& predictedCost) const;
  // The reason to stop at FPoint before any trial, or empty.
  std::string GradientConvergence() const;
  // The report of FPoint, naming the damping of the step (or of the last one tried).
  TEpochReport Report(long double extent, long double damping) const;

  const TParametersRange FRanges;
  const TDataVector FStartPoint;
  TRandomGenerator FRandom;
  const TFiniteDifferences FDifferences;
  const TTolerances FTolerances;

  TDataVector FPoint;
  long double FValue = 0.0L;
  TResiduals FResiduals;
  // The Jacobian at FPoint, m rows by n columns, column-major; current while FPoint stays.
  std::vector<double> FJacobian;
  bool FJacobianCurrent = false;
  long double FDamping = InitialDamping;
  long double FIncrease = 2.0L;  // Nielsen's factor for the next rejection
};
