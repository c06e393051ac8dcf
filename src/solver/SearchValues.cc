/*
 * Answers the points a stepper asks for with values it can compare: costs signed so that smaller
 * is better, with NaN and failed points as infinity. A point is looked up in the store first, then
 * among the answers loaded from the archive; what neither holds goes to the kernel in
 * EvaluateRound, which also archives, logs, counts and stores the round. SetUp has to come before
 * the first value, since it sets the room for points evaluated ahead and loads the archive's
 * answers. The counts are behind FMutex because another thread may read them while the search
 * runs.
 */
#include "solver/SearchValues.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/ExactBits.h"
#include "platform/Errors.h"
#include "platform/Formatting.h"
#include "solver/SearchReporter.h"

namespace {

// A point as messages show it: (x1, x2, ...) in the number text of the result file.
std::string PointText(const TDataVector& point) {
  std::string text = "(";
  for (std::size_t i = 0; i < point.size(); ++i) {
    if (i > 0) text += ", ";
    text += FloatToText(point[i]);
  }
  return text + ")";
}

}  // namespace

// FSign lets the steppers look for the smallest value in both directions: when maximising, a cost
// of 5 becomes the value -5. A negative retry setting counts as none.
TSearchValues::TSearchValues(std::unique_ptr<TKernel> kernel, const TSearchSetup& setup,
                             TSearchReporter& reporter)
    : FKernel(std::move(kernel)),
      FSign(setup.Minimise ? 1.0L : -1.0L),
      FFailedEvaluation(setup.FailedEvaluation),
      FTries(1 + std::max(0, setup.RetryFailedEvaluations)),
      FArchive(setup.Archive),
      FReporter(reporter),
      FStore(setup.Economy.ReuseEvaluations) {}

void TSearchValues::SetUp(int sharedBy, const std::string& hostName) {
  // One instance of the share is for the point asked for, the rest may work ahead: 8 instances
  // shared by 3 searches give a share of 2 and a budget of 1. With fewer instances than searches
  // the share is 0, and the max keeps -1 from wrapping to a huge size_t.
  const int share = FKernel->Instances() / std::max(1, sharedBy);
  FAheadBudget = static_cast<std::size_t>(std::max(0, share - 1));
  FHostName = hostName;
  if (FArchive.On() && FArchive.Continue) LoadArchivedAnswers();
}

// TSearchSession::Outcome calls this while holding its own mutex, so code that holds this FMutex
// must not call anything that takes the session's.
void TSearchValues::CopyCountsTo(TSearchOutcome& outcome) const {
  std::lock_guard lock(FMutex);
  outcome.Evaluations = FCounts.Evaluations;
  outcome.KernelCalls = FCounts.KernelCalls;
  outcome.AheadEvaluations = FCounts.AheadEvaluations;
  outcome.AheadUsed = FCounts.AheadUsed;
  outcome.CacheHits = FCounts.CacheHits;
  outcome.NotANumber = FCounts.NotANumber;
  outcome.ArchiveAnswers = FCounts.ArchiveAnswers;
  outcome.RetriedTries = FCounts.RetriedTries;
  outcome.FailedEvaluations = FCounts.FailedEvaluations;
}

// True also without an archive, so callers need no check of their own. `error` may be null and is
// written only on failure.
bool TSearchValues::FlushArchive(std::chrono::steady_clock::time_point deadline,
                                 std::string* error) {
  if (!FArchive.On() || FArchive.File->Flush(deadline)) return true;
  if (error) {
    *error = FArchive.File->LastError();
    if (error->empty()) {
      *error =
          "the evaluation archive \"" + FArchive.File->FileName() + "\" was not written in time";
    }
  }
  return false;
}

// The one request whose kernel round can carry expected points: ResidualValues drops them before
// it starts.
long double TSearchValues::Value(const TDataVector& point) {
  TAnswer answer;
  if (!TakeStored(point, answer) && !TakeArchived(point, answer)) {
    EvaluateRound({point}, std::span<TAnswer>(&answer, 1));
  }
  // An answer from the store or the archive never reaches EvaluateRound, so the hints are dropped
  // here too; otherwise they would ride along with a later, unrelated point.
  FExpected.clear();
  {
    // The lock ends before ValueOf, which takes FMutex itself for a failed or NaN cost; a
    // std::mutex must not be locked twice by one thread.
    std::lock_guard lock(FMutex);
    ++FCounts.Evaluations;
  }
  return ValueOf(point, answer);
}

