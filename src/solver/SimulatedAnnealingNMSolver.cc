/*
 * Runs a simplex search in which random noise, scaled by a falling temperature, decides which
 * vertices count as good. Search draws and sorts the start simplex, then in each epoch tries a
 * reflection, an expansion or a contraction, cools, and sorts again. Two numbers travel with a
 * vertex: PerturbedValue steers every step, while Value feeds the chart, the result lines and the
 * best vertex kept aside. The sort is the hub: it redraws the noise, orders the simplex and renews
 * FBestIndex and FBestEver, so it has to follow any change to the vertices.
 */
#include "solver/SimulatedAnnealingNMSolver.h"

#include <chrono>
#include <cmath>
#include <utility>

#include "platform/Random.h"

TSimulatedAnnealingNMSolver::TSimulatedAnnealingNMSolver(
    const std::string& kernelFileName, const std::string& staticArguments,
    TKernelInterface kernelInterface, const std::string& paramDefinitionFileName,
    const std::string& resultFileName, const std::string& appVersion, TMainWindowLink* mainWindow)
    : TNelderMeadSolver(kernelFileName, staticArguments, kernelInterface, paramDefinitionFileName,
                        resultFileName, appVersion, mainWindow) {}

TSimulatedAnnealingNMSolver::TSimulatedAnnealingNMSolver(const TParametersRange& ranges,
                                                         TCostFunction costFunction,
                                                         const std::string& resultFileName,
                                                         const std::string& appVersion,
                                                         TMainWindowLink* mainWindow)
    : TNelderMeadSolver(ranges, std::move(costFunction), resultFileName, appVersion, mainWindow) {}

// Joining here, not only in the base destructor, keeps FBestEver and this class's overrides alive
// until the search thread has ended.
TSimulatedAnnealingNMSolver::~TSimulatedAnnealingNMSolver() { StopThread(); }

long double TSimulatedAnnealingNMSolver::ThermalFluctuation() {
  long double u = 0.0L;
  // Zero would make the logarithm infinite, and one would give no fluctuation at all. With T = 10,
  // u = 0.5 yields about 6.93.
  do {
    u = RandomUniform();
  } while (u <= 0.0L || u >= 1.0L);
  return -FTemperature * std::log(u);
}

void TSimulatedAnnealingNMSolver::InitVertices() {
  TNelderMeadSolver::InitVertices();
  long double lo = FVertices[0].Value;
  long double hi = lo;
  for (std::size_t q = 1; q < FVertices.size(); ++q) {
    if (FVertices[q].Value < lo) lo = FVertices[q].Value;
    if (FVertices[q].Value > hi) hi = FVertices[q].Value;
  }
  // The scale of the noise comes from the problem itself: start values from 10 to 60 give a
  // temperature of 10. If all start values are equal it is 0, and the search runs as a plain
  // simplex descent.
  FInitialTemperature = 0.2L * (hi - lo);
  FTemperature = FInitialTemperature;
  FReferenceTemperature = FInitialTemperature;
  FBestEver = FVertices[0];  // the first vertex drawn: the simplex is not sorted yet
}

void TSimulatedAnnealingNMSolver::SortVertices() {
  // Noise is drawn afresh for the whole simplex at each sort, so the order can change even when no
  // vertex moved.
  for (TVertex& vertex : FVertices) vertex.PerturbedValue = ThermalFluctuation() + vertex.Value;
  // This exact exchange sort decides the order of equal perturbed values.
  const std::size_t n = FVertices.size() - 1;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = i + 1; k <= n; ++k) {
      if (FVertices[k].PerturbedValue < FVertices[i].PerturbedValue) {
        std::swap(FVertices[i], FVertices[k]);
      }
    }
  }
  long double lowest = FVertices[0].Value;
  FBestIndex = 0;
  for (std::size_t q = 1; q <= n; ++q) {
    // The strict comparison keeps the lowest position among equal values.
    if (FVertices[q].Value < lowest) {
      lowest = FVertices[q].Value;
      FBestIndex = static_cast<int32_t>(q);
    }
    // Position 0 takes no part: the best ever is renewed from the other positions only.
    if (FVertices[q].Value < FBestEver.Value) FBestEver = FVertices[q];
  }
}

void TSimulatedAnnealingNMSolver::Reflect(const TVertex& centroid, TVertex& result) {
  TNelderMeadSolver::Reflect(centroid, result);
  // Subtracting favours the trial point: at T = 10 and u = 0.5, a value of 105 competes as about
  // 98.07 and beats a stored vertex of value 100, whose noise only adds.
  result.PerturbedValue = result.Value - ThermalFluctuation();
}

