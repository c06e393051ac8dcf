#include "cli/HardStop.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<int> gExitStatus{1};

// The last words took too long: the process ends with the status it would have ended with.
void EndAtAlarm(int) { ::_exit(gExitStatus.load()); }

// SIGALRM ends the process with `status` after `limit`, whatever the threads are doing.
void EndProcessAfter(std::chrono::milliseconds limit, int status) {
  gExitStatus.store(status);
  struct sigaction action {};
  action.sa_handler = EndAtAlarm;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGALRM, &action, nullptr);
  itimerval timer{};
  timer.it_value.tv_sec = static_cast<time_t>(limit.count() / 1000);
  timer.it_value.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
  ::setitimer(ITIMER_REAL, &timer, nullptr);
}

}  // namespace

THardStop::THardStop(std::function<void()> writeResults, std::function<void()> lastWords,
                     int exitStatus, std::chrono::milliseconds lastWordsLimit)
    : FWriteResults(std::move(writeResults)),
      FLastWords(std::move(lastWords)),
      FExitStatus(exitStatus),
      FLastWordsLimit(lastWordsLimit) {}

THardStop::~THardStop() {
  Disarm();
  if (FThread.joinable()) FThread.join();
}

void THardStop::Arm(std::chrono::steady_clock::duration delay) {
  std::lock_guard lock(FMutex);
  if (FArmed || FDisarmed) return;
  FArmed = true;
  FThread = std::thread([this, deadline = std::chrono::steady_clock::now() + delay] {
    Run(deadline);
  });
}

void THardStop::Disarm() {
  std::lock_guard lock(FMutex);
  FDisarmed = true;
  FChanged.notify_all();
}

void THardStop::Run(std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock lock(FMutex);
    if (FChanged.wait_until(lock, deadline, [this] { return FDisarmed; })) return;
  }
  // The results first: the console may be the very thing that is stuck.
  FWriteResults();
  EndProcessAfter(FLastWordsLimit, FExitStatus);
  FLastWords();
  std::_Exit(FExitStatus);
}
