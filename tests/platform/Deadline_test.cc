/*
 * Exercises time limits and the two waits built on them against the real steady clock. A deadline
 * is either a point in time or never, and it is turned into the timeout that poll takes. The sleep
 * and the descriptor wait both take a deadline plus an optional cancel signal, which a second
 * thread raises while the test is blocked. Lower time bounds are exact, while upper ones are loose
 * so that a busy machine does not fail them.
 */
#include "platform/Deadline.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(DeadlineTest, CountsDownAndNeverExpiresWhenNever) {
  const TDeadline soon = TDeadline::After(200ms);
  EXPECT_FALSE(soon.Expired());
  EXPECT_GT(soon.Remaining(), 100ms);
  EXPECT_LE(soon.Remaining(), 200ms);
  EXPECT_LE(soon.PollTimeout(), 200);
  // The argument caps the timeout: with about 200 ms left and a cap of 5 ms, poll gets 5.
  EXPECT_EQ(soon.PollTimeout(5ms), 5);
  EXPECT_TRUE(TDeadline::After(0ms).Expired());
  EXPECT_EQ(TDeadline::After(0ms).PollTimeout(), 0);

  const TDeadline never = TDeadline::Never();
  EXPECT_FALSE(never.Expired());
  // For poll, -1 means wait without limit, so a deadline that never comes needs no special case at
  // the call.
  EXPECT_EQ(never.PollTimeout(), -1);
  EXPECT_EQ(never.PollTimeout(7ms), 7);
  EXPECT_EQ(never.Earlier(soon).PollTimeout(5ms), 5);
  EXPECT_FALSE(never.Earlier(soon).IsNever());
  EXPECT_TRUE(TDeadline::After(1ms).Earlier(TDeadline::After(1h)).Remaining() <= 1ms);
}

TEST(DeadlineTest, ASleepEndsAtItsDeadlineOrAtOnceOnACancel) {
  auto start = Clock::now();
  EXPECT_FALSE(SleepUntil(TDeadline::After(50ms), nullptr));
  EXPECT_GE(Clock::now() - start, 50ms);

  TCancelSignal cancel;
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(50ms);
    cancel.Cancel();
  });
  start = Clock::now();
  EXPECT_TRUE(SleepUntil(TDeadline::Never(), &cancel));
  EXPECT_LT(Clock::now() - start, 5s);
  canceller.join();
  EXPECT_TRUE(cancel.IsCancelled());
  // It stays thrown: every later wait ends at once.
  EXPECT_TRUE(SleepUntil(TDeadline::Never(), &cancel));
}

TEST(DeadlineTest, AWaitForADescriptorTellsReadyTimedOutAndCancelled) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  TCancelSignal cancel;
  EXPECT_EQ(WaitForDescriptor(fds[0], POLLIN, TDeadline::After(20ms), &cancel),
            TWaitResult::TimedOut);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_EQ(WaitForDescriptor(fds[0], POLLIN, TDeadline::Never(), &cancel), TWaitResult::Ready);
  char byte;
  // Taking the byte out empties the pipe again; with it still there, the last wait would report
  // Ready before the cancel came.
  ASSERT_EQ(::read(fds[0], &byte, 1), 1);
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(50ms);
    cancel.Cancel();
  });
  EXPECT_EQ(WaitForDescriptor(fds[0], POLLIN, TDeadline::Never(), &cancel), TWaitResult::Cancelled);
  canceller.join();
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
