/*
 * Converts search settings to and from their configuration texts, checks their ranges and stores
 * them in a holder. The check functions throw before anything is stored, so a TPlainSettingsHolder
 * setter that calls one leaves FSettings unchanged on a bad value. ApplySettings sends a whole
 * settings object through a holder's setters one by one. ResidualsProblem and MissingSetupMessage
 * return their advice as text, or nullopt when there is none to give.
 */
#include "control/SearchSettings.h"

#include <algorithm>
#include <vector>

#include "files/FileImport.h"
#include "platform/Errors.h"
#include "platform/Formatting.h"

namespace {

constexpr const char* kMaximise = "maximise";
constexpr const char* kMinimise = "minimise";
// Indexed by the numeric value of TSearchAlgorithm, so the texts must stand in the order of those
// values. A new algorithm needs an entry here and in kAlgorithms.
constexpr const char* kAlgorithmTexts[] = {"NumericalGradientDescent", "Nelder-Mead",
                                           "SimulatedAnnealing", "CMA-ES", "LevenbergMarquardt"};
constexpr TSearchAlgorithm kAlgorithms[] = {saNumericalGradientDescent, saNelderMead,
                                            saSimulatedAnnealing, saCmaEs, saLevenbergMarquardt};

}  // namespace

std::string SearchDirectionText(TSearchDirection direction) {
  return direction == sdMaximise ? kMaximise : kMinimise;
}

TSearchDirection SearchDirectionFromText(std::string_view text) {
  return text == kMaximise ? sdMaximise : sdMinimise;
}

std::string SearchAlgorithmText(TSearchAlgorithm algorithm) {
  // Matching against the known values first keeps any other number from indexing past the texts;
  // it gets the gradient descent text instead.
  for (const TSearchAlgorithm known : kAlgorithms) {
    if (algorithm == known) return kAlgorithmTexts[known];
  }
  return kAlgorithmTexts[saNumericalGradientDescent];
}

TSearchAlgorithm SearchAlgorithmFromText(std::string_view text) {
  for (const TSearchAlgorithm algorithm : kAlgorithms) {
    if (text == kAlgorithmTexts[algorithm]) return algorithm;
  }
  return saNumericalGradientDescent;
}

bool IsSearchAlgorithmText(std::string_view text) {
  // The text is a string_view, so std::find compares characters, not pointers. This tells a
  // misspelt name from a real NumericalGradientDescent, for which SearchAlgorithmFromText returns
  // the same value.
  return std::find(std::begin(kAlgorithmTexts), std::end(kAlgorithmTexts), text) !=
         std::end(kAlgorithmTexts);
}

std::string SearchAlgorithmTexts() {
  std::string texts;
  for (const char* text : kAlgorithmTexts) texts += (texts.empty() ? "" : ", ") + std::string(text);
  return texts;
}

std::optional<std::string> ResidualsProblem(const TSearchSettings& settings) {
  // A problem needs all three: an algorithm that uses residuals, a named pipe and Residuals not
  // set. An interface that is still undefined therefore gives nullopt.
  if (!NeedsResiduals(settings.SearchAlgorithm) || settings.Interface != ikNamedPipe ||
      settings.LeastSquares.Residuals) {
    return std::nullopt;
  }
  return "Levenberg–Marquardt needs the kernel's residuals: declare a pipe kernel that answers "
         "the command \"residuals\" by [CostFunction] Residuals=1 (a library kernel exports "
         "residualcount and calcresiduals).";
}

std::optional<std::string> MissingSetupMessage(const TSearchSettings& settings) {
  std::vector<std::string> missing;
  if (settings.FileName.empty()) missing.push_back("the kernel file");
  if (settings.ParamDefinitionFileName.empty()) missing.push_back("the parameter definition file");
  if (settings.ResultFile.empty()) missing.push_back("the result file");
  if (missing.empty()) return std::nullopt;
  // After this return one or two entries are left, so names needs no more than missing[1]. With
  // only the kernel file chosen, it becomes "the parameter definition file and the result file".
  if (missing.size() == 3) return "Open a configuration or choose the settings in Setup first";
  const std::string names = missing.size() == 1 ? missing[0] : missing[0] + " and " + missing[1];
  return "Choose " + names + " in Setup first, or open a configuration that names " +
         (missing.size() == 1 ? "it" : "them");
}

int32_t LimitedMaxEpochs(int64_t value) {
  // The range is tested on the 64-bit value, before the cast to 32 bits could alter it. 40000
  // throws, 20000 becomes 10000, and both 0 and -5 become 10.
  if (value < -32768 || value > 32767) {
    throw ERangeError("The number of epochs " + std::to_string(value) +
                      " is out of range (-32768..32767)");
  }
  return std::clamp(static_cast<int32_t>(value), MinEpochLimit, MaxEpochLimit);
}

// The order decides what stays behind when a setter throws: in a TPlainSettingsHolder, a
// definition file that fails to read leaves the interface and all later settings at their old
// values. The holder can also end up different from the source, as a MaxEpochs of 0 is stored as
// 10.
void ApplySettings(const TSearchSettings& settings, ISearchSettingsHolder& holder) {
  holder.SetFileName(settings.FileName);
  holder.SetStaticArguments(settings.StaticArguments);
  holder.SetParamDefinitionFileName(settings.ParamDefinitionFileName);
  holder.SetInterface(settings.Interface);
  holder.SetMaxEpochs(settings.MaxEpochs);
  holder.SetSearchDirection(settings.SearchDirection);
  holder.SetResultFile(settings.ResultFile);
  holder.SetSearchAlgorithm(settings.SearchAlgorithm);
  holder.SetPopulation(settings.Population);
  holder.SetEconomy(settings.Economy);
  holder.SetParallel(settings.Parallel);
  holder.SetLeastSquares(settings.LeastSquares);
}

