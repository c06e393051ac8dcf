#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Splits a command line into words by POSIX shell quoting: blanks separate words; single quotes
// keep everything literally; double quotes keep everything except that a backslash escapes $ ` "
// \ and newline; a backslash outside quotes escapes the next character. Nothing is expanded:
// $(...), `...`, $VAR, ~, *, ; and | are plain characters. Raises EConvertError for an
// unterminated quote or a trailing backslash.
std::vector<std::string> SplitArguments(std::string_view commandLine);

// A started program: no shell, its own process group, standard input from /dev/null. Destroying
// the object ends the whole group when the program still runs and reaps it, so no zombie stays.
class TProcess {
 public:
  // Starts `file` (argv[0] is its absolute path) with `arguments` in `workingDirectory`.
  // Raises EInOutError naming the file and the reason when it cannot be started (missing, not
  // executable, bad working folder).
  TProcess(const std::string& file, const std::vector<std::string>& arguments,
           const std::string& workingDirectory);
  ~TProcess();
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  pid_t Id() const { return FPid; }

  // True while the program has not ended. Thread-safe.
  bool IsRunning();

  // Kills the whole process group (SIGKILL) if the program still runs, then reaps it.
  // Thread-safe; may be called from another thread while one waits on the program's pipe.
  void ForceEnd();

 private:
  void ReapLocked();

  std::mutex FMutex;
  pid_t FPid = -1;
  bool FReaped = false;
};
