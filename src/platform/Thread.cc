/*
 * Runs an overridable body once on a std::thread and keeps the exception that ended it. FMutex
 * guards the started and finished flags and that exception; the termination request is atomic, so
 * it is set without a lock. Run sets FFinished after the body, and WaitFor waits for that flag
 * before it joins.
 */
#include "platform/Thread.h"

#include <chrono>

TThread::TThread() : FDispatcher(&DefaultDispatcher()) {}

TThread::~TThread() {
  if (FThread.joinable()) {
    Terminate();
    WaitFor();
  }
}

void TThread::Start() {
  std::lock_guard lock(FMutex);
  if (FStarted) return;
  FStarted = true;
  FSkipBody = Terminated();
  FThread = std::thread([this] { Run(); });
}

void TThread::Terminate() { FTerminated.store(true); }

bool TThread::Started() const {
  std::lock_guard lock(FMutex);
  return FStarted;
}

bool TThread::Finished() const {
  std::lock_guard lock(FMutex);
  return FFinished;
}

void TThread::Run() {
  std::exception_ptr error;
  if (!FSkipBody) {
    try {
      Execute();
    } catch (...) {
      error = std::current_exception();
    }
  }
  std::lock_guard lock(FMutex);
  FFatalException = error;
  FFinished = true;
  FFinishedChanged.notify_all();
}

void TThread::WaitFor() {
  std::unique_lock lock(FMutex);
  // A body that waits for its own thread returns here, as it could never see itself finish.
  if (!FStarted || std::this_thread::get_id() == FThread.get_id()) return;
  // The user-interface thread must go on serving hand-overs while it waits: the body may be
  // blocked in Synchronize until it does. The short wait keeps that loop from spinning.
  const bool serve = FDispatcher->IsUiThread();
  while (!FFinished) {
    if (serve) {
      // Released while serving: the work may call Started or Finished, which lock FMutex too.
      lock.unlock();
      FDispatcher->ProcessPending();
      lock.lock();
    }
    FFinishedChanged.wait_for(lock, std::chrono::milliseconds(2), [this] { return FFinished; });
  }
  lock.unlock();
  // Several threads may wait at once: one joins, the others then find nothing joinable.
  std::lock_guard joinLock(FJoinMutex);
  if (FThread.joinable()) FThread.join();
}

void TThread::Synchronize(const std::function<void()>& work) { FDispatcher->Invoke(work); }

void TThread::SetDispatcher(TDispatcher* dispatcher) {
  FDispatcher = dispatcher != nullptr ? dispatcher : &DefaultDispatcher();
}

std::exception_ptr TThread::FatalException() const {
  std::lock_guard lock(FMutex);
  return FFatalException;
}
