#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class TSolver;

// How long a search may take to end by itself, after the user has insisted (a second "Cancel
// search", closing the window, a second Ctrl-C), before its kernel process is ended. Long enough
// for a slow but working kernel to finish its evaluation, short enough for someone waiting.
inline constexpr std::chrono::milliseconds kKernelGracePeriod{3000};

// Ends the kernel of a search that does not end within a grace period: a pipe kernel that has
// stopped answering would otherwise keep the search thread, and whoever waits for it, waiting
// for ever. Ending the kernel process fails the pending exchange, so the search ends with that
// error, its closing lines and its results. A search that ends in time is left alone.
class TKernelWatchdog {
 public:
  // Starts watching `solver`, which must outlive the watchdog.
  TKernelWatchdog(TSolver& solver, std::chrono::milliseconds grace = kKernelGracePeriod);
  // Stops watching at once.
  ~TKernelWatchdog();
  TKernelWatchdog(const TKernelWatchdog&) = delete;
  TKernelWatchdog& operator=(const TKernelWatchdog&) = delete;

  // True once the grace period passed with the search still running and the kernel was ended.
  bool KernelEnded() const { return FKernelEnded; }

 private:
  void Watch(std::chrono::steady_clock::time_point deadline);

  TSolver& FSolver;
  std::mutex FMutex;
  std::condition_variable FStopped;
  bool FStop = false;
  std::atomic<bool> FKernelEnded{false};
  std::thread FThread;
};
