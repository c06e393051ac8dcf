#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/Deadline.h"
#include "platform/Errors.h"
#include "platform/LocalPipe.h"  // TUniqueFd

extern char** environ;

namespace {

using namespace std::chrono_literals;

// How long the forced end waits for a killed program to be reaped. SIGKILL cannot be caught, so
// only a program stuck inside the kernel, on a dead network file share say, takes longer.
constexpr auto kReapWait = 5000ms;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The characters a backslash escapes inside double quotes; before any other it stays literal.
bool EscapableInDoubleQuotes(char c) {
  return c == '$' || c == '`' || c == '"' || c == '\\' || c == '\n';
}

// Everything the child needs, prepared before the fork: between fork and exec only
// async-signal-safe calls may run, since another thread may hold a lock of malloc or stdio.
struct TExecPlan {
  std::string Program;
  std::vector<std::string> Texts;  // the arguments, then the environment
  std::vector<char*> Argv;
  std::vector<char*> Envp;
  std::vector<int> IgnoredSignals;  // ignored here; an exec would keep them ignored
  std::string WorkingDirectory;
  int StandardOutput = -1;
  int Lifeline = -1;
};

// What went wrong in the child, sent through a close-on-exec pipe: a successful exec closes the
// pipe without a word.
struct TChildFailure {
  int Stage = 0;
  int Error = 0;
};
enum : int { kStageSetup = 1, kStageParentGone = 2, kStageDirectory = 3, kStageExec = 4 };

[[noreturn]] void ReportAndExit(int fd, int stage, int error) {
  const TChildFailure failure{stage, error};
  [[maybe_unused]] const ssize_t written = ::write(fd, &failure, sizeof failure);
  ::_exit(127);
}

// The child between fork and exec: async-signal-safe calls only.
[[noreturn]] void RunChild(const TExecPlan& plan, pid_t parent, int errorFd) {
  ::setpgid(0, 0);
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) ReportAndExit(errorFd, kStageSetup, errno);
  // Had the parent died between the fork and the prctl, the signal would never come.
  if (::getppid() != parent) ReportAndExit(errorFd, kStageParentGone, 0);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (const int signal : plan.IgnoredSignals) ::sigaction(signal, &defaults, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int devNull = ::open("/dev/null", O_RDONLY);
  if (devNull < 0 || ::dup2(devNull, STDIN_FILENO) < 0) ReportAndExit(errorFd, kStageSetup, errno);
  if (devNull != STDIN_FILENO) ::close(devNull);
  if (plan.StandardOutput >= 0 && ::dup2(plan.StandardOutput, STDOUT_FILENO) < 0) {
    ReportAndExit(errorFd, kStageSetup, errno);
  }
  if (plan.Lifeline >= 0 && ::fcntl(plan.Lifeline, F_SETFD, 0) != 0) {
    ReportAndExit(errorFd, kStageSetup, errno);
  }
  if (!plan.WorkingDirectory.empty() && ::chdir(plan.WorkingDirectory.c_str()) != 0) {
    ReportAndExit(errorFd, kStageDirectory, errno);
  }
  ::execve(plan.Program.c_str(), plan.Argv.data(), plan.Envp.data());
  ReportAndExit(errorFd, kStageExec, errno);
}

// The one thread that forks every program, living as long as this program (see TProcess), and
// the lifeline whose write end it keeps open. Never destroyed: a program may be started, and
// must stay bound, until the very end.
class TLauncher {
 public:
  static TLauncher& Instance() {
    static TLauncher* const launcher = new TLauncher;
    return *launcher;
  }

  int LifelineReadEnd() const { return FLifelineRead; }

  // Runs `job` on the launcher thread and waits for it; its exception comes back here.
  void Run(const std::function<void()>& job) {
    TJob entry;
    entry.Work = &job;
    {
      std::lock_guard lock(FMutex);
      FJobs.push_back(&entry);
    }
    FWake.notify_all();
    std::unique_lock lock(FMutex);
    FDone.wait(lock, [&] { return entry.Done; });
    if (entry.Error) std::rethrow_exception(entry.Error);
  }

 private:
  struct TJob {
    const std::function<void()>* Work = nullptr;
    std::exception_ptr Error;
    bool Done = false;
  };

  TLauncher() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      throw EInOutError(std::string("Cannot create the kernels' lifeline: ") +
                        std::strerror(errno));
    }
    FLifelineRead = fds[0];
    FLifelineWrite = fds[1];
    // The thread takes no signal: they belong to the threads that handle them.
    sigset_t all, previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread([this] { Serve(); }).detach();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  [[noreturn]] void Serve() {
    for (;;) {
      TJob* job = nullptr;
      {
        std::unique_lock lock(FMutex);
        FWake.wait(lock, [this] { return !FJobs.empty(); });
        job = FJobs.front();
        FJobs.pop_front();
      }
      try {
        (*job->Work)();
      } catch (...) {
        job->Error = std::current_exception();
      }
      {
        std::lock_guard lock(FMutex);
        job->Done = true;
      }
      FDone.notify_all();
    }
  }

