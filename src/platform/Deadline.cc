/*
 * Turns deadlines into poll() timeouts and lets a cancel cut such waits short through an eventfd
 * polled beside the awaited descriptor. The waiting loops look at the cancel flag and the deadline
 * again after a wake-up, so a signal or a shortened timeout only costs another round.
 */
#include "platform/Deadline.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

using namespace std::chrono_literals;

// Long enough to count as "never" in any wait, short enough that no arithmetic overflows.
constexpr std::chrono::milliseconds kVeryLong = std::chrono::hours(24 * 365);

}  // namespace

std::chrono::milliseconds TDeadline::Remaining() const {
  if (FNever) return kVeryLong;
  const auto left = FWhen - Clock::now();
  if (left <= Clock::duration::zero()) return 0ms;
  // Rounded up: with 0.4 ms left, rounding down would give 0 and make the polling loops spin until
  // the deadline.
  return std::chrono::ceil<std::chrono::milliseconds>(left);
}

TDeadline TDeadline::Earlier(const TDeadline& other) const {
  // A Never holds a default time point, which must not enter the comparison below.
  if (FNever) return other;
  if (other.FNever) return *this;
  return FWhen <= other.FWhen ? *this : other;
}

int TDeadline::PollTimeout(std::chrono::milliseconds step) const {
  const bool hasStep = step >= 0ms;
  if (FNever) return hasStep ? static_cast<int>(step.count()) : -1;
  std::chrono::milliseconds wait = Remaining();
  // With 250 ms left, a step of 100 gives 100 and a step of 1000 gives 250.
  if (hasStep && step < wait) wait = step;
  // poll() takes an int, which ends at about 24.8 days in milliseconds; a longer wait is cut to
  // that.
  constexpr auto kLongestPoll = std::chrono::milliseconds(std::numeric_limits<int>::max());
  return static_cast<int>(std::min(wait, kLongestPoll).count());
}

TCancelSignal::TCancelSignal() {
  FFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (FFd < 0) {
    throw EInOutError(std::string("Cannot create an event descriptor: ") + std::strerror(errno));
  }
}

TCancelSignal::~TCancelSignal() { ::close(FFd); }

void TCancelSignal::Cancel() {
  // Stored before the write, so a waiter woken by the descriptor already sees the flag.
  FCancelled.store(true);
  const std::uint64_t one = 1;
  // Only the readability counts; a counter that is already full is readable too.
  [[maybe_unused]] const ssize_t written = ::write(FFd, &one, sizeof one);
}

bool SleepUntil(const TDeadline& deadline, const TCancelSignal* cancel) {
  if (cancel == nullptr) {
    while (!deadline.Expired()) ::poll(nullptr, 0, deadline.PollTimeout());
    return false;
  }
  for (;;) {
    if (cancel->IsCancelled()) return true;
    if (deadline.Expired()) return false;
    pollfd entry{cancel->Fd(), POLLIN, 0};
    ::poll(&entry, 1, deadline.PollTimeout());
  }
}

TWaitResult WaitForDescriptor(int fd, short events, const TDeadline& deadline,
                              const TCancelSignal* cancel) {
  for (;;) {
    if (cancel != nullptr && cancel->IsCancelled()) return TWaitResult::Cancelled;
    // poll() ignores an entry with a negative descriptor, so no separate path is needed without a
    // cancel signal.
    pollfd entries[2] = {{fd, events, 0}, {cancel != nullptr ? cancel->Fd() : -1, POLLIN, 0}};
    // Polls at least once even when the deadline has passed, so a descriptor that is already ready
    // is still reported as Ready.
    const int ready = ::poll(entries, 2, deadline.PollTimeout());
    if (ready < 0) {
      if (errno == EINTR) continue;
      return TWaitResult::Failed;
    }
    // A hang-up or an error shows too: the read or write that follows reports it.
    if (entries[0].revents != 0) return TWaitResult::Ready;
    if (entries[1].revents != 0) return TWaitResult::Cancelled;
    if (deadline.Expired()) return TWaitResult::TimedOut;
  }
}

std::string MillisecondsText(std::chrono::milliseconds wait) {
  return std::to_string(wait.count()) + " ms";
}
