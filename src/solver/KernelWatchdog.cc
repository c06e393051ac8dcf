/*
 * One thread sleeps until the deadline or the stop flag; the destructor sets the flag and joins,
 * so it also waits out a callback already running.
 */
#include "solver/KernelWatchdog.h"

TKernelWatchdog::TKernelWatchdog(std::chrono::milliseconds grace, std::function<void()> onExpiry) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  FThread = std::thread([this, deadline, onExpiry = std::move(onExpiry)] {
    std::unique_lock lock(FMutex);
    if (FStopped.wait_until(lock, deadline, [this] { return FStop; })) return;
    // Released so that the destructor can set FStop while the callback runs.
    lock.unlock();
    onExpiry();
  });
}

TKernelWatchdog::~TKernelWatchdog() {
  {
    std::lock_guard lock(FMutex);
    FStop = true;
  }
  FStopped.notify_all();
  FThread.join();
}
