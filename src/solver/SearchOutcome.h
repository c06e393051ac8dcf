#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/DataStructures.h"

// How a search ended.
enum class TOutcomeKind {
  EpochLimit,    // every epoch ran
  Converged,     // the stopping rule ended it (the best cost and the extent stopped changing),
                 // or the search itself (CMA-ES: its step size fell below the tolerance)
  Cancelled,     // the user asked it to stop; the running epoch finished
  ZeroGradient,  // the gradient search found no direction to go
  KernelError,   // the kernel failed or gave a value the search cannot use
  SearchError,   // another error ended the search (a result file that cannot be written, ...)
  BadSetup,      // the search never began: the kernel could not be started, the result file
                 // could not be created, ...
};

// Why a search that was cancelled before its first epoch did not run.
inline constexpr const char* kStartUpCancelledMessage =
    "cancelled while the kernel was starting; the kernel was ended";

// The log lines of an error: "STAMP: ERROR: " and its first line, then each further line of the
// message (the causes a kernel error adds) indented below it. Carriage returns are dropped.
std::vector<std::string> ErrorLogLines(const std::string& stamp, const std::string& message);

// The outcome's word, as summaries and machine-readable output show it.
std::string OutcomeText(TOutcomeKind kind);

// The end of a search, complete: what the runner's exit status, the window's end-of-search
// handling and the closing summary read.
struct TSearchOutcome {
  TOutcomeKind Kind = TOutcomeKind::EpochLimit;
  // The error, or why the search stopped by itself; empty when it ran its epochs or was
  // cancelled after its first epoch began.
  std::string Message;
  int32_t Epochs = 0;             // epochs that reported a point
  int64_t Evaluations = 0;        // values the search asked for
  int64_t KernelCalls = 0;        // points the kernel evaluated
  int64_t AheadEvaluations = 0;   // of those, evaluated ahead of being asked for
  int64_t AheadUsed = 0;          // of those, asked for later
  int64_t CacheHits = 0;          // values asked for again, answered from memory
  int64_t NotANumber = 0;         // costs that were not a number (counted as the worst)
  int64_t ArchiveAnswers = 0;     // values answered from the evaluation archive (continued)
  int64_t RetriedTries = 0;       // tries that failed and were given to a fresh instance
  int64_t FailedEvaluations = 0;  // points whose last try failed, counted as the worst
  // The best of all result lines (the lowest cost when minimising, the highest when maximising).
  bool HasBest = false;
  int32_t BestEpoch = 0;  // 1-based epoch of its line; the annealing search's last line counts
                          // as the epoch after the last one
  TDataVector BestPoint;
  long double BestCost = 0.0L;   // as its line writes it
  long double BestValue = 0.0L;  // as the search compared it: lower is better, a cost that was
                                 // not a number the worst
  int BestStart = 0;  // of several starts: the (1-based) start whose line it is; 0 otherwise

  // An ending the user can rely on: the epochs ran, or the search stopped by itself or on
  // request. Errors and bad setups are not.
  bool Ended() const {
    return Kind == TOutcomeKind::EpochLimit || Kind == TOutcomeKind::Converged ||
           Kind == TOutcomeKind::Cancelled || Kind == TOutcomeKind::ZeroGradient;
  }
};

// The closing summary of a search, three lines for people: the outcome (with its message) and
// the epochs; the evaluations asked for and the kernel calls made (values answered from memory,
// values evaluated ahead and how many of them were used); and the best point of all result
// lines with its epoch and cost. names: the parameter names, for the best point.
std::vector<std::string> SummaryLines(const TSearchOutcome& outcome,
                                      const std::vector<std::string>& names);

// The parameters' names as the summary shows them: their comments without the blanks around.
std::vector<std::string> ParameterNames(const TParametersRange& ranges);
