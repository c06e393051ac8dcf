#pragma once

#include <cstdint>
#include <string>

#include "solver/NelderMeadSolver.h"

// The downhill simplex method on values disturbed by a thermal fluctuation that shrinks with a
// falling temperature: stored vertices carry Value + T * |ln u|, trial points Value - T * |ln u|,
// so that early on the simplex also moves towards worse points. The temperature falls as
// T0 * (1 - j / M)^4 over the epochs; the best vertex ever seen is kept apart, put back into the
// simplex each time the temperature has halved, and written as an extra result line at the end.
class TSimulatedAnnealingNMSolver : public TNelderMeadSolver {
 public:
  TSimulatedAnnealingNMSolver(const std::string& kernelFileName, const std::string& staticArguments,
                              TKernelInterface kernelInterface,
                              const std::string& paramDefinitionFileName,
                              const std::string& resultFileName, const std::string& appVersion,
                              TMainWindowLink* mainWindow);
  TSimulatedAnnealingNMSolver(const TParametersRange& ranges, TCostFunction costFunction,
                              const std::string& resultFileName, const std::string& appVersion,
                              TMainWindowLink* mainWindow);
  ~TSimulatedAnnealingNMSolver() override;

  // Read access for tests and the runner.
  long double Temperature() const { return FTemperature; }
  long double InitialTemperature() const { return FInitialTemperature; }
  long double ReferenceTemperature() const { return FReferenceTemperature; }
  int32_t BestIndex() const { return FBestIndex; }
  const TVertex& BestEver() const { return FBestEver; }

 protected:
  void InitVertices() override;
  void SortVertices() override;
  void Reflect(const TVertex& centroid, TVertex& result) override;
  void Expand(const TVertex& centroid, TVertex& result) override;
  void Contract(const TVertex& centroid, TVertex& result) override;
  void Search(int32_t epochLimit, bool minimise) override;

  // -T * ln(u) for a uniform u strictly between 0 and 1: never negative, mean T.
  long double ThermalFluctuation();
  // Cooling after epoch j of M, and the re-insertion of the best vertex each time the
  // temperature has fallen below half of its value at the last re-insertion.
  void UpdateTemperature(int32_t epoch, int32_t epochLimit);
  // Puts FBestEver in place of the last vertex when no vertex has its point.
  void ReinsertBestEver();

  long double FTemperature = 0.0L;
  long double FInitialTemperature = 0.0L;
  long double FReferenceTemperature = 0.0L;
  int32_t FBestIndex = -1;  // lowest unperturbed Value after the last sort; -1 before it
  TVertex FBestEver;        // its own copy, never a reference into the simplex

 private:
  // The result line of the best vertex ever seen, written when the epoch loop ends.
  void AddBestEverLine();
};