void TPlainSettingsHolder::SetLeastSquares(const TLeastSquaresSettings& leastSquares) {
  FSettings.LeastSquares = leastSquares;
}

void TPlainSettingsHolder::SetFileName(const std::string& fileName) {
  FSettings.FileName = fileName;
}

void TPlainSettingsHolder::SetStaticArguments(const std::string& arguments) {
  FSettings.StaticArguments = arguments;
}

void TPlainSettingsHolder::SetParamDefinitionFileName(const std::string& fileName) {
  FSettings.ParamDefinitionFileName = fileName;
  if (fileName.empty()) return;
  // The parser and what it read are dropped on return; the call matters only for the errors it
  // raises.
  TParameterDefinitionFileParser parser;
  parser.ReadFile(fileName);
}

void TPlainSettingsHolder::SetInterface(TKernelInterface kind) { FSettings.Interface = kind; }

void TPlainSettingsHolder::SetMaxEpochs(int64_t value) {
  FSettings.MaxEpochs = LimitedMaxEpochs(value);
}

void TPlainSettingsHolder::SetSearchDirection(TSearchDirection direction) {
  FSettings.SearchDirection = direction;
}

void TPlainSettingsHolder::SetResultFile(const std::string& fileName) {
  FSettings.ResultFile = fileName;
}

void TPlainSettingsHolder::SetSearchAlgorithm(TSearchAlgorithm algorithm) {
  FSettings.SearchAlgorithm = algorithm;
}

void CheckParallelSettings(const TParallelSettings& parallel) {
  const auto check = [](const char* name, int32_t value, int32_t max) {
    if (value < 1 || value > max) {
      throw ERangeError(std::string(name) + " must be from 1 to " + std::to_string(max) + ", not " +
                        std::to_string(value));
    }
  };
  check("KernelInstances", parallel.KernelInstances, TParallelSettings::MaxKernelInstances);
  check("Starts", parallel.Starts, TParallelSettings::MaxStarts);
  // Checked apart from the lambda, whose lower bound is 1, because 0 is valid here and means no
  // retry.
  if (parallel.RetryFailedEvaluations < 0 ||
      parallel.RetryFailedEvaluations > TParallelSettings::MaxRetryFailedEvaluations) {
    throw ERangeError("RetryFailedEvaluations must be from 0 to " +
                      std::to_string(TParallelSettings::MaxRetryFailedEvaluations) + ", not " +
                      std::to_string(parallel.RetryFailedEvaluations));
  }
}

std::string EvaluationTimeoutText(const TEvaluationTimeout& timeout) {
  // Auto wins over Seconds, so a timeout with both set is written as "auto" and its number is
  // lost.
  if (timeout.Auto) return "auto";
  return timeout.Seconds > 0.0L ? FloatToText(timeout.Seconds) : "";
}

TEvaluationTimeout EvaluationTimeoutFromText(const std::string& text) {
  TEvaluationTimeout timeout;
  if (text.empty()) return timeout;
  if (text == "auto") {
    timeout.Auto = true;
    return timeout;
  }
  timeout.Seconds = TextToExtended(text);
  // Also false for not a number.
  if (!(timeout.Seconds > 0.0L && timeout.Seconds <= TEvaluationTimeout::MaxSeconds)) {
    // A text of "0" ends here too, because no limit is expressed by the empty text and not by a
    // number.
    throw ERangeError("EvaluationTimeout must be auto or seconds above 0 and up to " +
                      FloatToText(TEvaluationTimeout::MaxSeconds) + ", not " + QuotedInput(text));
  }
  return timeout;
}

void TPlainSettingsHolder::SetParallel(const TParallelSettings& parallel) {
  CheckParallelSettings(parallel);
  FSettings.Parallel = parallel;
}

void CheckEconomySettings(const TEconomySettings& economy) {
  if (economy.StopAfterStall < 0 || economy.StopAfterStall > TEconomySettings::MaxStopAfterStall) {
    throw ERangeError("StopAfterStall must be from 0 (no stopping rule) to " +
                      std::to_string(TEconomySettings::MaxStopAfterStall) + " epochs, not " +
                      std::to_string(economy.StopAfterStall));
  }
  // Also false for not a number.
  if (!(economy.StopTolerance >= 0.0L && economy.StopTolerance <= 1.0L)) {
    throw ERangeError("StopTolerance must be from 0 to 1, not " +
                      FloatToText(economy.StopTolerance));
  }
}

void CheckPopulation(int32_t population) {
  // 0 has to be let through explicitly, as it lies below MinPopulation; 1 throws, while 2 and
  // 10000 pass.
  if (population != 0 && (population < MinPopulation || population > MaxPopulation)) {
    throw ERangeError("Population must be from " + std::to_string(MinPopulation) + " to " +
                      std::to_string(MaxPopulation) +
                      " points per generation (or left out for the default), not " +
                      std::to_string(population));
  }
}

void TPlainSettingsHolder::SetPopulation(int32_t population) {
  CheckPopulation(population);
  FSettings.Population = population;
}

void TPlainSettingsHolder::SetEconomy(const TEconomySettings& economy) {
  CheckEconomySettings(economy);
  FSettings.Economy = economy;
}
