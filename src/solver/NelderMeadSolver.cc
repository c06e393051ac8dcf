/*
 * Searches the parameter box for the lowest or highest cost with a simplex of N + 1 points that is
 * updated in place. Configure stores the epoch limit and direction, and Execute later hands both
 * to Search. Search draws and sorts a random simplex, then in each epoch reflects the worst vertex
 * and lets the value found there choose the follow-up move. Vertices hold signed costs, so lower
 * is better in both directions, and multiplying by FSign gives the true cost back for reports. The
 * moves rely on the order left by the last sort, so a sort has to follow every change.
 */
#include "solver/NelderMeadSolver.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <utility>

#include "files/FileExport.h"
#include "platform/Errors.h"
#include "platform/Random.h"

TNelderMeadSolver::TNelderMeadSolver(const std::string& kernelFileName,
                                     const std::string& staticArguments,
                                     TKernelInterface kernelInterface,
                                     const std::string& paramDefinitionFileName,
                                     const std::string& resultFileName,
                                     const std::string& appVersion, TMainWindowLink* mainWindow)
    : TSolver(kernelFileName, staticArguments, kernelInterface, paramDefinitionFileName,
              resultFileName, appVersion, mainWindow) {
  // The base constructor has already set FParameterCount, so the simplex gets its final size here
  // and is not resized later; Search holds references into it during an epoch.
  FVertices.resize(static_cast<size_t>(FParameterCount) + 1);
  FSign = 1.0L;
}

TNelderMeadSolver::TNelderMeadSolver(const TParametersRange& ranges, TCostFunction costFunction,
                                     const std::string& resultFileName,
                                     const std::string& appVersion, TMainWindowLink* mainWindow)
    : TSolver(ranges, std::move(costFunction), resultFileName, appVersion, mainWindow) {
  FVertices.resize(static_cast<size_t>(FParameterCount) + 1);
  FSign = 1.0L;
}

// Stopping here, not in the base destructor, ends the thread while FVertices and this class's
// overrides still exist.
TNelderMeadSolver::~TNelderMeadSolver() { StopThread(); }

void TNelderMeadSolver::Configure(int32_t epochLimit, bool minimise) {
  FMaxEpochs = epochLimit;
  // Room for every line of the search, so the data lines reach the file in one flush at its end.
  FResultWriter->SetBufferLimit(
      static_cast<int>(std::min<int64_t>(int64_t{epochLimit} + 5, INT_MAX)));
  FMinimise = minimise;
}

void TNelderMeadSolver::Configure(int32_t epochLimit, bool minimise, const TDataVector&) {
  Configure(epochLimit, minimise);
}

void TNelderMeadSolver::Execute() {
  // Without an earlier Configure the limit is still 0, which CheckSearchable rejects.
  RunSearchAndEnd([this] { Search(FMaxEpochs, FMinimise); });
}

void TNelderMeadSolver::CheckSearchable(int32_t epochLimit) const {
  // With no parameters the second-worst index n - 1 would be -1.
  if (FParameterCount < 1) {
    throw EKalibrixError(
        "The parameter definition file defines no parameters; the simplex search needs at least "
        "one.");
  }
  // Search tests the limit at the end of its loop, so a limit of 0 would still run one epoch.
  if (epochLimit < 1) {
    throw ERangeError("The maximum number of epochs is " + std::to_string(epochLimit) +
                      "; a search needs at least 1.");
  }
}

void TNelderMeadSolver::EvaluateVertex(TVertex& vertex, const std::string& status) {
  Log(status, false);
  vertex.Value = EvaluateSigned(vertex.Point);
}

void TNelderMeadSolver::InitVertices() {
  RandomizeGenerator();
  const int32_t n = FParameterCount;
  // The loop includes n because N parameters need N + 1 vertices; with three parameters the status
  // runs from 0/3 to 3/3.
  for (int32_t i = 0; i <= n; ++i) {
    TVertex& vertex = FVertices[i];
    vertex.Point.assign(n, 0.0L);
    for (int32_t j = 0; j < n; ++j) {
      const TParameterRange& range = FRanges[j];
      vertex.Point[j] = RandomUniform() * (range.UpperBound - range.LowerBound) + range.LowerBound;
    }
    EvaluateVertex(vertex, "init vertices..." + std::to_string(i) + "/" + std::to_string(n));
  }
}

void TNelderMeadSolver::SortVertices() {
  // This exact exchange sort decides the order of equal values.
  const int32_t n = FParameterCount;
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t k = i + 1; k <= n; ++k) {
      // Equal values can still change places: 3a, 3b, 1 becomes 1, 3b, 3a, because the swap sends
      // 3a to the back. Another sort could therefore pick a different worst vertex and change the
      // course of the search.
      if (FVertices[k].Value < FVertices[i].Value) std::swap(FVertices[i], FVertices[k]);
    }
  }
}

// Each coordinate is cut off on its own, so a clamped trial point may no longer lie on the line
// through the centroid.
void TNelderMeadSolver::ClampToBounds(TVertex& vertex) const {
  for (int32_t j = 0; j < FParameterCount; ++j) {
    long double& x = vertex.Point[j];
    if (x < FRanges[j].LowerBound) x = FRanges[j].LowerBound;
    if (x > FRanges[j].UpperBound) x = FRanges[j].UpperBound;
  }
}

