#include "platform/Dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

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

// Posted work does not wait: the worker goes on while it is still queued, and the owner runs it
// later in the order posted, before what the worker invokes afterwards. An error of posted work
// stays with the owner's serving loop.
TEST(DispatcherTest, PostedWorkRunsLaterOnTheOwnerInOrderBeforeALaterInvoke) {
  TQueuedDispatcher dispatcher;
  std::vector<int> order;
  std::vector<std::thread::id> ranOn;
  bool workerDone = false;
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) {
      dispatcher.Post([&order, &ranOn, i] {
        order.push_back(i);
        ranOn.push_back(std::this_thread::get_id());
      });
    }
    dispatcher.Post([] { throw std::runtime_error("display gone"); });
    dispatcher.Invoke([&] { workerDone = true; });
  });
  dispatcher.ServeUntil([&] { return workerDone; });
  worker.join();
  std::vector<int> expected(100);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(std::count(ranOn.begin(), ranOn.end(), std::this_thread::get_id()), 100);
}

TEST(DispatcherTest, AQueuedPostReturnsBeforeTheOwnerServesIt) {
  TQueuedDispatcher dispatcher;
  std::atomic<bool> posted{false};
  bool ran = false;
  std::thread worker([&] {
    dispatcher.Post([&] { ran = true; });
    posted = true;
  });
  worker.join();  // would never return if Post waited for this thread
  EXPECT_TRUE(posted);
  EXPECT_FALSE(ran);
  dispatcher.ProcessPending();
  EXPECT_TRUE(ran);
}

// The runner's dispatcher: posted work runs at once on the posting thread (the displays are safe
// for it), invoked work is still queued for the owner.
TEST(DispatcherTest, DirectPostRunsOnThePosterAndInvokeOnTheOwner) {
  TDirectPostDispatcher dispatcher;
  std::thread::id postedOn;
  std::thread::id invokedOn;
  std::thread::id workerId;
  bool workerDone = false;
  bool postedBeforeInvoke = false;
  std::thread worker([&] {
    workerId = std::this_thread::get_id();
    dispatcher.Post([&] { postedOn = std::this_thread::get_id(); });
    postedBeforeInvoke = postedOn == workerId;
    dispatcher.Invoke([&] {
      invokedOn = std::this_thread::get_id();
      workerDone = true;
    });
  });
  dispatcher.ServeUntil([&] { return workerDone; });
  worker.join();
  EXPECT_TRUE(postedBeforeInvoke);
  EXPECT_EQ(postedOn, workerId);
  EXPECT_EQ(invokedOn, std::this_thread::get_id());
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

// A window far behind its search holds it up rather than queue without end.
TEST(DispatcherTest, APosterWaitsOnceTheQueueIsFull) {
  TQueuedDispatcher dispatcher;
  int ran = 0;
  std::atomic<int> posted{0};
  std::thread worker([&] {
    for (std::size_t i = 0; i < TQueuedDispatcher::kMaxQueued + 10; ++i) {
      dispatcher.Post([&] { ++ran; });
      ++posted;
    }
  });
  while (posted < static_cast<int>(TQueuedDispatcher::kMaxQueued)) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(posted, static_cast<int>(TQueuedDispatcher::kMaxQueued));
  dispatcher.ProcessPending();  // makes room
  worker.join();
  dispatcher.ProcessPending();
  EXPECT_EQ(ran, static_cast<int>(TQueuedDispatcher::kMaxQueued) + 10);
}

}  // namespace
