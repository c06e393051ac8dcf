#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/Dispatcher.h"

// A worker thread that a window can own: created suspended (so it can be configured and bound
// to displays first), started once, asked to terminate through a flag its body polls (so it
// stops only where stopping is safe, between epochs), and waited for while the waiting thread
// keeps serving the displays. Work that must run on the user-interface thread goes through
// Synchronize and the dispatcher.
//
// A derived class whose fields the body uses must make sure the thread has ended before those
// fields go away: call Terminate/WaitFor (or its own stop routine) first in its destructor. The
// base destructor only joins a thread that is still running, as a last resort.
class TThread {
 public:
  TThread();  // suspended: nothing runs before Start
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  virtual ~TThread();

  // Lets the thread run. A thread whose termination request is already set when it starts skips
  // its body entirely. A second Start does nothing.
  void Start();
  // Sets the termination request; never waits.
  void Terminate();
  bool Terminated() const { return FTerminated.load(); }
  bool Started() const;
  bool Finished() const;
  // Waits until the body has ended (returns at once for a thread never started). Called on the
  // dispatcher's user-interface thread it keeps serving the dispatcher meanwhile, so a body
  // waiting in Synchronize cannot lock the wait up.
  void WaitFor();

  // Runs work through the dispatcher on the user-interface thread and waits for it.
  void Synchronize(const std::function<void()>& work);

  // The dispatcher of Synchronize; the direct dispatcher when none was set. Set before Start.
  void SetDispatcher(TDispatcher* dispatcher);
  TDispatcher& Dispatcher() const { return *FDispatcher; }

  // The exception that ended the body, if one did, for whoever looks after the end.
  std::exception_ptr FatalException() const;

 protected:
  // The thread body; it reads Terminated() at points where stopping is safe.
  virtual void Execute() = 0;

 private:
  void Run();

  TDispatcher* FDispatcher;
  std::atomic<bool> FTerminated{false};
  mutable std::mutex FMutex;
  std::condition_variable FFinishedChanged;
  bool FStarted = false;
  // Decided when Start is called, not when the thread gets going: a termination request that
  // arrives in between (a cancel right after the start) must still let the body run, or the
  // body's closing steps would never happen.
  bool FSkipBody = false;
  bool FFinished = false;
  std::exception_ptr FFatalException;
  std::mutex FJoinMutex;
  std::thread FThread;
};
