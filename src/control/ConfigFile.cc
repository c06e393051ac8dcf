/*
 * Moves search settings between an INI file and the program. Reading fetches one key at a time
 * with its default, converts the text strictly and hands the result to the holder's setters,
 * keeping note of the key under way so that an error can be pinned to it. Saving opens the
 * existing file, sets the keys one after another and finishes with a single UpdateFile. Both
 * directions share ResolveConfigPath, which is how saving can tell whether the path spelled in the
 * file still means the path held.
 */
#include "control/ConfigFile.h"

#include <charconv>
#include <cstdint>
#include <filesystem>

#include "files/IniFile.h"
#include "platform/Errors.h"
#include "platform/Formatting.h"

namespace {

const std::string kCostFunction = "CostFunction";
const std::string kSolver = "Solver";
const std::string kParallel = "Parallel";

// A 0 or 1 setting.
bool TextToFlag(const std::string& text) {
  // Goes through the integer parser, so "+1" and "01" count as 1, while "2" is a range error and
  // "yes" a conversion error.
  const int64_t value = TextToInteger(text);
  if (value != 0 && value != 1) throw ERangeError(QuotedInput(text) + " must be 0 or 1");
  return value == 1;
}

long double TextToTolerance(const std::string& text) {
  return TextToExtended(text);  // configuration files write numbers with a '.'
}

// Parses as 64 bits first and checks the range before narrowing: 3000000000 raises ERangeError
// here, where a bare cast would turn it into -1294967296.
int32_t TextToInt32(const std::string& text) {
  const int64_t value = TextToInteger(text);
  if (value < INT32_MIN || value > INT32_MAX) {
    throw ERangeError(QuotedInput(text) + " is out of the range of integer values");
  }
  return static_cast<int32_t>(value);
}

// Keys beyond the eight of every configuration are written only when they differ from their
// defaults, or stand in the file already, so a file of the eight keys stays byte for byte.
void WriteUnlessDefault(TIniFile& ini, const std::string& section, const std::string& key,
                        const std::string& value, const std::string& defaultValue) {
  // A key that stands in the file is rewritten even at its default. Otherwise going back from
  // Population=50 to 0 would leave the 50 in the file, and the next reading would bring it back.
  if (value != defaultValue || ini.HasKey(section, key)) ini.WriteString(section, key, value);
}

}  // namespace

int64_t TextToInteger(const std::string& text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;  // from_chars takes '-' only
  int64_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  // The whole text must be consumed: "12x" stops at the x and is refused, as are "" and a lone
  // "+". On overflow from_chars still runs to the end of the digits, so a number that is merely
  // too large passes this test and gets the range error below.
  if (first == last || end != last ||
      (error != std::errc() && error != std::errc::result_out_of_range)) {
    throw EConvertError(QuotedInput(text) + " is not a valid integer value");
  }
  if (error == std::errc::result_out_of_range) {
    throw ERangeError(QuotedInput(text) + " is out of the range of integer values");
  }
  return value;
}

std::string ResolveConfigPath(const std::string& configFileName, const std::string& path) {
  namespace fs = std::filesystem;
  // An empty path means that no file is set and has to stay empty; joined to the folder it would
  // turn into the folder itself. Absolute paths come back as spelled, without normalising.
  if (path.empty() || fs::path(path).is_absolute()) return path;
  // The configuration file name is made absolute first, because the parent of a bare "run.ini" is
  // empty. With /work/fit/run.ini, "../data/cost.so" becomes /work/data/cost.so. The ".." is
  // folded in the text alone, so the target need not exist and symbolic links are not followed.
  const fs::path folder = fs::absolute(fs::path(configFileName)).parent_path();
  return (folder / path).lexically_normal().string();
}

