#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "solver/Solver.h"

// The downhill simplex method of Nelder and Mead over the parameter box: a random starting
// simplex, trial points clamped into the box, coefficients 1 (reflection), 2 (expansion), 0.5
// (contraction) and 0.5 (reduction), a fixed number of epochs. The annealing solver derives
// from it and overrides the six virtual operations.
class TNelderMeadSolver : public TSolver {
 public:
  TNelderMeadSolver(const std::string& kernelFileName, const std::string& staticArguments,
                    TKernelInterface kernelInterface, const std::string& paramDefinitionFileName,
                    const std::string& resultFileName, const std::string& appVersion,
                    TMainWindowLink* mainWindow);
  TNelderMeadSolver(const TParametersRange& ranges, TCostFunction costFunction,
                    const std::string& resultFileName, const std::string& appVersion,
                    TMainWindowLink* mainWindow);
  ~TNelderMeadSolver() override;

  // Epoch limit and direction; the result writer's buffer holds epochLimit + 5 lines.
  void Configure(int32_t epochLimit, bool minimise);
  // The start point is not used: a simplex search always begins from a random simplex.
  void Configure(int32_t epochLimit, bool minimise, const TDataVector& startPoint) override;

  const std::vector<TVertex>& Vertices() const { return FVertices; }

 protected:
  void Execute() override;

  // The six operations, in this order of the original design.
  virtual void InitVertices();
  virtual void SortVertices();
  // centroid.Point holds the centroid; result receives the clamped, evaluated trial point.
  virtual void Reflect(const TVertex& centroid, TVertex& result);
  virtual void Expand(const TVertex& centroid, TVertex& result);
  virtual void Contract(const TVertex& centroid, TVertex& result);
  virtual void Search(int32_t epochLimit, bool minimise);

  void ClampToBounds(TVertex& vertex) const;
  // result := from + coefficient x (towards - from), clamped into the box and evaluated.
  void PlaceTrialPoint(const TDataVector& from, const TDataVector& towards,
                       long double coefficient, TVertex& result, const std::string& status);
  void ComputeCentroid(TDataVector& centroid) const;
  void Reduce();

  // Refuses what the method cannot run: no parameters, an epoch limit below 1.
  void CheckSearchable(int32_t epochLimit) const;
  // Status line, then evaluation of the vertex's point into its Value.
  void EvaluateVertex(TVertex& vertex, const std::string& status);

  std::vector<TVertex> FVertices;  // N + 1 vertices; after a sort [0] best, [N] worst
  int32_t FMaxEpochs = 0;
  bool FMinimise = true;
};
