#include "platform/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/Errors.h"

extern char** environ;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The characters a backslash escapes inside double quotes; before any other it stays literal.
bool EscapableInDoubleQuotes(char c) {
  return c == '$' || c == '`' || c == '"' || c == '\\' || c == '\n';
}

// Owns the posix_spawn attribute objects for the length of one spawn.
class TSpawnSetup {
 public:
  TSpawnSetup() {
    ::posix_spawn_file_actions_init(&FActions);
    ::posix_spawnattr_init(&FAttributes);
  }
  ~TSpawnSetup() {
    ::posix_spawn_file_actions_destroy(&FActions);
    ::posix_spawnattr_destroy(&FAttributes);
  }
  TSpawnSetup(const TSpawnSetup&) = delete;
  TSpawnSetup& operator=(const TSpawnSetup&) = delete;

  posix_spawn_file_actions_t FActions;
  posix_spawnattr_t FAttributes;
};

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

TProcess::TProcess(const std::string& file, const std::vector<std::string>& arguments,
                   const std::string& workingDirectory) {
  // The working folder changes before exec, so a relative program path would miss its target.
  const std::string program = std::filesystem::absolute(file).string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  TSpawnSetup setup;
  ::posix_spawn_file_actions_addopen(&setup.FActions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!workingDirectory.empty()) {
    ::posix_spawn_file_actions_addchdir_np(&setup.FActions, workingDirectory.c_str());
  }
  // Its own process group, so the forced end reaches every helper the kernel started, and a
  // Ctrl-C meant for us does not reach it. Signal dispositions start from the defaults.
  sigset_t noSignals, defaultSignals;
  sigemptyset(&noSignals);
  sigemptyset(&defaultSignals);
  sigaddset(&defaultSignals, SIGPIPE);
  sigaddset(&defaultSignals, SIGINT);
  sigaddset(&defaultSignals, SIGTERM);
  ::posix_spawnattr_setpgroup(&setup.FAttributes, 0);
  ::posix_spawnattr_setsigmask(&setup.FAttributes, &noSignals);
  ::posix_spawnattr_setsigdefault(&setup.FAttributes, &defaultSignals);
  ::posix_spawnattr_setflags(
      &setup.FAttributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // glibc reports a failed exec (or chdir) as the result of posix_spawn itself.
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, program.c_str(), &setup.FActions, &setup.FAttributes,
                                  argv.data(), environ);
  if (error != 0) {
    throw EInOutError("Cannot start " + file + ": " + std::strerror(error));
  }
  FPid = pid;
}

TProcess::~TProcess() { ForceEnd(); }

bool TProcess::IsRunning() {
  std::lock_guard lock(FMutex);
  if (FReaped) return false;
  // WNOWAIT leaves an ended program a zombie: its id, and so its process group id, cannot be
  // reused before we reap it, which keeps the forced end from hitting a stranger.
  siginfo_t info{};
  if (::waitid(P_PID, FPid, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == 0;
}

void TProcess::ForceEnd() {
  std::lock_guard lock(FMutex);
  if (FReaped) return;
  siginfo_t info{};
  const bool running =
      ::waitid(P_PID, FPid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  if (running) ::kill(-FPid, SIGKILL);
  ReapLocked();
}

void TProcess::ReapLocked() {
  int status = 0;
  while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
  }
  FReaped = true;
}
