#pragma once

#include <cstdint>
#include <string>

// How a search saves evaluations, the [Solver] keys StopAfterStall, StopTolerance,
// ReuseEvaluations and Archive. The defaults change nothing: every epoch runs and every value
// the search asks for is computed by the kernel, and kept nowhere.
struct TEconomySettings {
  static constexpr int32_t MaxStopAfterStall = 100000;
  static constexpr long double DefaultStopTolerance = 1e-12L;

  // W: the search ends once, over its last W epochs, the best cost has improved by at most
  // StopTolerance relative to it and the search's extent (the simplex's, or the gradient
  // search's step) has stayed within StopTolerance of the box; at the default tolerance also
  // once the best cost has not changed at all (see TStopRule). 0: no stopping rule.
  int32_t StopAfterStall = 0;
  long double StopTolerance = DefaultStopTolerance;  // from 0 to 1
  // A point evaluated before in the same search, coordinate for coordinate, is answered from
  // memory. Only for kernels that give the same cost for the same point every time.
  bool ReuseEvaluations = false;
  // The evaluation archive (an SQLite file) every evaluation is written to, from which a search
  // can be continued; empty: none.
  std::string Archive;

  bool operator==(const TEconomySettings&) const = default;
};
