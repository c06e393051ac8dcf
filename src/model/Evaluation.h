#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// What became of one try at evaluating a point, as the kernel layer reports it to the search
// and the search writes it to the evaluation archive.

enum class TEvaluationOutcome {
  Ok,        // the kernel gave a cost (which may be not a number)
  Failed,    // the kernel failed (crashed, ended, gave no number) and no try is left
  TimedOut,  // the evaluation ran past its deadline, its instance was ended, no try is left
  Retried,   // this try failed or ran out of time; the point went to a fresh instance
};

// "ok", "failed", "timed out", "retried": the archive's outcome column, both ways.
std::string_view EvaluationOutcomeText(TEvaluationOutcome outcome);
bool EvaluationOutcomeFromText(std::string_view text, TEvaluationOutcome& outcome);

// What a search does with a point whose last try failed: end with the error (the default, as
// it always has), or count it as the worst cost there is and go on. The [Parallel] key
// FailedEvaluation: "end" / "worst", both ways.
enum class TFailedEvaluation { End, Worst };
std::string_view FailedEvaluationText(TFailedEvaluation rule);
bool FailedEvaluationFromText(std::string_view text, TFailedEvaluation& rule);

// One try at one point.
struct TEvaluation {
  TEvaluationOutcome Outcome = TEvaluationOutcome::Ok;
  long double Cost = 0.0L;        // the kernel's own cost, no sign applied; when Ok
  std::vector<double> Residuals;  // a least-squares kernel's residuals; empty otherwise
  std::string Reason;             // why it failed; empty when Ok
  int Instance = 0;               // the pool's instance, 1-based; 0: a kernel of one instance
  std::string Host;               // the host name the kernel gave; empty when unknown
  std::chrono::system_clock::time_point Started{};
  double Seconds = 0.0;  // how long the try took

  bool Ok() const { return Outcome == TEvaluationOutcome::Ok; }
};

// A try that failed and was given to a fresh instance, with the index of its point in the
// batch: the kernel layer lists these beside the final tries.
struct TRetriedEvaluation {
  std::size_t Index = 0;
  TEvaluation Try;
};

inline std::string_view EvaluationOutcomeText(TEvaluationOutcome outcome) {
  switch (outcome) {
    case TEvaluationOutcome::Ok:
      return "ok";
    case TEvaluationOutcome::Failed:
      return "failed";
    case TEvaluationOutcome::TimedOut:
      return "timed out";
    case TEvaluationOutcome::Retried:
      return "retried";
  }
  return "failed";
}

inline bool EvaluationOutcomeFromText(std::string_view text, TEvaluationOutcome& outcome) {
  for (const TEvaluationOutcome each :
       {TEvaluationOutcome::Ok, TEvaluationOutcome::Failed, TEvaluationOutcome::TimedOut,
        TEvaluationOutcome::Retried}) {
    if (text == EvaluationOutcomeText(each)) {
      outcome = each;
      return true;
    }
  }
  return false;
}

inline std::string_view FailedEvaluationText(TFailedEvaluation rule) {
  return rule == TFailedEvaluation::Worst ? "worst" : "end";
}

inline bool FailedEvaluationFromText(std::string_view text, TFailedEvaluation& rule) {
  for (const TFailedEvaluation each : {TFailedEvaluation::End, TFailedEvaluation::Worst}) {
    if (text == FailedEvaluationText(each)) {
      rule = each;
      return true;
    }
  }
  return false;
}
