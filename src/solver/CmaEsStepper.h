#pragma once

#include <Eigen/Dense>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "model/DataStructures.h"
#include "platform/Random.h"
#include "solver/Stepper.h"

// The covariance matrix adaptation evolution strategy (CMA-ES) with restarts of growing
// population (IPOP). One epoch is one generation: lambda points drawn from a normal distribution
// around the mean, asked for as one batch, so that as many kernel instances as there are points
// evaluate them at once. The best half, weighted, moves the mean; the distribution's shape (the
// covariance matrix) and size (the step size) follow the steps that paid off.
//
// The search works in coordinates scaled so that the box is the unit cube, and starts with a
// step of kInitialStep of every range. A sample outside the box is evaluated at its nearest
// point of the box and ranked by that value plus a penalty growing with the distance it was
// moved; the adaptation goes on with the sample as drawn, so the bounds do not distort the
// shape it learns.
//
// A run that stalls (its costs stop changing, or the distribution degenerates) is restarted from
// a random point of the box with twice the population, at most kMaxRestarts times. The search
// ends by itself, converged, once its step size falls below the tolerance, or when it stalls
// with no restart left. Every epoch reports the best point found so far and no extent.
class TCmaEsStepper : public TStepper {
 public:
  static constexpr long double kInitialStep = 0.3L;
  static constexpr int kMaxRestarts = 9;

  // The population of a search over n parameters: 4 + floor(3 ln n).
  static int DefaultPopulation(std::size_t n);

  // startPoint: the mean of the first generation (a resumed search), empty for a random point
  // of the box. population: lambda of the first run, 0 for the default. tolerance: the step
  // size, as a share of the ranges, below which the search has converged, and how little the
  // costs of a run may change, relative to them, before it counts as stalled.
  TCmaEsStepper(const TParametersRange& ranges, const TDataVector& startPoint, int32_t population,
                long double tolerance, uint32_t seed);

  long double Begin(TStepContext& context) override;
  TEpochReport Step(TStepContext& context, int32_t epoch) override;
  const char* PositionLabel() const override { return ": POS: ("; }
  bool PositionReplacesStatusLine() const override { return true; }
  // A restart sets the step back to its first size, so the step size says nothing about
  // progress: a stopping rule judges this search on its best cost alone.
  const char* ExtentName() const override { return ""; }

  int Population() const { return FRun.Lambda; }
  int Restarts() const { return FRestarts; }
  // The largest standard deviation of a coordinate, as a share of its range.
  long double StepSize() const;

 private:
  using TVector = Eigen::Matrix<long double, Eigen::Dynamic, 1>;
  using TMatrix = Eigen::Matrix<long double, Eigen::Dynamic, Eigen::Dynamic>;

  // The state of one run, between restarts.
  struct TRun {
    int Lambda = 0;
    int Mu = 0;
    TVector Weights;
    long double MuEff = 0.0L;
    long double Cc = 0.0L, Cs = 0.0L, C1 = 0.0L, CMu = 0.0L, Damps = 0.0L;
    TVector Mean;
    long double Sigma = 0.0L;
    TVector Pc, Ps;
    TMatrix C, B;
    TVector D;  // C = B diag(D^2) B^T
    int64_t Generation = 0;
    std::deque<long double> BestOfGenerations;  // the last few, newest first
    // The boundary penalty: a weight per coordinate, and the spread of the costs per unit of
    // variance over the last generations.
    TVector BoundWeights;
    bool BoundWeightsSet = false;
    std::deque<long double> CostSpreads;
  };

  void StartRun(const TDataVector& mean, int lambda);
  void Sample();
  std::vector<long double> Evaluate(TStepContext& context);
  void NoteBest(const std::vector<long double>& values);
  std::vector<long double> Penalties();
  void UpdateBoundWeights(const std::vector<long double>& values);
  void Adapt(const std::vector<std::size_t>& order);
  void Decompose();
  // The generations whose costs tell whether a run has stalled: 10 + ceil(30 n / lambda).
  std::size_t StallWindow() const;
  // Why the run stalled after this generation; empty when it goes on.
  std::string StallReason(const std::vector<long double>& values) const;
  void Restart(TStepContext& context);
  long double NextNormal();

  // Between the box and the unit cube.
  TVector Scaled(const TDataVector& point) const;
  TDataVector InBox(const TVector& u) const;

  const TParametersRange FRanges;
  const TDataVector FStartPoint;
  const int FFirstPopulation;
  const long double FTolerance;
  const std::size_t FN;
  TRandomGenerator FRandom;         // the start points, as the other searches draw them
  std::mt19937_64 FNormalSource;    // the samples
  long double FSpareNormal = 0.0L;  // the second number of the last Box-Muller pair
  bool FHasSpareNormal = false;
  TRun FRun;
  int FRestarts = 0;
  std::string FRestartReason;        // a restart waiting for the next generation
  std::vector<TVector> FSteps;       // this generation's samples: mean + sigma * step
  std::vector<TDataVector> FPoints;  // and the points of the box evaluated for them
  TDataVector FBestPoint;
  long double FBestValue = 0.0L;
};
