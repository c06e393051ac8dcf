#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// How long a search may take to end by itself, after the user has insisted (a second "Cancel
// search", closing the window, a second Ctrl-C), before its kernel is ended. Long enough for a
// slow but working kernel to finish its evaluation, short enough for someone waiting.
inline constexpr std::chrono::milliseconds kKernelGracePeriod{3000};
// How long a kernel that failed during the search gets to answer "shutdown".
inline constexpr std::chrono::milliseconds kFailedKernelShutdownGrace{1000};

// Calls `onExpiry` once, on a thread of its own, when `grace` has passed before the watchdog is
// destroyed; destroying it earlier stops the wait at once. The search session arms one to end a
// kernel that keeps the search from ending (ending the kernel fails its pending evaluation, so
// the search ends with that error, its closing lines and its results).
class TKernelWatchdog {
 public:
  TKernelWatchdog(std::chrono::milliseconds grace, std::function<void()> onExpiry);
  ~TKernelWatchdog();
  TKernelWatchdog(const TKernelWatchdog&) = delete;
  TKernelWatchdog& operator=(const TKernelWatchdog&) = delete;

 private:
  std::mutex FMutex;
  std::condition_variable FStopped;
  bool FStop = false;
  std::thread FThread;
};
