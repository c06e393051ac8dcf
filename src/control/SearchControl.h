#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "control/SearchSettings.h"
#include "kernel/KernelPool.h"
#include "model/DataStructures.h"
#include "platform/Dispatcher.h"
#include "solver/Displays.h"
#include "solver/MultiStartSearch.h"
#include "solver/SearchSession.h"

// The application's commands (the controller's actions), in declaration order.
enum class TCommand : int32_t {
  DoOpenConfig,
  DoSaveConfigurationAs,
  DoSaveConfiguration,
  DoShowSetupDlg,
  DoStartSearch,
  DoResumeSearch,
  DoCancelSearch,
  DoLockForm,
  DoUnlockForm,
  DoContinueSearch,
};
inline constexpr int32_t kCommandCount = 10;

// "Open configuration...", "Save configuration as...", ... "Unlock form".
std::string CommandCaption(TCommand command);
// Enabled when the program starts: every command but DoSaveConfiguration and DoCancelSearch,
// which is enabled while a search runs.
bool CommandEnabledAtStart(TCommand command);

// The state texts of the first status panel.
inline constexpr const char* kStateReady = "ready.";
inline constexpr const char* kStateSearching = "searching...";
inline constexpr const char* kStateTerminating = "terminating...";

// Told whenever a command's enabled state changes, so that buttons and menu items follow it.
class TCommandStateSink {
 public:
  virtual ~TCommandStateSink() = default;
  virtual void CommandEnabledChanged(TCommand command, bool enabled) = 0;
};

// What search control asks of the user and of the window system.
class TSearchPrompts {
 public:
  virtual ~TSearchPrompts() = default;
  // A confirmation with the buttons Yes and No; true only for Yes.
  virtual bool Confirm(const std::string& question) = 0;
  // An error that ended a command, shown with its own text.
  virtual void ShowError(const std::string& message) = 0;
  // Lets the window system process the events pending now, once.
  virtual void ProcessPendingEvents() = 0;
};

// The main window's displays as search control hands them to a search. Any display may be null
// (its reports are skipped). The dispatcher serves the search's hand-overs; null means the
// direct dispatcher.
struct TSearchDisplays {
  TTextPanel* StatePanel = nullptr;  // the state text (first status panel)
  TLogList* LogBox = nullptr;        // the log
  TPaintBox* ChartBox = nullptr;     // the chart area
  TProgressBar* ProgressBar = nullptr;
  TTextPanel* EtaPanel = nullptr;         // third status panel
  TMainWindowLink* MainWindow = nullptr;  // told when a search ends
  TDispatcher* Dispatcher = nullptr;
};

// How a start ended.
enum class TStartResult {
  Started,   // the search runs; whether its kernel starts shows in its outcome
  Declined,  // the overwrite question was not answered Yes; nothing was read or created
  Failed,    // the settings, definition or resume file cannot start a search; the error was
             // logged and shown, before any question
};

// Search control: the commands' enabled states, starting, resuming and cancelling a search, and
// the configuration commands. Runs on the user-interface thread only. The desktop program's
// TAppController and the headless runner wrap the same object.
class TSearchControl {
 public:
  TSearchControl(ISearchSettingsHolder& settings, TSearchPrompts& prompts,
                 const TSearchDisplays& displays, std::string programVersion,
                 TCommandStateSink* commandSink = nullptr);
  // Destroys the current search, stopping a running one after its epoch (the window closes).
  ~TSearchControl();
  TSearchControl(const TSearchControl&) = delete;
  TSearchControl& operator=(const TSearchControl&) = delete;

  bool CommandEnabled(TCommand command) const;
  // The settings the next search starts with.
  const TSearchSettings& Settings() const { return FSettings.Settings(); }

  // The commands. DoResumeSearch takes the file the user chose (the open dialog is the
  // caller's); an empty name does nothing.
  TStartResult DoStartSearch();
  TStartResult DoResumeSearch(const std::string& resumeFileName);
  // Asks the running search to stop after its epoch and shows "terminating..."; asked again,
  // the kernel is ended unless the search ends within the grace period. Nothing without a
  // running search. Never waits.
  void DoCancelSearch();
  // Disables, in this order, DoShowSetupDlg, DoOpenConfig, DoSaveConfigurationAs,
  // DoSaveConfiguration, DoStartSearch, DoResumeSearch, DoContinueSearch; DoUnlockForm enables
  // them again, except DoSaveConfiguration without a configuration file name.
  void DoLockForm();
  void DoUnlockForm();

  // Continues the search the configured evaluation archive holds last: the same search again,
  // its values taken from the archive as far as it holds them. No overwrite question: its
  // result files are the continued search's own.
  TStartResult DoContinueSearch();

  // Starts (empty name) or resumes a search, or continues the archive's; see the header lines
  // and order in the .cc file.
  TStartResult RunSearch(const std::string& resumeFileName, bool continuing = false);