  std::mutex FMutex;
  std::condition_variable FWake;
  std::condition_variable FDone;
  std::deque<TJob*> FJobs;
  int FLifelineRead = -1;
  int FLifelineWrite = -1;
};

TExecPlan MakePlan(const std::string& program, const std::vector<std::string>& arguments,
                   const TProcessOptions& options, int lifeline) {
  TExecPlan plan;
  plan.Program = program;
  plan.WorkingDirectory = options.WorkingDirectory;
  plan.StandardOutput = options.StandardOutput;
  plan.Lifeline = lifeline;
  plan.Texts.push_back(program);
  plan.Texts.insert(plan.Texts.end(), arguments.begin(), arguments.end());
  const std::size_t argumentCount = plan.Texts.size();
  const std::string lifelineSetting = std::string(kLifelineVariable) + "=";
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::string_view(*entry).rfind(lifelineSetting, 0) != 0) plan.Texts.emplace_back(*entry);
  }
  plan.Texts.push_back(lifelineSetting + std::to_string(lifeline));
  // The pointers are taken once the texts no longer move.
  for (std::size_t i = 0; i < plan.Texts.size(); ++i) {
    (i < argumentCount ? plan.Argv : plan.Envp).push_back(plan.Texts[i].data());
  }
  plan.Argv.push_back(nullptr);
  plan.Envp.push_back(nullptr);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
      plan.IgnoredSignals.push_back(signal);
    }
  }
  return plan;
}

std::string FailureText(const std::string& file, const TExecPlan& plan,
                        const TChildFailure& failure) {
  switch (failure.Stage) {
    case kStageParentGone:
      return "Cannot start " + file + ": this program is ending";
    case kStageDirectory:
      return "Cannot start " + file + " in the folder " + plan.WorkingDirectory + ": " +
             std::strerror(failure.Error);
    default:
      return "Cannot start " + file + ": " + std::strerror(failure.Error);
  }
}

// Forks and execs on the launcher thread; the process id, or an exception saying why not.
pid_t Launch(const std::string& file, const TExecPlan& plan) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw EInOutError("Cannot start " + file + ": " + std::strerror(errno));
  }
  TUniqueFd readEnd(fds[0]);
  TUniqueFd writeEnd(fds[1]);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) RunChild(plan, parent, writeEnd.Get());
  if (pid < 0) throw EInOutError("Cannot start " + file + ": " + std::strerror(errno));
  // Set here too, so that a forced end right after the start reaches the group in any case.
  ::setpgid(pid, pid);
  writeEnd = TUniqueFd();
  TChildFailure failure;
  ssize_t got;
  do {
    got = ::read(readEnd.Get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return pid;
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (got != static_cast<ssize_t>(sizeof failure)) failure = {kStageExec, EIO};
  throw EInOutError(FailureText(file, plan, failure));
}

TProcessState StateFrom(const siginfo_t& info) {
  TProcessState state;
  state.Ended = true;
  state.Signalled = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
  state.Code = info.si_status;
  return state;
}

TProcessState StateFromStatus(int status) {
  TProcessState state;
  state.Ended = true;
  state.Signalled = WIFSIGNALED(status);
  state.Code = state.Signalled ? WTERMSIG(status) : WEXITSTATUS(status);
  return state;
}

// The fields of /proc/PID/stat after the command name, which may itself hold blanks and ')'.
std::vector<std::string> StatFields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return {};
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return {};
  std::vector<std::string> fields;
  std::string field;
  for (const char c : line.substr(close + 1)) {
    if (c == ' ') {
      if (!field.empty()) fields.push_back(std::move(field));
      field.clear();
    } else {
      field.push_back(c);
    }
  }
  if (!field.empty()) fields.push_back(field);
  return fields;
}

}  // namespace

