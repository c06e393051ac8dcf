/*
 * Loads a configuration and runs the interface check on its settings, turning the outcome into an
 * exit status; an interrupt cancels the check from the watcher's thread.
 */
#include "cli/CheckCommand.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "cli/Interrupts.h"
#include "cli/Runner.h"
#include "control/ConfigFile.h"
#include "control/InterfaceCheck.h"
#include "control/SearchSettings.h"

int RunCheckCommand(const TRunnerArguments& arguments) {
  TPlainSettingsHolder settings;
  const std::string& file = arguments.ConfigFile;
  std::error_code missing;
  std::string failedKey;
  try {
    // The error code overload reports a failed lookup as false, not by throwing.
    if (!std::filesystem::is_regular_file(file, missing)) {
      std::fprintf(stderr, "kalibrix-run: configuration file '%s' not found\n", file.c_str());
      return reStartFailed;
    }
    ReadConfiguration(file, settings, &failedKey);
  } catch (const std::exception& e) {
    const std::string key = failedKey.empty() ? "" : ", key " + failedKey;
    std::fprintf(stderr, "kalibrix-run: configuration file '%s'%s: %s\n", file.c_str(), key.c_str(),
                 e.what());
    return reStartFailed;
  }

  TInterfaceCheck check(settings.Settings(), CurrentLocale());
  // Declared after check, so destroyed first: its destructor joins the thread that calls Cancel.
  const TInterruptWatcher interrupts([&check] { check.Cancel(); });
  const bool passed = check.Run([](const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  });
  // An interrupt outranks the result, even a pass.
  if (interrupts.Count() > 0) return reInterrupted;
  return passed ? reSearchEnded : reSearchFailed;
}