void TSearchValues::Values(std::span<const TDataVector> points, std::span<long double> values,
                           const TBatchNotes& notes) {
  // With an empty residuals span keepResiduals skips each point, so only the values are handed
  // over.
  ResidualValues(points, values, {}, notes);
}

// Looks up the whole batch first, then evaluates what is missing: point by point with one
// instance, as a single round with several. `values` needs room for each point; `residuals` may be
// shorter or empty.
void TSearchValues::ResidualValues(std::span<const TDataVector> points,
                                   std::span<long double> values,
                                   std::span<std::vector<double>> residuals,
                                   const TBatchNotes& notes) {
  // Hands a point's residuals over once its answer is final.
  const auto keepResiduals = [&](std::size_t i, TAnswer& answer) {
    if (i < residuals.size()) residuals[i] = std::move(answer.Residuals);
  };
  FExpected.clear();
  std::vector<TAnswer> answers(points.size());
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < points.size(); ++i) {
    // The first point the archive lacks ends the replay for the rest of the batch: if A and C are
    // archived and B is not, A is answered from it, while B and C go to the kernel unless the
    // store has them.
    if (!TakeStored(points[i], answers[i]) && !TakeArchived(points[i], answers[i])) {
      missing.push_back(i);
    }
  }
  {
    std::lock_guard lock(FMutex);
    FCounts.Evaluations += static_cast<int64_t>(points.size());
  }
  if (FKernel->Instances() == 1) {
    // One instance evaluates one point after the other, each with its status line.
    for (const std::size_t i : missing) {
      if (notes.Before) FReporter.Log(notes.Before(i), false);
      // The cache may know it by now: the batch held the point twice.
      if (!TakeStored(points[i], answers[i])) {
        EvaluateRound({points[i]}, std::span<TAnswer>(&answers[i], 1));
      }
      values[i] = ValueOf(points[i], answers[i]);
      keepResiduals(i, answers[i]);
      if (notes.After) FReporter.Log(notes.After(i), false);
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
      // `missing` was filled in ascending order, which binary_search needs. With 3 points and
      // missing {0, 2}, only point 1 is finished here.
      if (!std::binary_search(missing.begin(), missing.end(), i)) {
        values[i] = ValueOf(points[i], answers[i]);
        keepResiduals(i, answers[i]);
      }
    }
    return;
  }
  if (!missing.empty()) {
    // The round is one kernel call, so it gets one note before, for its first missing point, and
    // one after, for its last.
    if (notes.Before) FReporter.Log(notes.Before(missing.front()), false);
    std::vector<TDataVector> batch;
    for (const std::size_t i : missing) batch.push_back(points[i]);
    std::vector<TAnswer> batchAnswers(batch.size());
    EvaluateRound(std::move(batch), batchAnswers);
    for (std::size_t k = 0; k < missing.size(); ++k) {
      answers[missing[k]] = std::move(batchAnswers[k]);
    }
    if (notes.After) FReporter.Log(notes.After(missing.back()), false);
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    values[i] = ValueOf(points[i], answers[i]);
    keepResiduals(i, answers[i]);
  }
}

