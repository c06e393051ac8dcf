#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

// Runs work on the user-interface thread on behalf of a worker thread. The search thread touches
// displays only through a dispatcher; the desktop program implements it over the toolkit's event
// loop, the headless runner and the tests use the dispatchers below.
class TDispatcher {
 public:
  virtual ~TDispatcher() = default;

  // Carries out the work on the user-interface thread and returns once it has finished; an
  // exception thrown by the work reaches the caller. Called on the user-interface thread
  // itself, the work runs at once.
  virtual void Invoke(const std::function<void()>& work) = 0;

  // Hands the work over without waiting for it: for reports nobody needs an answer to. Work
  // posted by one thread runs in the order it was posted, and before anything the same thread
  // hands over later with Invoke. The work must own what it reads (copies, not references to
  // the caller's variables, which may have changed by the time it runs). An exception it
  // throws after Post has returned has no caller left to reach and is dropped. By default the
  // work is carried out as by Invoke.
  virtual void Post(std::function<void()> work) { Invoke(work); }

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
  void Post(std::function<void()> work) override { Invoke(work); }
  void ProcessPending() override {}
  bool IsUiThread() const override { return true; }

 private:
  std::recursive_mutex FMutex;
};

// The dispatcher shared by everything that was given none: direct calls.
TDispatcher& DefaultDispatcher();

// Queues the work of other threads for the thread that created it (its user-interface thread),
// which carries it out in ProcessPending, ServeUntil or ServeSlice. The one queue of the
// program's dispatchers: the desktop program's event-loop dispatcher is this queue with a
// wake-up of the event loop, the runner's and the tests' wait in ServeUntil.
//
// The queue holds at most kMaxQueued pieces of work: a poster finding it full waits for room,
// so that a search far faster than its window cannot fill the memory.
class TQueuedDispatcher : public TDispatcher {
 public:
  static constexpr std::size_t kMaxQueued = 1 << 16;

  // wakeUp, when given, is called whenever work arrives while no wake-up is outstanding, on
  // the posting thread with the queue's lock held (so it must only post a notice, such as an
  // event to the owner's event loop, never serve the queue itself). The wake-up counts as
  // outstanding until a ServeSlice finds the queue empty.
  explicit TQueuedDispatcher(std::function<void()> wakeUp = nullptr);
  TQueuedDispatcher(const TQueuedDispatcher&) = delete;
  TQueuedDispatcher& operator=(const TQueuedDispatcher&) = delete;

  void Invoke(const std::function<void()>& work) override;
  void Post(std::function<void()> work) override;
  // Carries out only the hand-overs queued for this dispatcher, nothing else; on another
  // thread than the owner it does nothing.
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

  // One slice of serving for an owner that also runs an event loop: carries out hand-overs
  // until `end`; when the queue runs empty it waits up to `linger` for more (cut short by a
  // waiting Invoke), so that reports arriving in a stream are taken together. True when the
  // queue is empty at the end: the next hand-over calls the wake-up again. False when work is
  // left: the wake-up stays outstanding and the owner must serve another slice.
  bool ServeSlice(std::chrono::steady_clock::time_point end,
                  std::chrono::steady_clock::duration linger);

 private:
  // A caller of Invoke waiting for its work.
  struct TWaiter {
    bool Done = false;
    std::exception_ptr Error;
  };
  struct TItem {
    std::function<void()> Work;
    TWaiter* Waiter = nullptr;  // null for posted work
  };

  // Queues the item and wakes the owner; FMutex held.
  void Enqueue(TItem item);
  // Carries out what is queued until the queue is empty or `end` has passed; the lock is
  // released while a piece of work runs. True when the queue is empty.
  bool RunQueued(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point end);

  std::thread::id FOwner;
  std::function<void()> FWakeUp;
  std::mutex FMutex;
  std::condition_variable FChanged;  // work queued or done, room made, or Wake
  std::deque<TItem> FQueue;
  bool FWakeUpOutstanding = false;
  int FInvokesQueued = 0;  // a slice lingering waits for these, not for posts
  bool FWoken = false;
};

// The headless runner's dispatcher: Invoke is queued for the owning thread as by
// TQueuedDispatcher, but posted work runs at once on the posting thread, one piece at a time.
// For displays that are safe to use from any thread: a report then costs no hand-over and no
// wait, while the end of a search, which the owner acts on, still reaches the owner after
// every report before it.
class TDirectPostDispatcher : public TQueuedDispatcher {
 public:
  void Post(std::function<void()> work) override;

 private:
  std::recursive_mutex FPostMutex;
};
