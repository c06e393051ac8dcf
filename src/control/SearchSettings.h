#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/CostFunctionEvaluator.h"  // TKernelInterface and its configuration spellings
#include "model/Evaluation.h"
#include "solver/EconomySettings.h"
#include "solver/SearchAlgorithm.h"

// The direction of a search. The numeric values are those the settings store.
enum TSearchDirection : int32_t { sdMaximise = 0, sdMinimise = 1 };

// How long one evaluation may take, the [Parallel] key EvaluationTimeout: no limit (the
// default), a number of seconds, or "auto" (ten times the median evaluation so far, once there
// are five, and never less than 10 s).
struct TEvaluationTimeout {
  static constexpr long double MaxSeconds = 1e7L;  // about four months

  bool Auto = false;
  long double Seconds = 0.0L;  // > 0: the limit; 0: none (unless Auto)

  bool On() const { return Auto || Seconds > 0.0L; }
  bool operator==(const TEvaluationTimeout&) const = default;
};

// "" (none), "auto" or the seconds in the number text of configuration files, both ways.
// Reading raises EConvertError for a text that is none of them and ERangeError for seconds
// outside 0 < s <= MaxSeconds.
std::string EvaluationTimeoutText(const TEvaluationTimeout& timeout);
TEvaluationTimeout EvaluationTimeoutFromText(const std::string& text);

// How a search uses several kernel instances and what it does with evaluations that fail, the
// [Parallel] section of a configuration. The defaults are one instance, one start, and a failed
// evaluation ending the search: one search on one kernel.
struct TParallelSettings {
  static constexpr int32_t MaxKernelInstances = 64;
  static constexpr int32_t MaxStarts = 1000;
  static constexpr int32_t MaxRetryFailedEvaluations = 100;

  int32_t KernelInstances = 1;  // kernels evaluating at once, 1 .. MaxKernelInstances
  int32_t Starts = 1;           // independent searches over them, 1 .. MaxStarts
  // A library kernel runs in a host process of its own even as a single instance, so that a
  // crash or hang in it ends that process, not Kalibrix. More than one instance always does.
  bool IsolateLibraryKernel = false;
  // A failed or overdue evaluation goes to a freshly started instance up to this many times.
  int32_t RetryFailedEvaluations = 0;
  // After the last try: end the search, or count the point as the worst cost and go on.
  TFailedEvaluation FailedEvaluation = TFailedEvaluation::End;
  TEvaluationTimeout EvaluationTimeout;

  // Whether failed instances are replaced (a library kernel then runs isolated, so that it can
  // be ended and started again).
  bool ReplacesFailedInstances() const {
    return RetryFailedEvaluations > 0 || FailedEvaluation == TFailedEvaluation::Worst ||
           EvaluationTimeout.On();
  }
  // Whether a library kernel runs in kalibrix-kernel-host: several instances (a library need
  // not be safe to call from several threads), isolation asked for, or failed instances that
  // must be ended and started again.
  bool IsolatesLibraryKernel() const {
    return KernelInstances > 1 || IsolateLibraryKernel || ReplacesFailedInstances();
  }
  bool operator==(const TParallelSettings&) const = default;
};

// Raises ERangeError, naming the setting and its range, for a value out of range.
void CheckParallelSettings(const TParallelSettings& parallel);
// The same for the stopping rule (StopAfterStall 0 to 100000, StopTolerance from 0 to 1).
void CheckEconomySettings(const TEconomySettings& economy);

// The population of CMA-ES, [Solver] Population: the points of its first generation. 0 (the key
// left out) gives 4 + floor(3 ln n) for n parameters.
inline constexpr int32_t MinPopulation = 2;
inline constexpr int32_t MaxPopulation = 10000;
// Raises ERangeError, naming the key and its range, for a population other than 0 and out of
// range.
void CheckPopulation(int32_t population);

// A least-squares kernel and search: whether a pipe kernel answers "residuals" (the
// [CostFunction] key Residuals; a library says so by its exports), and how Levenberg–Marquardt
// takes its Jacobian (the [Solver] key Differences).
struct TLeastSquaresSettings {
  bool Residuals = false;
  TFiniteDifferences Differences = TFiniteDifferences::Forward;
  bool operator==(const TLeastSquaresSettings&) const = default;
};

// The settings of a search, each named as its configuration key: the eight of [CostFunction]
// and [Solver], the stopping rule and the evaluation cache (more keys of [Solver]), and the
// [Parallel] section. The start values are those of a program that has opened no configuration
// yet.
struct TSearchSettings {
  std::string FileName;                 // the kernel file
  std::string StaticArguments;          // command line of a pipe kernel, holding "%pn%"
  std::string ParamDefinitionFileName;  // the parameter definition file
  std::string ResultFile;
  TKernelInterface Interface = ikUndefined;
  int32_t MaxEpochs = 0;
  TSearchDirection SearchDirection = sdMinimise;
  TSearchAlgorithm SearchAlgorithm = saNumericalGradientDescent;
  int32_t Population = 0;  // CMA-ES's first population; 0: the default
  TEconomySettings Economy;
  TParallelSettings Parallel;
  TLeastSquaresSettings LeastSquares;

