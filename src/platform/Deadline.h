#pragma once

#include <atomic>
#include <chrono>

#include "platform/Errors.h"

// Every wait of the kernel layer ends at a deadline, on a cancel, or both: a kernel that stops
// answering, a socket that never appears, a program that never ends must not hold up the thread
// that waits for it, nor whoever waits for that thread.

// A point in time on the monotonic clock after which a wait gives up, or "never".
class TDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  static TDeadline After(std::chrono::milliseconds wait) { return TDeadline(Clock::now() + wait); }
  static TDeadline Never() { return TDeadline(); }

  bool IsNever() const { return FNever; }
  bool Expired() const { return !FNever && Clock::now() >= FWhen; }
  // Time left, zero once expired; a very long time for Never.
  std::chrono::milliseconds Remaining() const;
  // The earlier of the two.
  TDeadline Earlier(const TDeadline& other) const;
  // A timeout for poll(): the remaining milliseconds (rounded up, so a wait never ends just
  // before the deadline), at most `step` when one is given, -1 for Never without a step.
  int PollTimeout(std::chrono::milliseconds step = std::chrono::milliseconds(-1)) const;

 private:
  TDeadline() = default;
  explicit TDeadline(Clock::time_point when) : FWhen(when), FNever(false) {}

  Clock::time_point FWhen{};
  bool FNever = true;
};

// A one-way switch that any thread may throw and every wait watches: once Cancel has been
// called, waits that watch it end at once. Its descriptor becomes readable on Cancel, so a wait
// on sockets or pipes adds it to its poll() and wakes without delay. Cancel only writes to an
// eventfd, so it may even be called from a signal handler.
class TCancelSignal {
 public:
  TCancelSignal();
  ~TCancelSignal();
  TCancelSignal(const TCancelSignal&) = delete;
  TCancelSignal& operator=(const TCancelSignal&) = delete;

  void Cancel();
  bool IsCancelled() const { return FCancelled.load(); }
  // Readable once cancelled; never read from, so it stays readable.
  int Fd() const { return FFd; }

 private:
  std::atomic<bool> FCancelled{false};
  int FFd = -1;
};

// Sleeps until `deadline` or until `cancel` (may be null) is cancelled, whichever comes first.
// True when cancelled.
bool SleepUntil(const TDeadline& deadline, const TCancelSignal* cancel);

// Waits for `fd` to show one of `events` (POLLIN, POLLOUT) until the deadline or a cancel.
enum class TWaitResult { Ready, TimedOut, Cancelled, Failed };
TWaitResult WaitForDescriptor(int fd, short events, const TDeadline& deadline,
                              const TCancelSignal* cancel);

// A wait that reached its deadline. The message names what was waited for and how long.
class ETimeoutError : public EKalibrixError {
 public:
  using EKalibrixError::EKalibrixError;
};

// Milliseconds as a message shows them: "300 ms".
std::string MillisecondsText(std::chrono::milliseconds wait);
