#include "control/SearchControl.h"

#include <chrono>
#include <exception>
#include <filesystem>

#include "control/ConfigFile.h"
#include "control/SearchArchiving.h"
#include "files/FileImport.h"
#include "kernel/KernelFactory.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Formatting.h"
#include "platform/Random.h"

namespace {

constexpr std::array<const char*, kCommandCount> kCaptions = {
    "Open configuration...", "Save configuration as...", "Save configuration", "Setup...",
    "Start search",          "Resume search...",         "Cancel search",      "Lock form",
    "Unlock form",           "Continue search"};

// The commands a running search must keep away from, in the order they are locked.
constexpr std::array<TCommand, 7> kLockedWhileSearching = {
    TCommand::DoShowSetupDlg,      TCommand::DoOpenConfig,  TCommand::DoSaveConfigurationAs,
    TCommand::DoSaveConfiguration, TCommand::DoStartSearch, TCommand::DoResumeSearch,
    TCommand::DoContinueSearch};

// The most of a configuration file the evaluation archive keeps with a search.
constexpr std::size_t kMaxConfigurationBytes = std::size_t{1} << 20;

size_t IndexOf(TCommand command) { return static_cast<size_t>(command); }

// A message as one log line.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

std::string AlgorithmLine(TSearchAlgorithm algorithm) {
  switch (algorithm) {
    case saNelderMead:
      return "Nelder-Mead solver selected";
    case saSimulatedAnnealing:
      return "simulated annealing solver for continuous control space selected";
    case saCmaEs:
      return "CMA-ES solver selected";
    case saLevenbergMarquardt:
      return "Levenberg–Marquardt solver selected";
    default:
      return "numerical gradient descent solver selected";
  }
}

// What the pool does with failed and overdue evaluations.
TRetryPolicy RetryPolicy(const TParallelSettings& parallel, std::chrono::milliseconds minAuto) {
  TRetryPolicy policy;
  policy.Retries = parallel.RetryFailedEvaluations;
  policy.GoOnAfterFailure = parallel.FailedEvaluation == TFailedEvaluation::Worst;
  const TEvaluationTimeout& timeout = parallel.EvaluationTimeout;
  if (timeout.Seconds > 0.0L) {
    policy.Timeout = std::chrono::milliseconds(
        std::max<int64_t>(1, static_cast<int64_t>(std::llround(timeout.Seconds * 1000.0L))));
  }
  policy.AutoTimeout = timeout.Auto;
  policy.MinAutoTimeout = minAuto;
  return policy;
}

TKernelMaker PoolMaker(TInstanceMaker instance, int instances, TRetryPolicy policy) {
  return [instance, instances, policy]() -> std::unique_ptr<TKernel> {
    return std::make_unique<TKernelPool>(instances, instance, policy);
  };
}

// The kernel of a search: one instance, or a pool of the configured number of instances. A
// library kernel runs in a host process of its own when TParallelSettings says so.
TKernelMaker KernelMaker(const TSearchSettings& settings, const TRetryPolicy& policy) {
  const TParallelSettings& parallel = settings.Parallel;
  TKernelSpec spec;
  spec.FileName = settings.FileName;
  spec.StaticArguments = settings.StaticArguments;
  spec.Interface = settings.Interface;
  spec.Isolate = parallel.IsolatesLibraryKernel();
  spec.Residuals = NeedsResiduals(settings.SearchAlgorithm);
  // Several starts share the kernel from several threads at once, and only a pool replaces
  // failed instances.
  if (parallel.KernelInstances == 1 && parallel.Starts == 1 && !policy.ReplacesInstances()) {
    return [spec] { return MakeKernel(spec); };
  }
  return PoolMaker([spec](int) { return MakeKernel(spec); }, parallel.KernelInstances, policy);
}

}  // namespace

std::string CommandCaption(TCommand command) { return kCaptions.at(IndexOf(command)); }

