/*
 * Pins down the JSON summary of a search outcome as exact text, so key order, spacing and number
 * format all count. One outcome is filled and compared whole, then single fields are changed and
 * only the affected part is checked. Strings are tried separately with valid and broken UTF-8, and
 * the written file must equal the summary text plus one line feed.
 */
#include "control/SummaryJson.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/Errors.h"
#include "support/TempFolder.h"

namespace {

TEST(SummaryJsonTest, NumbersAreTheResultFilesAndOddValuesAreStrings) {
  TSearchOutcome outcome;
  outcome.Kind = TOutcomeKind::ZeroGradient;
  outcome.Message = "the cost did not change at any probe";
  outcome.Epochs = 12;
  outcome.Evaluations = 400;
  outcome.KernelCalls = 180;
  outcome.CacheHits = 220;
  outcome.AheadEvaluations = 5;
  outcome.AheadUsed = 3;
  outcome.HasBest = true;
  outcome.BestEpoch = 7;
  outcome.BestCost = 1.0L / 3;
  // JSON has no literal for an infinity or NaN, so these must come out as quoted strings while
  // finite values stay bare numbers: 1e16L becomes 1E16, and the cost 1.0L / 3 is cut to fifteen
  // digits.
  outcome.BestPoint = {-2.5e-20L, 1e16L, std::numeric_limits<long double>::infinity(),
                       -std::numeric_limits<long double>::infinity(),
                       std::numeric_limits<long double>::quiet_NaN()};
  EXPECT_EQ(SummaryJson(outcome),
            "{\"outcome\": \"zero gradient\", \"message\": \"the cost did not change at any "
            "probe\", \"epochs\": 12, \"evaluations\": 400, \"kernel_calls\": 180, "
            "\"cache_hits\": 220, \"ahead\": 5, \"ahead_used\": 3, \"best\": {\"epoch\": 7, "
            "\"cost\": 0.333333333333333, \"point\": [-2.5E-20, 1E16, \"INF\", \"-INF\", "
            "\"NAN\"]}}");

  // Of several starts, the one whose line it is.
  outcome.BestStart = 3;
  EXPECT_NE(SummaryJson(outcome).find("\"best\": {\"start\": 3, \"epoch\": 7, "), std::string::npos)
      << SummaryJson(outcome);

  outcome.HasBest = false;
  outcome.Kind = TOutcomeKind::BadSetup;
  // The best epoch, cost and point still hold values here; HasBest alone turns the entry into
  // null.
  EXPECT_EQ(SummaryJson(outcome).substr(SummaryJson(outcome).find("\"ahead_used\"")),
            "\"ahead_used\": 3, \"best\": null}");
}

TEST(SummaryJsonTest, StringsAreEscapedAndAlwaysValidUtf8) {
  // The explicit length 9 keeps the zero byte inside its string. Bytes that form no valid UTF-8
  // are escaped one by one by their own value, so the cut-off pair E2 82 gives two escapes and
  // nothing is dropped.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"a \"quoted\" \\path\\", "\"a \\\"quoted\\\" \\\\path\\\\\""},
      {"line\nbreak\r\ttab", "\"line\\nbreak\\r\\ttab\""},
      {std::string("nul\0bell\a", 9), "\"nul\\u0000bell\\u0007\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"latin-1 caf\xE9", "\"latin-1 caf\\u00E9\""},
      {"cut \xE2\x82", "\"cut \\u00E2\\u0082\""},
      {"overlong \xC0\xAF", "\"overlong \\u00C0\\u00AF\""},
      {"surrogate \xED\xA0\x80", "\"surrogate \\u00ED\\u00A0\\u0080\""},
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(JsonString(text), json) << json;
}

TEST(SummaryJsonTest, WritesTheFileAsAWholeOrNamesIt) {
  TTempFolder folder;
  TSearchOutcome outcome;
  outcome.Kind = TOutcomeKind::Cancelled;
  const std::string file = folder.File("summary.json");
  WriteBytes(file, "an older summary that is longer than the new one ...........................");
  WriteSummaryJson(file, outcome);
  EXPECT_EQ(ReadBytes(file), SummaryJson(outcome) + "\n");
  try {
    WriteSummaryJson(folder.File("no/folder/summary.json"), outcome);
    ADD_FAILURE() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_NE(std::string(e.what()).find("no/folder/summary.json"), std::string::npos) << e.what();
  }
}

}  // namespace
