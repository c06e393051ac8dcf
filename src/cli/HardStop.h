#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// The runner's last resort after a second interrupt. Once armed, when the search has not ended
// by the deadline it writes the results of the finished epochs and ends the process, whatever
// the search, the kernel or the console are stuck in: a library's calc that never returns, or a
// standard output nobody reads (a pipe whose reader stopped, a terminal stopped with Ctrl-S),
// which holds up every thread that prints. It works on a thread of its own, so a main thread
// blocked in the console cannot hold it up, and gives the console's last words a limited time
// before the process ends anyway.
//
// Threads: the functions run on the stop's threads, after the deadline; they must be safe to
// call while the search and the main thread go on (or are stuck).
class THardStop {
 public:
  // writeResults: writes what the search has not written yet, within its own limit of time.
  // lastWords: tells the user and finishes the console's output; may block.
  THardStop(std::function<void()> writeResults, std::function<void()> lastWords, int exitStatus,
            std::chrono::milliseconds lastWordsLimit = std::chrono::seconds(1));
  // Disarms, and waits for the stop's thread.
  ~THardStop();
  THardStop(const THardStop&) = delete;
  THardStop& operator=(const THardStop&) = delete;

  // Ends the process `delay` from now unless disarmed first; only the first call counts. Safe
  // from any thread.
  void Arm(std::chrono::steady_clock::duration delay);
  // The search ended by itself: nothing is ended any more. Safe from any thread. When the stop
  // is already under way it does not return: the process is about to end, and what the stop
  // uses must stay as it is until then.
  void Disarm();

 private:
  void Run(std::chrono::steady_clock::time_point deadline);

  std::function<void()> FWriteResults;
  std::function<void()> FLastWords;
  int FExitStatus;
  std::chrono::milliseconds FLastWordsLimit;
  std::mutex FMutex;
  std::condition_variable FChanged;
  bool FArmed = false;
  bool FDisarmed = false;
  bool FStopping = false;
  std::thread FThread;
};