bool CommandEnabledAtStart(TCommand command) {
  // Nothing to save before a configuration is named; nothing to cancel before a search runs.
  return command != TCommand::DoSaveConfiguration && command != TCommand::DoCancelSearch;
}

TSearchControl::TSearchControl(ISearchSettingsHolder& settings, TSearchPrompts& prompts,
                               const TSearchDisplays& displays, std::string programVersion,
                               TCommandStateSink* commandSink)
    : FSettings(settings),
      FPrompts(prompts),
      FDisplays(displays),
      FProgramVersion(std::move(programVersion)),
      FCommandSink(commandSink) {
  for (int32_t i = 0; i < kCommandCount; ++i) {
    FEnabled[i] = CommandEnabledAtStart(static_cast<TCommand>(i));
  }
  SetStateText(kStateReady);
}

TSearchControl::~TSearchControl() { DestroySession(); }

bool TSearchControl::CommandEnabled(TCommand command) const {
  return FEnabled.at(IndexOf(command));
}

void TSearchControl::SetCommandEnabled(TCommand command, bool enabled) {
  FEnabled.at(IndexOf(command)) = enabled;
  if (FCommandSink) FCommandSink->CommandEnabledChanged(command, enabled);
}

void TSearchControl::SetStateText(const std::string& text) {
  FStateText = text;
  if (FDisplays.StatePanel) FDisplays.StatePanel->SetText(text);
}

void TSearchControl::Log(const std::string& line) {
  if (FDisplays.LogBox) FDisplays.LogBox->AddLine(line);
}

void TSearchControl::DoLockForm() {
  for (const TCommand command : kLockedWhileSearching) SetCommandEnabled(command, false);
}

void TSearchControl::DoUnlockForm() {
  for (const TCommand command : kLockedWhileSearching) {
    SetCommandEnabled(command,
                      command != TCommand::DoSaveConfiguration || !FConfigFileName.empty());
  }
}

TStartResult TSearchControl::DoStartSearch() { return RunSearch(""); }

TStartResult TSearchControl::DoResumeSearch(const std::string& resumeFileName) {
  if (resumeFileName.empty()) return TStartResult::Declined;
  return RunSearch(resumeFileName);
}

void TSearchControl::DoCancelSearch() {
  // An ended search stays for the chart; cancelling it would leave the state text at
  // "terminating..." with nothing left to end.
  if (!FCurrentSearch || FCurrentSearch->Finished()) return;
  // Asked again while terminating: the running epoch may wait on a kernel that stopped
  // answering, so the kernel is ended unless the search ends within the grace period.
  if (FStateText == kStateTerminating) FCurrentSearch->EndKernelAfterGrace();
  FCurrentSearch->CancelSearch();
  SetStateText(kStateTerminating);
}

void TSearchControl::SearchEnded() {
  if (FCurrentSearch) {
    const TSearchOutcome outcome = FCurrentSearch->Outcome();
    // A search that could not begin ends its start: the log says why, below the header.
    if (outcome.Kind == TOutcomeKind::BadSetup) {
      LogError(outcome.Message);
      FPrompts.ShowError(outcome.Message);
    }
  }
  SetCommandEnabled(TCommand::DoCancelSearch, false);
  DoUnlockForm();
  SetStateText(kStateReady);
}

void TSearchControl::DestroySession() { FCurrentSearch.reset(); }

void TSearchControl::EndStart() {
  DoUnlockForm();
  SetStateText(kStateReady);
}

TStartResult TSearchControl::DoContinueSearch() { return RunSearch("", true); }

