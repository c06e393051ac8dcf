/*
 * Builds the JSON summary of a search outcome in memory and hands it to the file system in one
 * call. SummaryJson joins the fields in a fixed order and passes its texts through JsonString,
 * which keeps valid UTF-8 and escapes what JSON cannot hold as it is. JsonNumber does the same for
 * values that have no JSON number form.
 */
#include "control/SummaryJson.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "platform/FileSystem.h"
#include "platform/Formatting.h"

namespace {

// The number text of the result file, which is also JSON's number syntax; the texts of infinite
// values and not-a-number are not, and become strings.
std::string JsonNumber(long double value) {
  const std::string text = FloatToText(value, '.');
  return std::isfinite(value) ? text : JsonString(text);
}

// The length of the UTF-8 sequence at `at`, or 0 when it is not one (overlong forms, surrogates
// and values beyond U+10FFFF included).
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  // The cast matters where char is signed: a byte such as 0xE2 would otherwise compare as a
  // negative number.
  const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  std::size_t length = 0;
  uint32_t code = 0;
  // The range starts at C2 because C0 and C1 could only begin overlong two-byte forms, so the
  // overlong test below needs no case for length 2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (overlong || surrogate || code > 0x10FFFF) return 0;
  return length;
}

std::string Escaped(uint32_t code) {
  // Holds the backslash, the u, four hex digits and the terminating zero; callers pass single
  // bytes, so four digits are enough.
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(code));
  return buffer;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c >= 0x80) {
      if (const std::size_t length = Utf8Length(text, i)) {
        json.append(text.substr(i, length));
        i += length;
      } else {
        json += Escaped(c);  // a Latin-1 byte
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"':
        json += "\\\"";
        break;
      case '\\':
        json += "\\\\";
        break;
      case '\n':
        json += "\\n";
        break;
      case '\r':
        json += "\\r";
        break;
      case '\t':
        json += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          json += Escaped(c);
        } else {
          json += static_cast<char>(c);
        }
    }
    ++i;
  }
  return json + "\"";
}

std::string SummaryJson(const TSearchOutcome& outcome) {
  std::string json = "{\"outcome\": " + JsonString(OutcomeText(outcome.Kind)) +
                     ", \"message\": " + JsonString(outcome.Message) +
                     ", \"epochs\": " + std::to_string(outcome.Epochs) +
                     ", \"evaluations\": " + std::to_string(outcome.Evaluations) +
                     ", \"kernel_calls\": " + std::to_string(outcome.KernelCalls) +
                     ", \"cache_hits\": " + std::to_string(outcome.CacheHits) +
                     ", \"ahead\": " + std::to_string(outcome.AheadEvaluations) +
                     ", \"ahead_used\": " + std::to_string(outcome.AheadUsed) + ", \"best\": ";
  if (!outcome.HasBest) return json + "null}";
  json += "{";
  // Start numbers count from 1, so at 0 the key is left out.
  if (outcome.BestStart > 0) json += "\"start\": " + std::to_string(outcome.BestStart) + ", ";
  json += "\"epoch\": " + std::to_string(outcome.BestEpoch) +
          ", \"cost\": " + JsonNumber(outcome.BestCost) + ", \"point\": [";
  for (std::size_t i = 0; i < outcome.BestPoint.size(); ++i) {
    if (i > 0) json += ", ";
    json += JsonNumber(outcome.BestPoint[i]);
  }
  // Closes the point array, the "best" object and the outer object; an empty point gives [].
  return json + "]}}";
}

void WriteSummaryJson(const std::string& fileName, const TSearchOutcome& outcome) {
  ReplaceFileContent(fileName, SummaryJson(outcome) + "\n");
}
