#include "solver/SearchOutcome.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<TOutcomeKind, std::string_view>, 6> kTexts = {{
    {TOutcomeKind::EpochLimit, "epoch limit"},
    {TOutcomeKind::Cancelled, "cancelled"},
    {TOutcomeKind::ZeroGradient, "zero gradient"},
    {TOutcomeKind::KernelError, "kernel error"},
    {TOutcomeKind::SearchError, "error"},
    {TOutcomeKind::BadSetup, "bad setup"},
}};

}  // namespace

std::string OutcomeText(TOutcomeKind kind) {
  for (const auto& [k, text] : kTexts) {
    if (k == kind) return std::string(text);
  }
  return "error";
}

bool OutcomeFromText(std::string_view text, TOutcomeKind& kind) {
  for (const auto& [k, t] : kTexts) {
    if (t == text) {
      kind = k;
      return true;
    }
  }
  return false;
}
