/*
 * Turns the record of a finished search into text for people: log lines for an error, a word for
 * the kind of ending, and the closing summary. The functions keep no state and work only on their
 * arguments and one constant table. SummaryLines builds on the others, taking the ending's word
 * from OutcomeText and flattening the message so that it fits inside a single line. Its names
 * argument is matched to the best point by index, which is the order ParameterNames preserves.
 */
#include "solver/SearchOutcome.h"

#include <array>
#include <string_view>
#include <utility>

#include "platform/Formatting.h"

namespace {

// The array size is written out, so a new kind needs both a row and a larger count; a kind without
// a row gets the fallback word of OutcomeText.
constexpr std::array<std::pair<TOutcomeKind, std::string_view>, 7> kTexts = {{
    {TOutcomeKind::EpochLimit, "epoch limit"},
    {TOutcomeKind::Converged, "converged"},
    {TOutcomeKind::Cancelled, "cancelled"},
    {TOutcomeKind::ZeroGradient, "zero gradient"},
    {TOutcomeKind::KernelError, "kernel error"},
    {TOutcomeKind::SearchError, "error"},
    {TOutcomeKind::BadSetup, "bad setup"},
}};

}  // namespace

// A message on one line: the lines of its causes joined by "; ".
static std::string OneLineMessage(const std::string& message) {
  std::string line;
  for (const char c : message) {
    if (c == '\n') {
      line += "; ";
    } else if (c != '\r') {
      line.push_back(c);
    }
  }
  return line;
}

std::vector<std::string> ErrorLogLines(const std::string& stamp, const std::string& message) {
  std::vector<std::string> lines;
  std::string line;
  // Closes the line gathered so far. An empty list marks the first line, which alone gets the
  // stamp; clearing the buffer lets the next line start afresh.
  const auto add = [&] {
    lines.push_back(lines.empty() ? stamp + ": ERROR: " + line : "    " + line);
    line.clear();
  };
  for (const char c : message) {
    if (c == '\n') {
      add();
    } else if (c != '\r') {
      line.push_back(c);
    }
  }
  // The last line has no newline after it, so it is added here; an empty message therefore still
  // gives one stamped line.
  add();
  return lines;
}

std::string OutcomeText(TOutcomeKind kind) {
  for (const auto& [k, text] : kTexts) {
    if (k == kind) return std::string(text);
  }
  return "error";
}

std::vector<std::string> SummaryLines(const TSearchOutcome& outcome,
                                      const std::vector<std::string>& names) {
  std::string ending = "outcome: " + OutcomeText(outcome.Kind);
  if (!outcome.Message.empty()) ending += " (" + OneLineMessage(outcome.Message) + ")";
  std::vector<std::string> lines = {
      ending + " after " + std::to_string(outcome.Epochs) +
          (outcome.Epochs == 1 ? " epoch" : " epochs"),
      "evaluations: " + std::to_string(outcome.Evaluations) + " asked for, " +
          std::to_string(outcome.KernelCalls) + " kernel calls (" +
          std::to_string(outcome.CacheHits) + " answered from memory; " +
          std::to_string(outcome.AheadEvaluations) + " evaluated ahead, of which " +
          std::to_string(outcome.AheadUsed) + " used)"};
  // The counters from here on add a line only when they are above zero, so the summary has three
  // to six lines.
  if (outcome.ArchiveAnswers > 0) {
    lines.push_back("answered from the evaluation archive: " +
                    std::to_string(outcome.ArchiveAnswers) + ", without a kernel call");
  }
  if (outcome.RetriedTries > 0 || outcome.FailedEvaluations > 0) {
    lines.push_back("failed evaluations: " + std::to_string(outcome.RetriedTries) +
                    " tries given to a fresh instance, " +
                    std::to_string(outcome.FailedEvaluations) +
                    " points counted as the worst possible cost");
  }
  if (outcome.NotANumber > 0) {
    lines.push_back("costs that were not a number: " + std::to_string(outcome.NotANumber) +
                    ", each counted as the worst possible cost");
  }
  if (!outcome.HasBest) {
    lines.push_back("best: no result line");
    return lines;
  }
  std::string best =
      "best: cost " + FloatToText(outcome.BestCost) + " at epoch " +
      std::to_string(outcome.BestEpoch) +
      (outcome.BestStart > 0 ? " of start " + std::to_string(outcome.BestStart) : "") + ":";
  for (std::size_t i = 0; i < outcome.BestPoint.size(); ++i) {
    // A missing or empty name falls back to the 1-based position: index 1 shows as "p2".
    const std::string name =
        i < names.size() && !names[i].empty() ? names[i] : "p" + std::to_string(i + 1);
    best += " " + name + " = " + FloatToText(outcome.BestPoint[i]);
    if (i + 1 < outcome.BestPoint.size()) best += ",";
  }
  lines.push_back(best);
  return lines;
}

std::vector<std::string> ParameterNames(const TParametersRange& ranges) {
  std::vector<std::string> names;
  for (const TParameterRange& range : ranges) {
    const std::string& text = range.Name;
    const std::size_t first = text.find_first_not_of(" \t");
    // A blank name stays in the list as an empty string, keeping later names at their parameter's
    // index. The test also keeps npos out of substr, which would throw. For " ab " first is 1 and
    // the last non-blank 2, giving length 2.
    names.push_back(first == std::string::npos
                        ? std::string()
                        : text.substr(first, text.find_last_not_of(" \t") - first + 1));
  }
  return names;
}
