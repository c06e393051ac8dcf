#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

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