// `answers` needs a place for each point passed in; points added from FExpected get none and go to
// the store only.
void TSearchValues::EvaluateRound(std::vector<TDataVector> points, std::span<TAnswer> answers) {
  // Values evaluated ahead for outcomes that did not come are of no use any more.
  FStore.DropUnused();
  // The border within the round: indexes below `asked` are the caller's points, those from it on
  // are evaluated ahead.
  const std::size_t asked = points.size();
  for (TDataVector& expected : FExpected) {
    if (points.size() - asked >= FAheadBudget) break;
    if (FStore.Holds(expected) ||
        std::find(points.begin(), points.end(), expected) != points.end()) {
      continue;
    }
    points.push_back(std::move(expected));
  }
  FExpected.clear();
  FResults.resize(points.size());
  FRetried.clear();
  try {
    FKernel->EvaluateRecorded(points, FResults, FRetried);
  } catch (...) {
    // The session reads this flag to report a kernel error instead of a search error, and to
    // shorten the kernel's shutdown grace.
    FKernelFailed = true;
    throw;
  }
  // Comes before EndAtFailure, which may throw, so the evaluation that ends the search is archived
  // as well.
  if (FArchive.On()) {
    std::vector<TArchivedEvaluation> round;
    // Retried tries go in ahead of the final results: LoadArchivedAnswers attaches the tries it
    // has read to the next final row of the same point.
    for (const TRetriedEvaluation& retried : FRetried) {
      round.push_back(ArchiveRow(points[retried.Index], retried.Try));
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
      round.push_back(ArchiveRow(points[i], FResults[i]));
    }
    FArchive.File->AddRound(std::move(round));
  }
  for (const TRetriedEvaluation& retried : FRetried) LogRetry(points[retried.Index], retried.Try);
  // A round that ends the search is not counted, as it never was.
  if (FFailedEvaluation == TFailedEvaluation::End) EndAtFailure(points);
  {
    std::lock_guard lock(FMutex);
    FCounts.KernelCalls += static_cast<int64_t>(points.size() + FRetried.size());
    FCounts.AheadEvaluations += static_cast<int64_t>(points.size() - asked);
    FCounts.RetriedTries += static_cast<int64_t>(FRetried.size());
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    const TEvaluation& result = FResults[i];
    if (i < asked) {
      TAnswer& answer = answers[i];
      answer.Cost = result.Cost;
      answer.Failed = !result.Ok();
      answer.Reason = result.Reason;
      if (result.Ok()) answer.Residuals = result.Residuals;
      answer.Tries = 1;
      // Adds 1 for each retry of this point: two entries with its index make 3 tries.
      for (const TRetriedEvaluation& retried : FRetried) answer.Tries += retried.Index == i;
    }
    // A point that failed is not kept: asked for, it is tried again.
    const bool ahead = i >= asked;
    // Values evaluated ahead are stored even when reuse is off, since the store is the only way
    // they reach a later request.
    if (result.Ok() && (ahead || FStore.Reuses())) {
      FStore.Put(points[i], result.Cost, ahead, result.Residuals);
    }
  }
}

// Throws for the first failed point in round order, whether asked for or evaluated ahead; returns
// if none failed.
void TSearchValues::EndAtFailure(const std::vector<TDataVector>& points) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (FResults[i].Ok()) continue;
    FKernelFailed = true;
    int tries = 1;
    for (const TRetriedEvaluation& retried : FRetried) tries += retried.Index == i;
    // A search without retries shows the kernel's own message, nothing around it.
    if (tries == 1) throw EKalibrixError(FResults[i].Reason);
    throw EKalibrixError("the evaluation at " + PointText(points[i]) + " failed " +
                         std::to_string(tries) + " times; the last time: " + FResults[i].Reason);
  }
}

bool TSearchValues::TakeStored(const TDataVector& point, TAnswer& answer) {
  bool ahead = false;
  if (!FStore.Take(point, answer.Cost, &ahead, &answer.Residuals)) return false;
  // Only successful evaluations are ever put into the store, so a hit cannot be a failure.
  answer.Failed = false;
  std::lock_guard lock(FMutex);
  ++(ahead ? FCounts.AheadUsed : FCounts.CacheHits);
  return true;
}

void TSearchValues::LoadArchivedAnswers() {
  // The tries of a point that were retried come before its last try; they are kept with it.
  std::unordered_map<std::string, std::vector<TEvaluation>> retried;
  FArchive.File->ReadEvaluations(
      FArchive.Searches.front(), [&](const TDataVector& point, const TEvaluation& evaluation) {
        std::string key = ExactBits(point);
        if (evaluation.Outcome == TEvaluationOutcome::Retried) {
          retried[key].push_back(evaluation);
          return;
        }
        TArchivedAnswer archived;
        // Taken out before the return below, so the tries of a skipped failure are not attached to
        // the point's next row.
        archived.Retried = std::move(retried[key]);
        retried.erase(key);
        // A failure that ended the search is no answer: the continuation tries the point again.
        if (!evaluation.Ok() && FFailedEvaluation == TFailedEvaluation::End) return;
        archived.Answer.Cost = evaluation.Cost;
        archived.Answer.Failed = !evaluation.Ok();
        archived.Answer.Reason = evaluation.Reason;
        archived.Answer.Residuals = evaluation.Residuals;
        archived.Answer.Tries = 1 + static_cast<int>(archived.Retried.size());
        // A queue for each point, in archive order: a point evaluated twice gets its first answer
        // first.
        FArchived[std::move(key)].push_back(std::move(archived));
      });
  FReplaying = !FArchived.empty();
}

