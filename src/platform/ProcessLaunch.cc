#include "platform/ProcessLaunch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/Errors.h"
#include "platform/LocalPipe.h"  // TUniqueFd

extern char** environ;

namespace {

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
  int StandardError = -1;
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
  if (plan.StandardError >= 0 && ::dup2(plan.StandardError, STDERR_FILENO) < 0) {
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
  plan.StandardError = options.StandardError;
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

}  // namespace

pid_t LaunchProgram(const std::string& file, const std::vector<std::string>& arguments,
                    const TProcessOptions& options) {
  // The working folder changes before exec, so a relative program path would miss its target.
  const std::string program = std::filesystem::absolute(file).string();
  TLauncher& launcher = TLauncher::Instance();
  const TExecPlan plan = MakePlan(program, arguments, options, launcher.LifelineReadEnd());
  pid_t pid = -1;
  launcher.Run([&] { pid = Launch(file, plan); });
  return pid;
}