  // The main window's handling of the end-of-search notice: a search that could not begin shows
  // its error; then DoUnlockForm and "ready.".
  void SearchEnded();

  // The configuration commands. Errors are shown through the prompts and leave the
  // configuration file name and DoSaveConfiguration as they were; true on success.
  // Open applies the file to the settings holder; a missing file applies every default.
  bool OpenConfiguration(const std::string& fileName);
  // Writes the settings to ConfigFileName (only reachable with a name).
  bool SaveConfiguration();
  // Remembers the name, enables DoSaveConfiguration, then saves.
  bool SaveConfigurationAs(const std::string& fileName);
  const std::string& ConfigFileName() const { return FConfigFileName; }

  // The current or last search (one search, or the starts of a multi-start run), or null. The
  // chart is painted from it.
  TSearch* CurrentSearch() const { return FCurrentSearch.get(); }
  // The same when it is a single search (one start), else null.
  TSearchSession* CurrentSession() const {
    return dynamic_cast<TSearchSession*>(FCurrentSearch.get());
  }
  // Destroys the current search (waiting for a running one after its epoch).
  void DestroySession();

  // The seed of the next searches' random generators; none: from the clock.
  void SetSeed(std::optional<uint32_t> seed) { FSeed = seed; }
  // How long a search may take to end, once the user has insisted, before its kernel is ended.
  void SetKernelGrace(std::chrono::milliseconds grace) { FKernelGrace = grace; }
  // The least deadline EvaluationTimeout=auto sets (10 s; tests shorten it).
  void SetMinAutoTimeout(std::chrono::milliseconds timeout) { FMinAutoTimeout = timeout; }
  // How often the evaluation archive commits (every second; tests shorten it).
  void SetArchiveCommitInterval(std::chrono::milliseconds interval) {
    FArchiveCommitInterval = interval;
  }
  // The configuration file the settings came from, when they were not opened through
  // OpenConfiguration (the runner): the evaluation archive keeps its text with the search.
  void SetConfigFileName(const std::string& fileName) { FConfigFileName = fileName; }
  // Kernel instances made elsewhere (the workers of an MPI job): the searches use a pool of
  // `instances` of them instead of the configured kernel and instance count.
  void SetKernelInstances(TInstanceMaker maker, int instances) {
    FInstanceMaker = std::move(maker);
    FInstances = instances;
  }

  // The point read from the resume file by the last start, its cost last when the line had
  // one; empty for a new search and for a search that takes no resume point.
  const TDataVector& ResumeVector() const { return FResumeVector; }
  const std::string& StateText() const { return FStateText; }
  const std::string& ProgramVersion() const { return FProgramVersion; }

 private:
  void SetCommandEnabled(TCommand command, bool enabled);
  void SetStateText(const std::string& text);
  void Log(const std::string& line);
  void WriteLogHeader(const TSearchSettings& settings, const std::string& resumeFileName,
                      bool continuing);
  std::string ConfigurationText() const;
  TSearchSetup MakeSetup(const TSearchSettings& settings, const TParametersRange& ranges) const;
  void StartSearch(TSearchSetup setup, int starts);
  // The question before files of an earlier search are replaced; true to go on.
  bool ConfirmOverwrite(const TSearchSettings& settings);
  void EndStart();  // a start that led to no search: unlock, "ready."
  // Reads the point a search resumes from into FResumeVector (a search that takes one) and
  // returns the line the log shows about it below the header, if any.
  std::string ReadResumeFile(TSearchAlgorithm algorithm, const std::string& fileName,
                             std::size_t parameterCount);
  // Raises the error of a start that cannot work, whatever the user would answer.
  void CheckStartable(const TSearchSettings& settings, const std::string& resumeFileName) const;
  // Ends a start that failed: the error as a log line and in the error box.
  TStartResult FailStart(const std::string& message);
  void LogError(const std::string& message);

  ISearchSettingsHolder& FSettings;
  TSearchPrompts& FPrompts;
  TSearchDisplays FDisplays;
  std::string FProgramVersion;
  TCommandStateSink* FCommandSink;
  std::array<bool, kCommandCount> FEnabled{};
  std::string FStateText;
  std::string FConfigFileName;
  std::unique_ptr<TSearch> FCurrentSearch;
  TDataVector FResumeVector;
  std::optional<uint32_t> FSeed;
  std::chrono::milliseconds FKernelGrace = kKernelGracePeriod;
  std::chrono::milliseconds FMinAutoTimeout = TRetryPolicy{}.MinAutoTimeout;
  std::chrono::milliseconds FArchiveCommitInterval = TEvaluationArchive::DefaultCommitInterval;
  TInstanceMaker FInstanceMaker;  // none: instances of the configured kernel
  int FInstances = 0;
};
