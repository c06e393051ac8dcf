#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "solver/EconomySettings.h"
#include "solver/Stepper.h"

// The optional stopping rule of a search: after each epoch it is shown the epoch's report and
// says whether the search has converged. It has, once over the last W epochs (W = StopAfterStall)
//   - the best value so far improved by at most T times its magnitude (T = StopTolerance), and
//   - the extent the stepper reported stayed at most T in every one of those epochs (a stepper
//     that reports none is judged on its values alone).
// At the default T it has also converged once the best value has not changed at all over the
// last W epochs, whatever the extent: a simplex settled on a kernel computed in double keeps
// vertices far wider apart than that T, and would otherwise never stop. Not while the stepper
// explores on purpose (a hot annealing search), whose best may rest while it looks elsewhere.
// Values are those the stepper minimises (cost times the search's sign). The rule never fires
// before W epochs have run. Off (W = 0) it never fires and keeps nothing.
class TStopRule {
 public:
  explicit TStopRule(const TEconomySettings& settings);

  bool On() const { return FWindow > 0; }
  // The value the search starts with, before its first epoch.
  void Start(long double value);
  // After each epoch that reported a point; true when the search has converged.
  bool Observe(const TEpochReport& report);
  // Why the search stopped, for the log and the outcome; extentName says what the extent
  // measured ("the simplex's extent", "the step"), empty for a stepper judged on its values.
  std::string Reason(const std::string& extentName) const;

 private:
  int32_t FWindow;
  long double FTolerance;
  bool FStallEnds;        // an unchanged best value alone ends the search (the default T)
  bool FStalled = false;  // it did
  // The best value so far after each of the last W + 1 epochs (the start counts as one), as a
  // ring: FBest[FNext] is the oldest once the ring is full.
  std::vector<long double> FBest;
  std::size_t FNext = 0;
  std::size_t FFilled = 0;
  long double FBestSoFar = 0.0L;
  int64_t FEpochsWithin = 0;  // consecutive epochs, up to now, whose extent stayed within T
};
