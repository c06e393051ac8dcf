#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/Deadline.h"
#include "platform/Errors.h"
#include "platform/ProcessLaunch.h"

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
  FPid = LaunchProgram(file, arguments, options);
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

pid_t CurrentProcessId() { return ::getpid(); }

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

bool ProcessExists(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

namespace {

// Whether a process of the group still runs. A zombie does not: it has ended and holds no file
// or socket, and only its reaping is left, which for an orphan is up to the system's first
// process. That may take a second, or never come in a container without an init.
bool GroupHasRunningMember(pid_t group) {
  if (::kill(-group, 0) != 0 && errno == ESRCH) return false;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::vector<std::string> fields = StatFields(static_cast<pid_t>(std::stol(name)));
    // After the name: state, parent, group.
    if (fields.size() < 3 || fields[0] == "Z" || fields[0] == "X") continue;
    if (fields[2] == std::to_string(group)) return true;
  }
  return error.value() != 0;  // unreadable: the signal's answer stands
}

}  // namespace

bool AwaitProcessGroupEnd(pid_t group, std::chrono::milliseconds limit) {
  const TDeadline deadline = TDeadline::After(limit);
  for (;;) {
    if (group <= 0 || !GroupHasRunningMember(group)) return true;
    if (deadline.Expired()) return false;
    SleepUntil(deadline.Earlier(TDeadline::After(1ms)), nullptr);
  }
}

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