void ReadConfiguration(const std::string& fileName, ISearchSettingsHolder& holder,
                       std::string* failedKey, std::vector<std::string>* notices) {
  const TIniFile ini(fileName);
  std::string current;
  const auto read = [&](const std::string& section, const std::string& key,
                        const std::string& defaultValue) {
    // Set before the value is fetched. For a key with a setter of its own, conversion and setter
    // both run before the next read, so an error from either finds the right name here.
    current = section + "/" + key;
    return ini.ReadString(section, key, defaultValue);
  };
  const auto path = [&](const std::string& section, const std::string& key) {
    return ResolveConfigPath(fileName, read(section, key, ""));
  };
  try {
    holder.SetFileName(path(kCostFunction, "FileName"));
    holder.SetStaticArguments(read(kCostFunction, "StaticArguments", ""));
    holder.SetParamDefinitionFileName(path(kCostFunction, "ParamDefinitionFileName"));
    holder.SetInterface(TextToKernelInterface(read(kCostFunction, "Interface", "")));
    holder.SetMaxEpochs(TextToInteger(read(kSolver, "MaxEpochs", "10")));
    holder.SetSearchDirection(
        SearchDirectionFromText(read(kCostFunction, "SearchDirection", "minimise")));
    holder.SetResultFile(path(kSolver, "ResultFile"));
    const std::string algorithm = read(kSolver, "SearchAlgorithm", "NumericalGradientDescent");
    holder.SetSearchAlgorithm(SearchAlgorithmFromText(algorithm));
    // The conversion above has already accepted the text, known or not, so the text itself is
    // tested again to tell a real choice from the fallback.
    if (notices && !IsSearchAlgorithmText(algorithm)) {
      notices->push_back("SearchAlgorithm=" + QuotedInput(algorithm) +
                         " is not a search algorithm; numerical gradient descent is used (known: " +
                         SearchAlgorithmTexts() + ")");
    }
    holder.SetPopulation(TextToInt32(read(kSolver, "Population", "0")));
    // Each value is checked as it is read, so that an error names its key.
    TEconomySettings economy;
    economy.StopAfterStall = TextToInt32(read(kSolver, "StopAfterStall", "0"));
    CheckEconomySettings(economy);
    economy.StopTolerance = TextToTolerance(
        read(kSolver, "StopTolerance", FloatToText(TEconomySettings::DefaultStopTolerance)));
    CheckEconomySettings(economy);
    economy.ReuseEvaluations = TextToFlag(read(kSolver, "ReuseEvaluations", "0"));
    economy.Archive = path(kSolver, "Archive");
    // The group reaches the holder in one call after its last key. A bad ReuseEvaluations
    // therefore leaves the holder's economy settings as they were, even though StopAfterStall had
    // been read correctly.
    holder.SetEconomy(economy);
    TParallelSettings parallel;
    parallel.KernelInstances = TextToInt32(read(kParallel, "KernelInstances", "1"));
    parallel.Starts = TextToInt32(read(kParallel, "Starts", "1"));
    parallel.IsolateLibraryKernel = TextToFlag(read(kParallel, "IsolateLibraryKernel", "0"));
    parallel.RetryFailedEvaluations = TextToInt32(read(kParallel, "RetryFailedEvaluations", "0"));
    const std::string rule = read(kParallel, "FailedEvaluation", "end");
    if (!FailedEvaluationFromText(rule, parallel.FailedEvaluation)) {
      throw ERangeError(QuotedInput(rule) + " must be end or worst");
    }
    parallel.EvaluationTimeout =
        EvaluationTimeoutFromText(read(kParallel, "EvaluationTimeout", ""));
    // SetParallel judges the values together, so an error from it is put down to the section
    // "Parallel" and not to EvaluationTimeout, which merely happened to be read last.
    current = kParallel;
    holder.SetParallel(parallel);
    TLeastSquaresSettings leastSquares;
    leastSquares.Residuals = TextToFlag(read(kCostFunction, "Residuals", "0"));
    const std::string differences = read(kSolver, "Differences", "forward");
    if (!FiniteDifferencesFromText(differences, leastSquares.Differences)) {
      throw ERangeError(QuotedInput(differences) + " must be forward or central");
    }
    holder.SetLeastSquares(leastSquares);
  } catch (...) {
    // The bare throw below keeps the exception's own type, so a caller can still tell a range
    // error from a conversion error.
    if (failedKey) *failedKey = current;
    throw;
  }
  if (failedKey) failedKey->clear();
}

