#pragma once

#include <atomic>
#include <functional>
#include <thread>

// Turns Ctrl-C (SIGINT), SIGTERM and SIGHUP into requests the runner handles on its own thread: the
// signal handler only counts and writes a byte to a pipe; a watcher thread reads the pipe and
// calls `onInterrupt`, which must be thread-safe (it wakes the runner's main loop). One object
// at a time; the previous dispositions come back when it is destroyed.
class TInterruptWatcher {
 public:
  explicit TInterruptWatcher(std::function<void()> onInterrupt);
  ~TInterruptWatcher();
  TInterruptWatcher(const TInterruptWatcher&) = delete;
  TInterruptWatcher& operator=(const TInterruptWatcher&) = delete;

  // Interrupts received so far.
  int Count() const { return Received(); }
  // The same, for the interrupt callback itself.
  static int Received();

  // While one exists, Ctrl-C ends the program at once, as it normally would (used while the
  // runner waits for an answer on the terminal, when nothing has been created yet).
  class TDefaultBehaviour {
   public:
    TDefaultBehaviour();
    ~TDefaultBehaviour();
    TDefaultBehaviour(const TDefaultBehaviour&) = delete;
    TDefaultBehaviour& operator=(const TDefaultBehaviour&) = delete;
  };

 private:
  void Watch();

  std::function<void()> FOnInterrupt;
  int FPipe[2] = {-1, -1};
  std::thread FWatcher;
};
