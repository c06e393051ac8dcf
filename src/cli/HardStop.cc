#include "cli/HardStop.h"

#include <cstdlib>
#include <future>
#include <memory>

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
  FThread =
      std::thread([this, deadline = std::chrono::steady_clock::now() + delay] { Run(deadline); });
}

void THardStop::Disarm() {
  std::unique_lock lock(FMutex);
  FDisarmed = true;
  FChanged.notify_all();
  FChanged.wait(lock, [this] { return !FStopping; });  // only ends with the process
}

void THardStop::Run(std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock lock(FMutex);
    if (FChanged.wait_until(lock, deadline, [this] { return FDisarmed; })) return;
    FStopping = true;
  }
  // The results first: the console may be the very thing that is stuck.
  FWriteResults();
  // The last words on a thread of their own, left behind if the console holds them up: the
  // process ends at the limit either way.
  auto said = std::make_shared<std::promise<void>>();
  std::future<void> done = said->get_future();
  std::thread([words = FLastWords, said] {
    words();
    said->set_value();
  }).detach();
  done.wait_for(FLastWordsLimit);
  std::_Exit(FExitStatus);
}
