// Number text of arbitrary bytes, and the text of arbitrary doubles: TextToExtended either gives
// a value or raises EConvertError, and the text FloatToText writes reads back to a value that is
// written as the same text again (a definition file or result file survives being read and
// written any number of times).

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "platform/Errors.h"
#include "platform/Formatting.h"

namespace {

void CheckTextRoundTrip(long double value, char separator) {
  const std::string text = FloatToText(value, separator);
  FUZZ_CHECK(!text.empty());
  if (!std::isfinite(value)) return;
  const long double again = TextToExtended(text, separator);
  FUZZ_CHECK(FloatToText(again, separator) == text);
  (void)FixedText(value, separator, 2);
}

void ConvertText(std::string_view text, char separator) {
  try {
    const long double value = TextToExtended(text, separator);
    FUZZ_CHECK(!std::isnan(value));
    CheckTextRoundTrip(value, separator);
  } catch (const EConvertError& error) {
    FUZZ_CHECK(*error.what() != '\0');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = AsText(data, size);
  ConvertText(text, '.');
  ConvertText(text, ',');
  if (size >= sizeof(double)) {
    double value;
    std::memcpy(&value, data, sizeof value);
    CheckTextRoundTrip(value, '.');
  }
  return 0;
}