std::vector<std::string> SplitArguments(std::string_view commandLine) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  std::size_t i = 0;
  const std::size_t n = commandLine.size();
  while (i < n) {
    const char c = commandLine[i];
    if (IsBlank(c)) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      ++i;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      const std::size_t close = commandLine.find('\'', i + 1);
      if (close == std::string_view::npos) {
        throw EConvertError("Unterminated single quote in the arguments: " +
                            std::string(commandLine));
      }
      word.append(commandLine.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == '"') {
      ++i;
      for (;;) {
        if (i >= n) {
          throw EConvertError("Unterminated double quote in the arguments: " +
                              std::string(commandLine));
        }
        const char d = commandLine[i];
        if (d == '"') break;
        if (d == '\\' && i + 1 < n && EscapableInDoubleQuotes(commandLine[i + 1])) {
          if (commandLine[i + 1] != '\n') word.push_back(commandLine[i + 1]);
          i += 2;
        } else {
          word.push_back(d);
          ++i;
        }
      }
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= n) {
        throw EConvertError("The arguments end in a lone backslash: " + std::string(commandLine));
      }
      // Backslash-newline joins lines; it adds nothing to the word.
      if (commandLine[i + 1] != '\n') word.push_back(commandLine[i + 1]);
      i += 2;
    } else {
      word.push_back(c);
      ++i;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

std::string ProcessEndText(const TProcessState& state) {
  if (!state.Ended) return "running";
  if (!state.Signalled) return "exit status " + std::to_string(state.Code);
  const char* description = ::sigdescr_np(state.Code);
  return "signal " + std::to_string(state.Code) + " (" +
         (description != nullptr ? description : "unknown signal") + ")";
}

TProcess::TProcess(const std::string& file, const std::vector<std::string>& arguments,
                   const std::string& workingDirectory)
    : TProcess(file, arguments, TProcessOptions{workingDirectory, -1}) {}

TProcess::TProcess(const std::string& file, const std::vector<std::string>& arguments,
                   const TProcessOptions& options) {
  // The working folder changes before exec, so a relative program path would miss its target.
  const std::string program = std::filesystem::absolute(file).string();
  TLauncher& launcher = TLauncher::Instance();
  const TExecPlan plan = MakePlan(program, arguments, options, launcher.LifelineReadEnd());
  launcher.Run([&] { FPid = Launch(file, plan); });
}

TProcess::~TProcess() { ForceEnd(); }

TProcessState TProcess::State() {
  std::lock_guard lock(FMutex);
  if (FReaped) return FFinal;
  siginfo_t info{};
  if (::waitid(P_PID, FPid, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return FFinal;
  if (info.si_pid == 0) return {};
  return StateFrom(info);
}

void TProcess::ForceEnd() {
  std::lock_guard lock(FMutex);
  if (FReaped) return;
  // The program is not reaped yet, so the group id is still its own: helpers it left behind are
  // ended even when the program itself has already gone.
  ::kill(-FPid, SIGKILL);
  ::kill(FPid, SIGKILL);  // in case it moved to another group
  const TDeadline deadline = TDeadline::After(kReapWait);
  for (;;) {
    int status = 0;
    const pid_t reaped = ::waitpid(FPid, &status, WNOHANG);
    if (reaped == FPid) {
      FFinal = StateFromStatus(status);
      break;
    }
    if (reaped < 0 && errno != EINTR) {
      FFinal.Ended = true;  // not our child any more; nothing left to reap
      break;
    }
    if (deadline.Expired()) return;  // stuck in the system; tried again at the next call
    SleepUntil(TDeadline::After(1ms), nullptr);
  }
  FReaped = true;
}

TOutputPipe::TOutputPipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw EInOutError(std::string("Cannot create a pipe: ") + std::strerror(errno));
  }
  FReadEnd = fds[0];
  FWriteEnd = fds[1];
}

TOutputPipe::~TOutputPipe() {
  ::close(FReadEnd);
  CloseWriteEnd();
}

void TOutputPipe::CloseWriteEnd() {
  if (FWriteEnd >= 0) ::close(FWriteEnd);
  FWriteEnd = -1;
}

TOutputPipe::TRead TOutputPipe::ReadLine(std::string& line, const TDeadline& deadline,
                                         const TCancelSignal* cancel) {
  for (;;) {
    const std::size_t end = FBuffer.find('\n');
    if (end != std::string::npos) {
      line = FBuffer.substr(0, end);
      FBuffer.erase(0, end + 1);
      return TRead::Line;
    }
    if (FEnded) {
      if (FBuffer.empty()) return TRead::End;
      line = std::move(FBuffer);
      FBuffer.clear();
      return TRead::Line;
    }
    switch (WaitForDescriptor(FReadEnd, POLLIN, deadline, cancel)) {
      case TWaitResult::TimedOut:
        return TRead::TimedOut;
      case TWaitResult::Cancelled:
        return TRead::Cancelled;
      default:
        break;
    }
    char chunk[4096];
    const ssize_t got = ::read(FReadEnd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      FEnded = true;
    } else {
      FBuffer.append(chunk, static_cast<std::size_t>(got));
    }
  }
}

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

pid_t ParentProcessOf(pid_t pid) {
  const std::vector<std::string> fields = StatFields(pid);
  if (fields.size() < 2) return -1;
  try {
    return static_cast<pid_t>(std::stol(fields[1]));
  } catch (const std::exception&) {
    return -1;
  }
}

pid_t ProcessGroupOf(pid_t pid) { return ::getpgid(pid); }

bool IsProcessOrDescendant(pid_t candidate, pid_t ancestor) {
  // Bounded, so a table that changes while it is read cannot keep the walk going.
  for (int step = 0; step < 4096 && candidate > 0; ++step) {
    if (candidate == ancestor) return true;
    if (candidate == 1) return false;
    candidate = ParentProcessOf(candidate);
  }
  return false;
}

std::string ProcessCommandName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}
