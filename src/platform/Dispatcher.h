#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

// Runs work on the user-interface thread on behalf of a worker thread and waits until it is
// done. The search thread touches displays only through a dispatcher; the desktop program
// implements it over the toolkit's blocking queued call, the headless runner and the tests use
// the two dispatchers below.
class TDispatcher {
 public:
  virtual ~TDispatcher() = default;

  // Carries out the work on the user-interface thread and returns once it has finished; an
  // exception thrown by the work reaches the caller. Called on the user-interface thread
  // itself, the work runs at once.
  virtual void Invoke(const std::function<void()>& work) = 0;

  // Called by the user-interface thread while it waits for a worker: carries out the hand-overs
  // pending right now, so that a worker waiting in Invoke can go on.
  virtual void ProcessPending() = 0;

  // True when the calling thread is the one that carries out the work.
  virtual bool IsUiThread() const = 0;
};

// Runs the work directly on the calling thread, one piece at a time (a recursive mutex, so a
// piece of work may hand over another). Nothing is ever pending, so no thread ever has to serve
// it: suited to tests and to the console, where "the user-interface thread" is just whoever
// writes to the terminal.
class TDirectDispatcher : public TDispatcher {
 public:
  void Invoke(const std::function<void()>& work) override;
  void ProcessPending() override {}
  bool IsUiThread() const override { return true; }

 private:
  std::recursive_mutex FMutex;
};

// The dispatcher shared by everything that was given none: direct calls.
TDispatcher& DefaultDispatcher();

// Queues the work of other threads for the thread that created it (its user-interface
// thread), which carries it out in ProcessPending or ServeUntil. Behaves like the toolkit's
// blocking queued call and serves tests that need a real second thread to wait on.
class TQueuedDispatcher : public TDispatcher {
 public:
  TQueuedDispatcher();
  TQueuedDispatcher(const TQueuedDispatcher&) = delete;
  TQueuedDispatcher& operator=(const TQueuedDispatcher&) = delete;

  void Invoke(const std::function<void()>& work) override;
  void ProcessPending() override;
  bool IsUiThread() const override;

  // Serves hand-overs on the owning thread until done() returns true; done is checked after
  // every piece of work and whenever Wake is called.
  void ServeUntil(const std::function<bool()>& done);
  // The same, but returns at `deadline` at the latest.
  void ServeUntil(const std::function<bool()>& done,
                  std::chrono::steady_clock::time_point deadline);
  // Lets a thread blocked in ServeUntil look at its condition again.
  void Wake();

 private:
  struct TPending {
    std::function<void()> Work;
    bool Done = false;
    std::exception_ptr Error;
  };

  std::thread::id FOwner;
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<TPending*> FQueue;
  bool FWoken = false;
};
