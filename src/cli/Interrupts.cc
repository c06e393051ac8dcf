/*
 * Carries signals from the handler to an ordinary thread through a pipe. The handler gets no
 * object, so it finds the write end and the counter in globals. The watcher thread runs the
 * callback once per byte read, until the write end closes.
 */
#include "cli/Interrupts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/Errors.h"

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> gCount{0};
std::atomic<int> gWriteEnd{-1};
struct sigaction gPrevious[std::size(kSignals)];

void OnSignal(int) {
  // write may change errno, which the interrupted code could be about to read.
  const int savedErrno = errno;
  gCount.fetch_add(1);
  const int fd = gWriteEnd.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

void Install(void (*handler)(int), struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // interrupted system calls of other work go on
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], &action, previous ? &previous[i] : nullptr);
  }
}

}  // namespace

TInterruptWatcher::TInterruptWatcher(std::function<void()> onInterrupt)
    : FOnInterrupt(std::move(onInterrupt)) {
  if (::pipe2(FPipe, O_CLOEXEC) != 0) throw EInOutError("Cannot create the interrupt pipe");
  gCount.store(0);
  gWriteEnd.store(FPipe[1]);
  FWatcher = std::thread([this] { Watch(); });
  // Installed last, so the first signal finds the count reset and the pipe open.
  Install(OnSignal, gPrevious);
}

TInterruptWatcher::~TInterruptWatcher() {
  // The old dispositions return before the pipe closes, so new signals no longer come here.
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &gPrevious[i], nullptr);
  gWriteEnd.store(-1);
  ::close(FPipe[1]);  // ends the watcher's read
  FWatcher.join();
  ::close(FPipe[0]);
}

int TInterruptWatcher::Received() { return gCount.load(); }

void TInterruptWatcher::Watch() {
  char byte;
  while (true) {
    const ssize_t got = ::read(FPipe[0], &byte, 1);
    if (got == 1) {
      FOnInterrupt();
    } else if (got == 0 || errno != EINTR) {
      return;
    }
  }
}

TInterruptWatcher::TDefaultBehaviour::TDefaultBehaviour() { Install(SIG_DFL, nullptr); }

// Passing null keeps gPrevious as the constructor saved it, for the watcher's destructor to
// restore.
TInterruptWatcher::TDefaultBehaviour::~TDefaultBehaviour() { Install(OnSignal, nullptr); }