TStartResult TSearchControl::RunSearch(const std::string& resumeFileName, bool continuing) {
  DoLockForm();
  SetStateText(kStateSearching);
  if (FDisplays.LogBox) FDisplays.LogBox->Clear();
  DestroySession();

  // Read once: the settings cannot change while the commands are locked.
  const TSearchSettings settings = FSettings.Settings();
  if (const auto missing = MissingSetupMessage(settings)) return FailStart(*missing);
  if (continuing && settings.Economy.Archive.empty()) {
    return FailStart(
        "Continuing a search needs its evaluation archive: name it in Setup (or with --archive "
        "FILE).");
  }
  // Everything that can be found wrong beforehand is, before any question: the user should
  // not confirm an overwrite only to learn that the search cannot run.
  TParameterDefinitionFileParser definition;
  std::string resumeNote;  // logged below the header
  FResumeVector.clear();
  try {
    CheckStartable(settings, resumeFileName);
    definition.ReadFile(settings.ParamDefinitionFileName);
    definition.CheckBox();
    // The resume point is read before the new search rewrites the result file, so the result
    // file of an earlier search can be resumed from.
    if (!resumeFileName.empty()) {
      resumeNote =
          ReadResumeFile(settings.SearchAlgorithm, resumeFileName, definition.Ranges().size());
    }
  } catch (const std::exception& e) {
    // The header shows what was tried.
    WriteLogHeader(settings, resumeFileName, continuing);
    return FailStart(e.what());
  }
  // A continuation writes the same result lines again, and more: its files are its own.
  if (!continuing && !ConfirmOverwrite(settings)) {
    EndStart();
    return TStartResult::Declined;
  }

  try {
    WriteLogHeader(settings, resumeFileName, continuing);
    if (!resumeNote.empty()) Log(resumeNote);
    FPrompts.ProcessPendingEvents();
    TSearchSetup setup = MakeSetup(settings, definition.Ranges());
    if (!settings.Economy.Archive.empty()) {
      OpenSearchArchive(settings, setup, settings.Parallel.Starts, continuing, FSeed,
                        !resumeFileName.empty(), ConfigurationText(), FProgramVersion,
                        FArchiveCommitInterval);
    }
    StartSearch(std::move(setup), settings.Parallel.Starts);
  } catch (const std::exception& e) {
    return FailStart(e.what());
  }
  return TStartResult::Started;
}

std::string TSearchControl::ReadResumeFile(TSearchAlgorithm algorithm, const std::string& fileName,
                                           std::size_t parameterCount) {
  if (!TakesStartPoint(algorithm)) {
    // The file has no use for this search; a line that is no point does not stop it.
    std::string warning;
    try {
      ReadResumePoint(fileName, parameterCount, true);
    } catch (const EConvertError& e) {
      warning = "WARNING: " + OneLine(e.what()) + "; ";
    }
    return warning + "this search algorithm takes no resume point: the search starts afresh";
  }
  const std::optional<TResumePoint> point = ReadResumePoint(fileName, parameterCount, true);
  if (!point) return "no point to resume in " + fileName + "; starting from a random point";
  FResumeVector = point->Coordinates;
  if (point->HasCost) FResumeVector.push_back(point->Cost);
  return "";
}

void TSearchControl::CheckStartable(const TSearchSettings& settings,
                                    const std::string& resumeFileName) const {
  if (const int starts = settings.Parallel.Starts; starts > 1 && !resumeFileName.empty()) {
    throw EKalibrixError("A search of " + std::to_string(starts) +
                         " starts cannot be resumed: resume one search at a time (Starts = 1), "
                         "from the result file of the start to go on with.");
  }
  if (settings.Interface != ikLibrary && settings.Interface != ikNamedPipe) {
    throw EKalibrixError("The kernel interface is undefined: set Interface in [CostFunction] to " +
                         KernelInterfaceToText(ikLibrary) + " or " +
                         KernelInterfaceToText(ikNamedPipe) +
                         " (letter case matters), or choose the interface in Setup.");
  }
  if (const auto problem = ResidualsProblem(settings)) throw EKalibrixError(*problem);
  if (NeedsResiduals(settings.SearchAlgorithm) && settings.SearchDirection == sdMaximise) {
    throw EKalibrixError(
        "Levenberg–Marquardt minimises the sum of the squared residuals: set the search "
        "direction to minimise.");
  }
  // A folder is never made for the results: a missing one is more likely mistyped.
  const std::filesystem::path folder = std::filesystem::path(settings.ResultFile).parent_path();
  if (!folder.empty() && FileKindOf(folder.string()) != TFileKind::Folder) {
    throw EInOutError("The folder '" + folder.string() + "' of the result file does not exist: " +
                      "create it, or choose another result file in Setup.");
  }
}

