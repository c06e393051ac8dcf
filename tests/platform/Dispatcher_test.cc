#include "platform/Dispatcher.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

TEST(DispatcherTest, QueuedWorkRunsOnTheOwningThreadAndErrorsReachTheCaller) {
  TQueuedDispatcher dispatcher;
  bool ranAtOnce = false;
  dispatcher.Invoke([&] { ranAtOnce = true; });  // the owner itself: no queue
  EXPECT_TRUE(ranAtOnce);
  EXPECT_TRUE(dispatcher.IsUiThread());

  std::thread::id ranOn;
  bool errorArrived = false;
  bool workerDone = false;
  std::thread worker([&] {
    EXPECT_FALSE(dispatcher.IsUiThread());
    dispatcher.Invoke([&] { ranOn = std::this_thread::get_id(); });
    try {
      dispatcher.Invoke([] { throw std::runtime_error("display gone"); });
    } catch (const std::runtime_error&) {
      errorArrived = true;
    }
    dispatcher.Invoke([&] { workerDone = true; });
  });
  dispatcher.ServeUntil([&] { return workerDone; });
  worker.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(errorArrived);
}

TEST(DispatcherTest, DirectWorkRunsOnTheCallerAndMayNest) {
  TDirectDispatcher dispatcher;
  int depth = 0;
  dispatcher.Invoke([&] {
    ++depth;
    dispatcher.Invoke([&] { ++depth; });
  });
  EXPECT_EQ(depth, 2);
}

}  // namespace