  bool operator==(const TSearchSettings&) const = default;
};

// Configuration spellings, both ways. Reading compares exactly (letter case included); a text
// that matches none of the spellings gives the value of a new configuration (minimise, gradient
// descent), so that an old or hand-edited file still opens.
std::string SearchDirectionText(TSearchDirection direction);  // "maximise" / "minimise"
TSearchDirection SearchDirectionFromText(std::string_view text);
// "NumericalGradientDescent" / "Nelder-Mead" / "SimulatedAnnealing" / "CMA-ES" /
// "LevenbergMarquardt"
std::string SearchAlgorithmText(TSearchAlgorithm algorithm);
TSearchAlgorithm SearchAlgorithmFromText(std::string_view text);
// Whether the text is one of the spellings; all of them, for a message.
bool IsSearchAlgorithmText(std::string_view text);
std::string SearchAlgorithmTexts();  // "NumericalGradientDescent, ..., CMA-ES"

// The epoch limit as the setup dialog's epoch control takes it: the value must fit a 16-bit signed
// integer (ERangeError otherwise, naming the value), then it is limited to 10..10000.
inline constexpr int32_t MinEpochLimit = 10;
inline constexpr int32_t MaxEpochLimit = 10000;
int32_t LimitedMaxEpochs(int64_t value);

// Why a search cannot get the residuals it needs from the kernel the settings name: a
// least-squares search on a pipe kernel not declared by Residuals=1. Nothing otherwise (a
// library's exports are checked when it is loaded).
std::optional<std::string> ResidualsProblem(const TSearchSettings& settings);

// What a search still needs before it can start, as advice for the user: nothing when the kernel
// file, the definition file and the result file are all named. Other settings are checked when
// the kernel is started.
std::optional<std::string> MissingSetupMessage(const TSearchSettings& settings);

// Whoever holds the current settings: the setup dialog in the desktop program, a plain holder in
// the headless runner and in tests. The configuration file applies settings only through these
// setters, so a holder can keep its own display in line with each value.
class ISearchSettingsHolder {
 public:
  virtual ~ISearchSettingsHolder() = default;

  virtual const TSearchSettings& Settings() const = 0;

  virtual void SetFileName(const std::string& fileName) = 0;
  virtual void SetStaticArguments(const std::string& arguments) = 0;
  // Reads the named definition file at once (the dialog fills its parameter table from it);
  // reading errors reach the caller and the file name is then already stored. An empty name
  // reads nothing.
  virtual void SetParamDefinitionFileName(const std::string& fileName) = 0;
  virtual void SetInterface(TKernelInterface kind) = 0;
  // Takes any integer: outside -32768..32767 raises ERangeError and nothing changes; otherwise
  // the stored value is LimitedMaxEpochs(value).
  virtual void SetMaxEpochs(int64_t value) = 0;
  virtual void SetSearchDirection(TSearchDirection direction) = 0;
  virtual void SetResultFile(const std::string& fileName) = 0;
  virtual void SetSearchAlgorithm(TSearchAlgorithm algorithm) = 0;
  // Raises ERangeError for a population out of range (CheckPopulation); nothing changes then.
  virtual void SetPopulation(int32_t population) = 0;
  // Raises ERangeError for a value out of range; nothing changes then.
  virtual void SetParallel(const TParallelSettings& parallel) = 0;
  // The same.
  virtual void SetEconomy(const TEconomySettings& economy) = 0;
  virtual void SetLeastSquares(const TLeastSquaresSettings& leastSquares) = 0;
};

// Applies all settings to a holder through its setters, in the order a configuration file
// applies them: the eight, then the stopping rule and cache, then the parallel settings. Errors
// of a setter reach the caller; the settings before it are then applied.
void ApplySettings(const TSearchSettings& settings, ISearchSettingsHolder& holder);

// The holder without a display: the headless runner's and the tests'. Its definition-file setter
// checks that the file reads as a parameter definition file, as the dialog's table would.
class TPlainSettingsHolder : public ISearchSettingsHolder {
 public:
  TPlainSettingsHolder() = default;
  explicit TPlainSettingsHolder(const TSearchSettings& settings) : FSettings(settings) {}

  const TSearchSettings& Settings() const override { return FSettings; }

  void SetFileName(const std::string& fileName) override;
  void SetStaticArguments(const std::string& arguments) override;
  void SetParamDefinitionFileName(const std::string& fileName) override;
  void SetInterface(TKernelInterface kind) override;
  void SetMaxEpochs(int64_t value) override;
  void SetSearchDirection(TSearchDirection direction) override;
  void SetResultFile(const std::string& fileName) override;
  void SetSearchAlgorithm(TSearchAlgorithm algorithm) override;
  void SetPopulation(int32_t population) override;
  void SetParallel(const TParallelSettings& parallel) override;
  void SetEconomy(const TEconomySettings& economy) override;
  void SetLeastSquares(const TLeastSquaresSettings& leastSquares) override;

 private:
  TSearchSettings FSettings;
};