void TSimulatedAnnealingNMSolver::Expand(const TVertex& centroid, TVertex& result) {
  TNelderMeadSolver::Expand(centroid, result);
  result.PerturbedValue = result.Value - ThermalFluctuation();
}

void TSimulatedAnnealingNMSolver::Contract(const TVertex& centroid, TVertex& result) {
  TNelderMeadSolver::Contract(centroid, result);
  result.PerturbedValue = result.Value - ThermalFluctuation();
}

// With a limit of 10, epoch 1 leaves 0.6561 of the initial temperature and nothing is put back;
// epoch 2 leaves 0.4096, below half, which becomes the new reference. The next re-insertion then
// needs less than 0.2048, reached at epoch 4 with 0.1296.
void TSimulatedAnnealingNMSolver::UpdateTemperature(int32_t epoch, int32_t epochLimit) {
  const long double f = 1.0L - static_cast<long double>(epoch) / epochLimit;
  FTemperature = FInitialTemperature * f * f * f * f;
  if (FTemperature < 0.5L * FReferenceTemperature) {
    FReferenceTemperature = FTemperature;
    ReinsertBestEver();
  }
}

void TSimulatedAnnealingNMSolver::ReinsertBestEver() {
  for (const TVertex& vertex : FVertices) {
    // Points are compared exactly; a second copy of a vertex would cost the simplex a dimension.
    if (vertex.Point == FBestEver.Point) return;
  }
  // Not sorted since the epoch's step: the last position holds what the step put there, or the
  // worst vertex of the last sort.
  FVertices.back() = FBestEver;
}

void TSimulatedAnnealingNMSolver::AddBestEverLine() {
  // Multiplying by the sign again restores the true cost: when maximising, a cost of 7 is held as
  // -7.
  AddResultLine(FBestEver.Point, FSign * FBestEver.Value);
}

void TSimulatedAnnealingNMSolver::Search(int32_t epochLimit, bool minimise) {
  CheckSearchable(epochLimit);
  const TDateTime start = std::chrono::system_clock::now();
  FSign = minimise ? 1.0L : -1.0L;
  InitHistory(epochLimit);
  Log("", true);  // the live status line
  InitVertices();
  SortVertices();
  const int32_t n = FParameterCount;
  SetHistoryEntry(0, FSign * FVertices[FBestIndex].Value);

  TVertex centroid;
  int32_t j = 0;
  do {
    ComputeCentroid(centroid.Point);
    TVertex reflected;
    Reflect(centroid, reflected);
    // Every decision compares perturbed values.
    const long double r = reflected.PerturbedValue;
    // These references name positions, not vertices: assigning to worst overwrites the last vertex
    // in the simplex.
    const TVertex& best = FVertices[0];
    const TVertex& secondWorst = FVertices[n - 1];
    TVertex& worst = FVertices[n];
    if (!(r < best.PerturbedValue) && r < secondWorst.PerturbedValue) worst = reflected;
    if (r < best.PerturbedValue) {
      TVertex expanded;
      Expand(centroid, expanded);
      worst = expanded.PerturbedValue < r ? expanded : reflected;
    }
    // The simplex is sorted, so such a reflection took neither branch above, and worst is still
    // the old vertex the contraction has to beat.
    if (r > secondWorst.PerturbedValue) {
      TVertex contracted;
      Contract(centroid, contracted);
      if (contracted.PerturbedValue < worst.PerturbedValue) {
        worst = contracted;
      } else {
        Reduce();  // the moved vertices get their perturbed values from the sort below
      }
    }
    // Cooling comes before the sort, so that the new noise uses the lower temperature and a
    // re-inserted vertex is ranked with the others.
    UpdateTemperature(j, epochLimit);
    SortVertices();

    // Chart and result line follow the lowest true value, the position line the vertex in
    // front (lowest perturbed value).
    const TVertex& lowest = FVertices[FBestIndex];
    const long double lowestCost = FSign * lowest.Value;
    SetEpoch(j);
    SetHistoryEntry(j + 1, lowestCost);
    RedrawChart();
    if (FLogBox != nullptr) {
      // Replaces the empty last line; the new empty one added next keeps this position line from
      // being overwritten in the following epoch.
      Log(PositionLine(": POS: (", FVertices[0].Point, FSign * FVertices[0].Value), false);
      Log("", true);
    }
    ReportProgressAndEta(j, epochLimit, start);
    AddResultLine(lowest.Point, lowestCost);
    ++j;
  } while (j < epochLimit && !Terminated());
  // Also reached after a cancelled search, and placed before the call that flushes the result
  // writer.
  AddBestEverLine();
  FinishSearchLoop();
}