bool TSearchValues::TakeArchived(const TDataVector& point, TAnswer& answer) {
  if (!FReplaying) return false;
  const auto found = FArchived.find(ExactBits(point));
  if (found == FArchived.end()) {
    // The search has gone past what the archive holds: from here on the kernel answers.
    FReplaying = false;
    FArchived.clear();
    return false;
  }
  // Each archived answer is used once. A queue is erased as soon as it is empty, so one that is
  // found has a front.
  TArchivedAnswer archived = std::move(found->second.front());
  found->second.pop_front();
  if (found->second.empty()) FArchived.erase(found);
  for (const TEvaluation& retried : archived.Retried) LogRetry(point, retried);
  answer = std::move(archived.Answer);
  // Stored as a kernel result would be, so a repeat of the point is a cache hit in a replay too.
  if (!answer.Failed && FStore.Reuses()) FStore.Put(point, answer.Cost, false, answer.Residuals);
  std::lock_guard lock(FMutex);
  ++FCounts.ArchiveAnswers;
  return true;
}

TArchivedEvaluation TSearchValues::ArchiveRow(const TDataVector& point,
                                              const TEvaluation& evaluation) const {
  TArchivedEvaluation row{FArchive.Searches.front(), FArchive.Run, FEpoch, point, evaluation};
  // Results that name no host are taken to come from the one given to SetUp.
  if (row.Evaluation.Host.empty()) row.Evaluation.Host = FHostName;
  return row;
}

void TSearchValues::LogRetry(const TDataVector& point, const TEvaluation& retried) {
  FReporter.LogAboveStatusLine(DateTimeText(std::chrono::system_clock::now(), CurrentLocale()) +
                               ": EVALUATION RETRIED: " + retried.Reason + "; " + PointText(point) +
                               " goes to a fresh instance");
}

// A failed answer gets here only when failures do not end the search. Infinity is returned without
// FSign because values are already in "smaller is better" form, so it is the worst in both
// directions.
long double TSearchValues::ValueOf(const TDataVector& point, const TAnswer& answer) {
  if (!answer.Failed) return SignedValue(point, answer.Cost);
  {
    std::lock_guard lock(FMutex);
    ++FCounts.FailedEvaluations;
  }
  FReporter.LogAboveStatusLine(DateTimeText(std::chrono::system_clock::now(), CurrentLocale()) +
                               ": EVALUATION FAILED after " + std::to_string(answer.Tries) +
                               (answer.Tries == 1 ? " try: " : " tries: ") + answer.Reason + "; " +
                               PointText(point) + " counts as the worst possible cost");
  return std::numeric_limits<long double>::infinity();
}

// Undoes the sign: the value -5 of a maximising search is the cost 5 again. NaN was turned into
// infinity, so FNotANumber tells those points from failed ones; testing for infinity first spares
// ordinary values the key.
long double TSearchValues::CostOf(const TDataVector& point, long double value) const {
  if (value == std::numeric_limits<long double>::infinity() && !FNotANumber.empty() &&
      FNotANumber.contains(ExactBits(point))) {
    return std::numeric_limits<long double>::quiet_NaN();
  }
  return FSign * value;
}

long double TSearchValues::SignedValue(const TDataVector& point, long double cost) {
  if (std::isnan(cost)) {
    // Not a number compares false with everything, which would freeze the simplex or loop the
    // line search: it counts as the worst value there is.
    {
      std::lock_guard lock(FMutex);
      ++FCounts.NotANumber;
    }
    FNotANumber.insert(ExactBits(point));
    // The log line appears for the first NaN only; the count above goes up for each.
    if (!FNaNReported) {
      FNaNReported = true;
      FReporter.LogAboveStatusLine("the kernel's cost at " + PointText(point) +
                                   " is NAN; such points count as the worst possible cost");
    }
    return std::numeric_limits<long double>::infinity();
  }
  const long double value = cost * FSign;
  // Reached by a cost of -infinity when minimising and +infinity when maximising. The opposite
  // infinity passes as an ordinary worst value.
  if (value == -std::numeric_limits<long double>::infinity()) {
    FKernelValueUnusable = true;
    throw EKalibrixError("the kernel's cost at " + PointText(point) + " is " + FloatToText(cost) +
                         ", which no other cost can beat; the search cannot compare it. Make "
                         "the kernel return a finite cost there.");
  }
  return value;
}