void TNelderMeadSolver::ComputeCentroid(TDataVector& centroid) const {
  const int32_t n = FParameterCount;
  centroid.assign(n, 0.0L);
  for (int32_t j = 0; j < n; ++j) {
    long double sum = 0.0L;
    // Stopping before n leaves out the worst vertex, which is why the simplex must be sorted
    // first.
    for (int32_t k = 0; k < n; ++k) sum += FVertices[k].Point[j];
    centroid[j] = sum / n;
  }
}

void TNelderMeadSolver::PlaceTrialPoint(const TDataVector& from, const TDataVector& towards,
                                        long double coefficient, TVertex& result,
                                        const std::string& status) {
  // The result is zeroed before the inputs are read, so it must not share its vector with from or
  // towards.
  result.Point.assign(FParameterCount, 0.0L);
  for (int32_t j = 0; j < FParameterCount; ++j) {
    result.Point[j] = from[j] + coefficient * (towards[j] - from[j]);
  }
  ClampToBounds(result);
  EvaluateVertex(result, status);
}

// The worst vertex mirrored through the centroid (coefficient 1), twice as far (2), or halfway
// from the worst vertex to the centroid (0.5).
void TNelderMeadSolver::Reflect(const TVertex& centroid, TVertex& result) {
  // A negative coefficient steps away from the worst vertex: with centroid 4 and worst 6,
  // reflection gives 2, expansion 0 and contraction 5, before clamping.
  PlaceTrialPoint(centroid.Point, FVertices[FParameterCount].Point, -1.0L, result,
                  "computing reflection point cost function value...");
}

void TNelderMeadSolver::Expand(const TVertex& centroid, TVertex& result) {
  PlaceTrialPoint(centroid.Point, FVertices[FParameterCount].Point, -2.0L, result,
                  "computing expansion point cost function value...");
}

void TNelderMeadSolver::Contract(const TVertex& centroid, TVertex& result) {
  PlaceTrialPoint(FVertices[FParameterCount].Point, centroid.Point, 0.5L, result,
                  "computing contraction point cost function value...");
}

void TNelderMeadSolver::Reduce() {
  const int32_t n = FParameterCount;
  // The best vertex keeps its place and value, so a reduction costs n evaluations, not n + 1.
  const TDataVector best = FVertices[0].Point;
  for (int32_t i = 1; i <= n; ++i) {
    TVertex& vertex = FVertices[i];
    for (int32_t j = 0; j < n; ++j) {
      vertex.Point[j] = best[j] + 0.5L * (vertex.Point[j] - best[j]);
    }
    ClampToBounds(vertex);
    EvaluateVertex(vertex,
                   "computing reduction points..." + std::to_string(i) + "/" + std::to_string(n));
  }
}

void TNelderMeadSolver::Search(int32_t epochLimit, bool minimise) {
  CheckSearchable(epochLimit);
  const TDateTime start = std::chrono::system_clock::now();
  // Has to be set before the first evaluation. When maximising, costs 3 and 8 are held as -3 and
  // -8, so 8 sorts to the front.
  FSign = minimise ? 1.0L : -1.0L;
  InitHistory(epochLimit);
  Log("", true);  // the live status line
  InitVertices();
  SortVertices();
  const int32_t n = FParameterCount;
  // Entry 0 is the starting simplex and epoch j fills entry j + 1.
  SetHistoryEntry(0, FSign * FVertices[0].Value);

  TVertex centroid;
  int32_t j = 0;
  do {
    ComputeCentroid(centroid.Point);
    TVertex reflected;
    Reflect(centroid, reflected);
    const TVertex& best = FVertices[0];
    const TVertex& secondWorst = FVertices[n - 1];
    TVertex& worst = FVertices[n];
    // With best 2, second worst 5 and worst 9, a reflected 3 is taken as it is, 1 leads to an
    // expansion and 7 to a contraction. With one parameter the second worst is also the best, so
    // this case cannot occur.
    if (!(reflected.Value < best.Value) && reflected.Value < secondWorst.Value) {
      worst = reflected;
    }
    if (reflected.Value < best.Value) {
      TVertex expanded;
      // The worst vertex is still the old one here, because the branch above excludes this one;
      // Expand reads it from FVertices.
      Expand(centroid, expanded);
      worst = expanded.Value < reflected.Value ? expanded : reflected;
    }
    if (reflected.Value > secondWorst.Value) {
      TVertex contracted;
      Contract(centroid, contracted);
      // The contracted point has to beat the old worst vertex, not the reflected point, which was
      // never stored on this path.
      if (contracted.Value < worst.Value) {
        worst = contracted;
      } else {
        Reduce();
      }
    }
    SortVertices();

    const TVertex& newBest = FVertices[0];
    const long double bestCost = FSign * newBest.Value;
    SetEpoch(j);
    SetHistoryEntry(j + 1, bestCost);
    RedrawChart();
    if (FLogBox != nullptr) {
      // The position overwrites the status line, and the empty line added next becomes the status
      // line of the following epoch.
      Log(PositionLine(": POS: (", newBest.Point, bestCost), false);
      Log("", true);
    }
    ReportProgressAndEta(j, epochLimit, start);
    AddResultLine(newBest.Point, bestCost);
    // A stop request is looked at only here, after the epoch has been sorted and reported.
    ++j;
  } while (j < epochLimit && !Terminated());
  FinishSearchLoop();
}