TStartResult TSearchControl::FailStart(const std::string& message) {
  FCurrentSearch.reset();
  LogError(message);
  FPrompts.ShowError(message);
  EndStart();
  return TStartResult::Failed;
}

void TSearchControl::LogError(const std::string& message) {
  for (const std::string& line :
       ErrorLogLines(DateTimeText(std::chrono::system_clock::now(), CurrentLocale()), message)) {
    Log(line);
  }
}

void TSearchControl::WriteLogHeader(const TSearchSettings& settings,
                                    const std::string& resumeFileName, bool continuing) {
  const bool resuming = !resumeFileName.empty();
  Log(AlgorithmLine(settings.SearchAlgorithm));
  if (settings.Interface == ikNamedPipe) {
    Log("kernel: named pipe server <" + settings.FileName + " " + settings.StaticArguments + ">");
  } else if (settings.Interface == ikLibrary) {
    Log("kernel: library <" + settings.FileName + ">");
  }
  Log("parameter definition file: " + settings.ParamDefinitionFileName);
  if (resuming) Log("resume parameter file: " + resumeFileName);
  Log("resulting parameter file: " + settings.ResultFile);
  if (!settings.Economy.Archive.empty()) Log("evaluation archive: " + settings.Economy.Archive);
  const TParallelSettings& parallel = settings.Parallel;
  if (settings.Interface == ikLibrary && parallel.ReplacesFailedInstances() &&
      parallel.KernelInstances == 1 && !parallel.IsolateLibraryKernel) {
    Log("the library kernel runs in kalibrix-kernel-host, so that a failed or overdue "
        "evaluation can be ended and tried again");
  }
  if (const int starts = settings.Parallel.Starts; starts > 1) {
    Log(std::to_string(starts) + " starts, each with a result file of its own: " +
        StartResultFile(settings.ResultFile, 1, starts) + " to " +
        StartResultFile(settings.ResultFile, starts, starts) + "; summary in " +
        StartsSummaryFile(settings.ResultFile));
  }
  Log(DateTimeText(std::chrono::system_clock::now(), CurrentLocale()) +
      (continuing ? ": CONTINUING SEARCH"
       : resuming ? ": RESUMING SEARCH"
                  : ": STARTING SEARCH"));
  Log(kSearchSeparator);
}

TSearchSetup TSearchControl::MakeSetup(const TSearchSettings& settings,
                                       const TParametersRange& ranges) const {
  TSearchSetup setup;
  setup.Algorithm = settings.SearchAlgorithm;
  setup.Ranges = ranges;
  setup.MaxEpochs = settings.MaxEpochs;
  setup.Minimise = settings.SearchDirection == sdMinimise;
  // The stepper takes the coordinates of it and leaves a cost behind them.
  if (TakesStartPoint(settings.SearchAlgorithm)) setup.StartPoint = FResumeVector;
  setup.Population = settings.Population;
  setup.Differences = settings.LeastSquares.Differences;
  setup.Seed = SearchSeed(FSeed);
  setup.ResultFile = settings.ResultFile;
  setup.AppVersion = FProgramVersion;
  const TRetryPolicy policy = RetryPolicy(settings.Parallel, FMinAutoTimeout);
  setup.MakeKernel = FInstanceMaker ? PoolMaker(FInstanceMaker, FInstances, policy)
                                    : KernelMaker(settings, policy);
  setup.KernelGrace = FKernelGrace;
  setup.Economy = settings.Economy;
  setup.FailedEvaluation = settings.Parallel.FailedEvaluation;
  setup.RetryFailedEvaluations = settings.Parallel.RetryFailedEvaluations;
  return setup;
}

