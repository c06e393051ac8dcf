/*
 * Start, ServerVersion and Release take turns under one mutex, so a search that arrives while the
 * kernel is starting waits, then gets the same result or the same stored error.
 */
#include "kernel/SharedKernel.h"

TKernelShare::TKernelShare(std::unique_ptr<TKernel> kernel, int users)
    : FKernel(std::move(kernel)), FUsers(users) {}

void TKernelShare::Start() {
  std::lock_guard lock(FMutex);
  if (!FStarted) {
    // Set before the attempt, so a failed start is not repeated.
    FStarted = true;
    try {
      FKernel->Start();
      FHostName = FKernel->HostName();
      FAppVersion = FKernel->AppVersion();
    } catch (...) {
      FStartError = std::current_exception();
    }
  }
  if (FStartError) std::rethrow_exception(FStartError);
}

std::string TKernelShare::ServerVersion() {
  std::lock_guard lock(FMutex);
  return FKernel->ServerVersion();
}

void TKernelShare::Release(std::chrono::milliseconds grace) {
  std::lock_guard lock(FMutex);
  if (--FUsers == 0) FKernel->ShutDown(grace);
}

TSharedKernel::~TSharedKernel() { ShutDown(kKernelGracePeriod); }

void TSharedKernel::ShutDown(std::chrono::milliseconds grace) {
  // An explicit ShutDown followed by the destructor must count as one user, or the kernel would
  // end under the others.
  if (FReleased) return;
  FReleased = true;
  FShare->Release(grace);
}
