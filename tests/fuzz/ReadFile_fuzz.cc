// A parameter definition file and a resume file of arbitrary bytes: every outcome is either a
// result or one of the program's own errors (never another exception, a crash or a hang), and
// the counts the callers rely on stay consistent.

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "files/FileImport.h"
#include "platform/Errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TMemoryFile file(AsText(data, size));

  TParameterDefinitionFileParser parser;
  try {
    parser.ReadFile(file.Path());
    FUZZ_CHECK(static_cast<size_t>(parser.ParameterCount()) == parser.Ranges().size());
    for (int i = 0; i < parser.ParameterCount(); ++i) {
      const TParameterRange range = parser.GetRange(i);
      FUZZ_CHECK(range.LowerBound == range.LowerBound && range.UpperBound == range.UpperBound);
    }
  } catch (const EKalibrixError& error) {
    FUZZ_CHECK(*error.what() != '\0');
    FUZZ_CHECK(parser.Ranges().size() <= static_cast<size_t>(parser.ParameterCount()));
  }

  try {
    const std::size_t parameterCount = size % 16;
    const auto resume = ReadResumePoint(file.Path(), parameterCount);
    FUZZ_CHECK(!resume || resume->Coordinates.size() == parameterCount);
  } catch (const EKalibrixError& error) {
    FUZZ_CHECK(*error.what() != '\0');
  }
  return 0;
}
