/*
 * Drives TThread through a subclass whose body is a function from the test. The cases differ in
 * the order of Start, Terminate and WaitFor, and in whether the body throws or hands work back to
 * the waiting thread. What the body counts or signals is atomic, because the test reads it while
 * the body may be running.
 */
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

namespace {

class TFunctionThread : public TThread {
 public:
  explicit TFunctionThread(std::function<void(TFunctionThread&)> body) : FBody(std::move(body)) {}
  // The thread must be over before FBody is destroyed, since Execute runs it; leaving the wait to
  // the base destructor would be too late.
  ~TFunctionThread() override {
    Terminate();
    WaitFor();
  }
  using TThread::Terminated;

 protected:
  void Execute() override { FBody(*this); }

 private:
  std::function<void(TFunctionThread&)> FBody;
};

TEST(ThreadTest, RunsTheBodyOnlyOnceStarted) {
  std::atomic<int> runs{0};
  TFunctionThread thread([&](TFunctionThread&) { ++runs; });
  thread.WaitFor();  // never started: returns at once
  EXPECT_FALSE(thread.Started());
  EXPECT_EQ(runs, 0);
  thread.Start();
  // The second start must change nothing: the count stays at 1.
  thread.Start();
  thread.WaitFor();
  EXPECT_TRUE(thread.Finished());
  EXPECT_EQ(runs, 1);
}

TEST(ThreadTest, StartedWithTheTerminationRequestSetSkipsItsBody) {
  std::atomic<int> runs{0};
  TFunctionThread thread([&](TFunctionThread&) { ++runs; });
  thread.Terminate();
  thread.Start();
  thread.WaitFor();
  EXPECT_TRUE(thread.Finished());
  EXPECT_EQ(runs, 0);
}

TEST(ThreadTest, BodySeesTheTerminationRequestAndKeepsItsError) {
  std::atomic<bool> running{false};
  TFunctionThread thread([&](TFunctionThread& self) {
    running = true;
    while (!self.Terminated()) std::this_thread::yield();
    throw std::runtime_error("stopped");
  });
  thread.Start();
  while (!running) std::this_thread::yield();
  thread.Terminate();
  thread.WaitFor();
  ASSERT_TRUE(thread.FatalException());
  EXPECT_THROW(std::rethrow_exception(thread.FatalException()), std::runtime_error);
}

TEST(ThreadTest, WaitingOnTheUserInterfaceThreadServesSynchronize) {
  TQueuedDispatcher dispatcher;
  std::thread::id ranOn;
  TFunctionThread thread([&](TFunctionThread& self) {
    self.Synchronize([&] { ranOn = std::this_thread::get_id(); });
  });
  thread.SetDispatcher(&dispatcher);
  thread.Start();
  thread.WaitFor();  // would never return if it did not serve the hand-over
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

}  // namespace