void SaveConfiguration(const std::string& fileName, const TSearchSettings& settings) {
  TIniFile ini(fileName);
  // A path keeps the spelling the file gave it (a relative path stays relative, so the
  // configuration can still move with its files) as long as it still means the path held.
  const auto path = [&](const std::string& section, const std::string& key,
                        const std::string& held) {
    // Both spellings are compared after resolving. For a file in /work that says "cost.so", a held
    // "/work/cost.so" keeps "cost.so", while a held "/work/new.so" is written in full. An emptied
    // path differs from what the file says, so it is written as empty.
    const std::string written = ini.ReadString(section, key, "");
    return !written.empty() &&
                   ResolveConfigPath(fileName, written) == ResolveConfigPath(fileName, held)
               ? written
               : held;
  };
  ini.WriteString(kCostFunction, "FileName", path(kCostFunction, "FileName", settings.FileName));
  ini.WriteString(kCostFunction, "StaticArguments", settings.StaticArguments);
  ini.WriteString(kCostFunction, "ParamDefinitionFileName",
                  path(kCostFunction, "ParamDefinitionFileName", settings.ParamDefinitionFileName));
  ini.WriteString(kCostFunction, "Interface", KernelInterfaceToText(settings.Interface));
  ini.WriteString(kSolver, "MaxEpochs", std::to_string(settings.MaxEpochs));
  ini.WriteString(kCostFunction, "SearchDirection", SearchDirectionText(settings.SearchDirection));
  ini.WriteString(kSolver, "ResultFile", path(kSolver, "ResultFile", settings.ResultFile));
  ini.WriteString(kSolver, "SearchAlgorithm", SearchAlgorithmText(settings.SearchAlgorithm));
  WriteUnlessDefault(ini, kSolver, "Population", std::to_string(settings.Population), "0");
  const TEconomySettings& economy = settings.Economy;
  WriteUnlessDefault(ini, kSolver, "StopAfterStall", std::to_string(economy.StopAfterStall), "0");
  // Value and default are compared as texts from the same formatter, so a tolerance that prints
  // like the default counts as the default.
  WriteUnlessDefault(ini, kSolver, "StopTolerance", FloatToText(economy.StopTolerance),
                     FloatToText(TEconomySettings::DefaultStopTolerance));
  WriteUnlessDefault(ini, kSolver, "ReuseEvaluations", economy.ReuseEvaluations ? "1" : "0", "0");
  // Clearing the archive yields "", which equals the default; the key is then overwritten with an
  // empty value if the file has it and is not added if it does not.
  WriteUnlessDefault(ini, kSolver, "Archive", path(kSolver, "Archive", economy.Archive), "");
  const TParallelSettings& parallel = settings.Parallel;
  WriteUnlessDefault(ini, kParallel, "KernelInstances", std::to_string(parallel.KernelInstances),
                     "1");
  WriteUnlessDefault(ini, kParallel, "Starts", std::to_string(parallel.Starts), "1");
  WriteUnlessDefault(ini, kParallel, "IsolateLibraryKernel",
                     parallel.IsolateLibraryKernel ? "1" : "0", "0");
  WriteUnlessDefault(ini, kParallel, "RetryFailedEvaluations",
                     std::to_string(parallel.RetryFailedEvaluations), "0");
  WriteUnlessDefault(ini, kParallel, "FailedEvaluation",
                     std::string(FailedEvaluationText(parallel.FailedEvaluation)), "end");
  WriteUnlessDefault(ini, kParallel, "EvaluationTimeout",
                     EvaluationTimeoutText(parallel.EvaluationTimeout), "");
  const TLeastSquaresSettings& leastSquares = settings.LeastSquares;
  WriteUnlessDefault(ini, kCostFunction, "Residuals", leastSquares.Residuals ? "1" : "0", "0");
  WriteUnlessDefault(ini, kSolver, "Differences",
                     std::string(FiniteDifferencesText(leastSquares.Differences)), "forward");
  ini.UpdateFile();
}
