#include "solver/KernelWatchdog.h"

#include "solver/Solver.h"

TKernelWatchdog::TKernelWatchdog(TSolver& solver, std::chrono::milliseconds grace)
    : FSolver(solver) {
  FThread =
      std::thread([this, deadline = std::chrono::steady_clock::now() + grace] { Watch(deadline); });
}

TKernelWatchdog::~TKernelWatchdog() {
  {
    std::lock_guard lock(FMutex);
    FStop = true;
  }
  FStopped.notify_all();
  FThread.join();
}

void TKernelWatchdog::Watch(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(FMutex);
  if (FStopped.wait_until(lock, deadline, [this] { return FStop; })) return;
  if (FSolver.Finished()) return;
  FKernelEnded = true;
  FSolver.AbortKernel();
}
