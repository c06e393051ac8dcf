#include "control/SearchControl.h"

#include <chrono>
#include <exception>
#include <filesystem>

#include "control/ConfigFile.h"
#include "files/FileImport.h"
#include "platform/Formatting.h"
#include "solver/SolverFactory.h"

namespace {

constexpr std::array<const char*, kCommandCount> kCaptions = {"Open configuration...",
                                                              "Save configuration as...",
                                                              "Save configuration",
                                                              "Setup...",
                                                              "Start search",
                                                              "Resume search...",
                                                              "Cancel search",
                                                              "Lock form",
                                                              "Unlock form"};

// The commands a running search must keep away from, in the order they are locked.
constexpr std::array<TCommand, 6> kLockedWhileSearching = {
    TCommand::DoShowSetupDlg,      TCommand::DoOpenConfig,  TCommand::DoSaveConfigurationAs,
    TCommand::DoSaveConfiguration, TCommand::DoStartSearch, TCommand::DoResumeSearch};

size_t IndexOf(TCommand command) { return static_cast<size_t>(command); }

std::string AlgorithmLine(TSearchAlgorithm algorithm) {
  switch (algorithm) {
    case saNelderMead:
      return "Nelder-Mead solver selected";
    case saSimulatedAnnealing:
      return "simulated annealing solver for continuous control space selected";
    default:
      return "numerical gradient descent solver selected";
  }
}

}  // namespace

std::string CommandCaption(TCommand command) { return kCaptions.at(IndexOf(command)); }

bool CommandEnabledAtStart(TCommand command) { return command != TCommand::DoSaveConfiguration; }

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

TSearchControl::~TSearchControl() { DestroySolver(); }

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
  // The solver of an ended search stays for the chart; cancelling it would leave the state text
  // at "terminating..." with nothing left to end.
  if (!FCurrentSolver || FCurrentSolver->Finished()) return;
  // Asked again while terminating: the running epoch may wait on a kernel that stopped
  // answering, so the kernel is ended unless the search ends within the grace period.
  if (FStateText == kStateTerminating && !FKernelWatchdog) {
    FKernelWatchdog = std::make_unique<TKernelWatchdog>(*FCurrentSolver);
  }
  FCurrentSolver->CancelSearch();
  SetStateText(kStateTerminating);
}

void TSearchControl::SearchEnded() {
  DoUnlockForm();
  SetStateText(kStateReady);
}

void TSearchControl::DestroySolver() {
  FKernelWatchdog.reset();
  FCurrentSolver.reset();
}

void TSearchControl::EndStart() {
  DoUnlockForm();
  SetStateText(kStateReady);
}

TStartResult TSearchControl::RunSearch(const std::string& resumeFileName) {
  // Advice instead of the error an empty file name would cause deep inside the start.
  if (const auto missing = MissingSetupMessage(FSettings.Settings())) {
    FPrompts.ShowError(*missing);
    return TStartResult::Failed;
  }
  DoLockForm();
  SetStateText(kStateSearching);
  if (FDisplays.LogBox) FDisplays.LogBox->Clear();
  DestroySolver();

  // Read once: the settings cannot change while the commands are locked.
  const TSearchSettings settings = FSettings.Settings();
  std::error_code error;
  if (std::filesystem::exists(settings.ResultFile, error) &&
      !FPrompts.Confirm("This will overwrite file '" + settings.ResultFile + "'")) {
    EndStart();
    return TStartResult::Declined;
  }

  try {
    // The resume file is read completely before the new solver rewrites the result file, so the
    // result file of an earlier search can be resumed from.
    FResumeVector.clear();
    if (!resumeFileName.empty()) FResumeVector = ReadResumeVector(resumeFileName);
    WriteLogHeader(settings, resumeFileName);
    // The construction can take seconds (a pipe kernel is started and waited for).
    FPrompts.ProcessPendingEvents();
    BuildAndStartSolver(settings);
  } catch (const std::exception& e) {
    FCurrentSolver.reset();
    FPrompts.ShowError(e.what());
    EndStart();
    return TStartResult::Failed;
  }
  return TStartResult::Started;
}

void TSearchControl::WriteLogHeader(const TSearchSettings& settings,
                                    const std::string& resumeFileName) {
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
  Log(DateTimeText(std::chrono::system_clock::now(), CurrentLocale()) +
      (resuming ? ": RESUMING SEARCH" : ": STARTING SEARCH"));
  Log(kSearchSeparator);
}

void TSearchControl::BuildAndStartSolver(const TSearchSettings& settings) {
  FCurrentSolver = CreateSolver(
      settings.SearchAlgorithm, settings.FileName, settings.StaticArguments, settings.Interface,
      settings.ParamDefinitionFileName, settings.ResultFile, FProgramVersion, FDisplays.MainWindow);
  // Only the gradient solver starts from the resume point; the simplex solvers begin afresh.
  const bool minimise = settings.SearchDirection == sdMinimise;
  if (settings.SearchAlgorithm == saNumericalGradientDescent) {
    FCurrentSolver->Configure(settings.MaxEpochs, minimise, FResumeVector);
  } else {
    FCurrentSolver->Configure(settings.MaxEpochs, minimise, TDataVector{});
  }
  FCurrentSolver->SetDispatcher(FDisplays.Dispatcher);
  FCurrentSolver->BindDisplays(FDisplays.ChartBox, FDisplays.LogBox, FDisplays.ProgressBar,
                               FDisplays.EtaPanel);
  FCurrentSolver->Start();
}

bool TSearchControl::OpenConfiguration(const std::string& fileName) {
  if (fileName.empty()) return false;
  // The file is read into a holder of its own first, so a key that fails leaves the current
  // configuration whole instead of half of each.
  const TSearchSettings previous = FSettings.Settings();
  TPlainSettingsHolder read(previous);
  std::string failedKey;
  try {
    ReadConfiguration(fileName, read, &failedKey);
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
