#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Deadline.h"

// Splits a command line into words by POSIX shell quoting: blanks separate words; single quotes
// keep everything literally; double quotes keep everything except that a backslash escapes $ ` "
// \ and newline; a backslash outside quotes escapes the next character. Nothing is expanded:
// $(...), `...`, $VAR, ~, *, ; and | are plain characters. Raises EConvertError for an
// unterminated quote or a trailing backslash.
std::vector<std::string> SplitArguments(std::string_view commandLine);

// Where a started program runs and where its standard output goes.
struct TProcessOptions {
  std::string WorkingDirectory;  // empty: ours
  int StandardOutput = -1;       // a descriptor for its standard output; -1: ours
  int StandardError = -1;        // the same for its standard error
};

// How a started program stands. An ended program is kept as a zombie until the forced end reaps
// it, so its id, and the id of its process group, cannot be given to another process meanwhile.
struct TProcessState {
  bool Ended = false;
  bool Signalled = false;  // ended by a signal; Code is then the signal's number
  int Code = 0;            // the exit status, or the signal's number

  bool Failed() const { return Ended && (Signalled || Code != 0); }
};

// "exit status 3", "signal 11 (Segmentation fault)"; "running" for a program still running.
std::string ProcessEndText(const TProcessState& state);

// The environment variable that hands a started program the read end of the lifeline: a pipe
// whose write end only this program holds, so the read end reports a hang-up once this program
// has gone, however it ended (SIGKILL included). The SDK's pipe server watches it.
inline constexpr const char* kLifelineVariable = "KALIBRIX_LIFELINE_FD";

// A started program: no shell, standard input from /dev/null, a process group of its own, and
// bound to this program's life: it gets SIGTERM when this program ends (PR_SET_PDEATHSIG), and it
// and everything it starts inherit the lifeline (see kLifelineVariable).
//
// The death signal fires when the thread that forked the program ends, not only when the process
// does. So every program is forked by one launcher thread that lives as long as this program;
// callers may start programs from any thread, short-lived ones included.
//
// Destroying the object ends the whole process group and reaps the program.
class TProcess {
 public:
  // Starts `file` (argv[0] is its absolute path) with `arguments`. Raises EInOutError naming the
  // file and the reason when it cannot be started (missing, not executable, bad working folder);
  // the reason comes from the failed exec itself.
  TProcess(const std::string& file, const std::vector<std::string>& arguments,
           const TProcessOptions& options);
  TProcess(const std::string& file, const std::vector<std::string>& arguments,
           const std::string& workingDirectory);
  ~TProcess();
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  pid_t Id() const { return FPid; }

  // Thread-safe; never reaps, so the ids stay ours (see TProcessState).
  TProcessState State();
  bool IsRunning() { return !State().Ended; }

  // Kills the whole process group (SIGKILL), whether the program still runs or has ended and
  // left helpers behind, then reaps the program. The group is killed before the program is
  // reaped, while its id cannot belong to anyone else. Thread-safe; may be called from another
  // thread while one waits on the program's pipe. Waits at most a few seconds for the reaping.
  void ForceEnd();

 private:
  std::mutex FMutex;
  pid_t FPid = -1;
  bool FReaped = false;
  TProcessState FFinal;
};

// A pipe a started program writes its standard output into (TProcessOptions::StandardOutput =
// WriteEnd()), read here line by line.
class TOutputPipe {
 public:
  TOutputPipe();
  ~TOutputPipe();
  TOutputPipe(const TOutputPipe&) = delete;
  TOutputPipe& operator=(const TOutputPipe&) = delete;

  int WriteEnd() const { return FWriteEnd; }
  // Once the program has it: the output then ends when the program (and whatever inherited its
  // standard output) has gone.
  void CloseWriteEnd();

  enum class TRead { Line, End, TimedOut, Cancelled };
  // The next line, without its line break; a last line without one counts too.
  TRead ReadLine(std::string& line, const TDeadline& deadline, const TCancelSignal* cancel);

 private:
  int FReadEnd = -1;
  int FWriteEnd = -1;
  std::string FBuffer;
  bool FEnded = false;
};

// This process's id.
pid_t CurrentProcessId();

// Relations between processes, to tell who serves a pipe. Each reads /proc; a process that has
// gone gives -1 or the empty text.
pid_t ParentProcessOf(pid_t pid);
pid_t ProcessGroupOf(pid_t pid);
// True while a process of that id exists (a zombie included), whoever it belongs to.
bool ProcessExists(pid_t pid);
// Waits until no process of the group runs, at most `limit`; true when none does. Zombies, ended
// but not yet reaped, do not count.
bool AwaitProcessGroupEnd(pid_t group, std::chrono::milliseconds limit);
// True when `candidate` is `ancestor` or a descendant of it (following parents in /proc).
bool IsProcessOrDescendant(pid_t candidate, pid_t ancestor);
// The command name (/proc/PID/comm), e.g. "pipe-kernel".
std::string ProcessCommandName(pid_t pid);