void TSearchControl::StartSearch(TSearchSetup setup, int starts) {
  if (starts > 1) {
    FCurrentSearch = std::make_unique<TMultiStartSearch>(setup, starts, FDisplays.MainWindow);
  } else {
    FCurrentSearch = std::make_unique<TSearchSession>(std::move(setup), FDisplays.MainWindow);
  }
  FCurrentSearch->SetDispatcher(FDisplays.Dispatcher);
  FCurrentSearch->BindDisplays(FDisplays.ChartBox, FDisplays.LogBox, FDisplays.ProgressBar,
                               FDisplays.EtaPanel);
  FCurrentSearch->Start();
  SetCommandEnabled(TCommand::DoCancelSearch, true);
}

std::string TSearchControl::ConfigurationText() const {
  if (FConfigFileName.empty()) return "";
  try {
    return ReadWholeFile(FConfigFileName, kMaxConfigurationBytes);
  } catch (const EKalibrixError&) {
    return "";  // kept for the record only; the settings in use are those read before
  }
}

bool TSearchControl::ConfirmOverwrite(const TSearchSettings& settings) {
  const int starts = settings.Parallel.Starts;
  std::vector<std::string> files;
  if (starts == 1) {
    files.push_back(settings.ResultFile);
  } else {
    for (int i = 1; i <= starts; ++i)
      files.push_back(StartResultFile(settings.ResultFile, i, starts));
    files.push_back(StartsSummaryFile(settings.ResultFile));
  }
  std::vector<std::string> existing;
  for (const std::string& file : files) {
    std::error_code error;
    if (std::filesystem::exists(file, error) && !IsNullDevice(file)) existing.push_back(file);
  }
  if (existing.empty()) return true;
  std::string question = "This will overwrite file '" + existing.front() + "'";
  if (existing.size() > 1) question += " and " + std::to_string(existing.size() - 1) + " more";
  return FPrompts.Confirm(question);
}

bool TSearchControl::OpenConfiguration(const std::string& fileName) {
  if (fileName.empty()) return false;
  // The file is read into a holder of its own first, so a key that fails leaves the current
  // configuration whole instead of half of each.
  const TSearchSettings previous = FSettings.Settings();
  TPlainSettingsHolder read(previous);
  std::string failedKey;
  std::vector<std::string> notices;
  try {
    ReadConfiguration(fileName, read, &failedKey, &notices);
  } catch (const std::exception& e) {
    FPrompts.ShowError("Cannot open the configuration '" + fileName +
                       "': " + (failedKey.empty() ? "" : "key " + failedKey + ": ") + e.what() +
                       "\nThe current settings are kept.");
    return false;
  }
  try {
    ApplySettings(read.Settings(), FSettings);
  } catch (const std::exception& e) {
    // The definition file changed between the two readings: put the previous settings back.
    try {
      ApplySettings(previous, FSettings);
    } catch (const std::exception&) {
    }
    FPrompts.ShowError("Cannot open the configuration '" + fileName + "': " + e.what() +
                       "\nThe current settings are kept.");
    return false;
  }
  FConfigFileName = fileName;
  SetCommandEnabled(TCommand::DoSaveConfiguration, true);
  for (const std::string& notice : notices) Log(notice);
  return true;
}

bool TSearchControl::SaveConfiguration() {
  if (FConfigFileName.empty()) return false;
  try {
    ::SaveConfiguration(FConfigFileName, FSettings.Settings());
  } catch (const std::exception& e) {
    FPrompts.ShowError(e.what());
    return false;
  }
  return true;
}

bool TSearchControl::SaveConfigurationAs(const std::string& fileName) {
  if (fileName.empty()) return false;
  FConfigFileName = fileName;
  SetCommandEnabled(TCommand::DoSaveConfiguration, true);
  return SaveConfiguration();
}
