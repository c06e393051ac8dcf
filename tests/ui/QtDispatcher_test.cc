#include "QtDispatcher.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "MainWindowTestSupport.h"
#include "platform/Thread.h"

using main_window_test::EnsureApplication;
using main_window_test::ServeUntil;

namespace {

class QtDispatcherTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureApplication(); }
};

TEST_F(QtDispatcherTest, RunsWorkOnTheUserInterfaceThreadAndWaitsForIt) {
  TQtDispatcher dispatcher;
  const std::thread::id ui = std::this_thread::get_id();
  std::thread::id ranOn;
  std::atomic<bool> returned{false};
  bool doneBeforeReturn = false;

  std::thread worker([&] {
    EXPECT_FALSE(dispatcher.IsUiThread());
    bool done = false;
    dispatcher.Invoke([&] {
      ranOn = std::this_thread::get_id();
      done = true;
    });
    doneBeforeReturn = done;
    returned = true;
  });
  ASSERT_TRUE(ServeUntil([&] { return returned.load(); }));
  worker.join();
  EXPECT_EQ(ranOn, ui);
  EXPECT_TRUE(doneBeforeReturn);

  // On the user-interface thread itself the work runs at once.
  bool direct = false;
  dispatcher.Invoke([&] { direct = true; });
  EXPECT_TRUE(direct);
}

TEST_F(QtDispatcherTest, AnErrorOfTheWorkReachesTheWaitingThread) {
  TQtDispatcher dispatcher;
  std::atomic<bool> returned{false};
  std::string caught;
  std::thread worker([&] {
    try {
      dispatcher.Invoke([] { throw std::runtime_error("display gone"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    returned = true;
  });
  ASSERT_TRUE(ServeUntil([&] { return returned.load(); }));
  worker.join();
  EXPECT_EQ(caught, "display gone");
}

// Posted work does not wait for the window: it runs later on the user-interface thread, in the
// order posted and before what the same thread invokes afterwards.
TEST_F(QtDispatcherTest, PostedWorkRunsLaterInOrderAndBeforeALaterInvoke) {
  TQtDispatcher dispatcher;
  const std::thread::id ui = std::this_thread::get_id();
  std::vector<int> order;
  bool allOnUi = true;
  std::atomic<bool> posted{false};
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    for (int i = 0; i < 1000; ++i) {
      dispatcher.Post([&, i] {
        order.push_back(i);
        allOnUi = allOnUi && std::this_thread::get_id() == ui;
      });
    }
    posted = true;
    dispatcher.Invoke([&] { order.push_back(-1); });
    returned = true;
  });
  // Nothing is served until the event loop runs: the worker posted without waiting.
  while (!posted) std::this_thread::yield();
  EXPECT_TRUE(order.empty());
  ASSERT_TRUE(ServeUntil([&] { return returned.load(); }));
  worker.join();
  ASSERT_EQ(order.size(), 1001u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(order[i], i);
  EXPECT_EQ(order.back(), -1);
  EXPECT_TRUE(allOnUi);
}

// A thread whose body hands work over: waiting for it on the user-interface thread serves the
// hand-overs but nothing else, such as a click that would start another command meanwhile.
class THandingThread : public TThread {
 public:
  int Served = 0;

 protected:
  void Execute() override {
    for (int i = 0; i < 20; ++i) Synchronize([this] { ++Served; });
  }
};

TEST_F(QtDispatcherTest, WaitingForAThreadServesOnlyItsHandOvers) {
  TQtDispatcher dispatcher;
  bool otherEventRan = false;
  QTimer::singleShot(0, [&] { otherEventRan = true; });

  THandingThread thread;
  thread.SetDispatcher(&dispatcher);
  thread.Start();
  thread.WaitFor();
  EXPECT_EQ(thread.Served, 20);
  EXPECT_FALSE(otherEventRan);

  ServeUntil([&] { return otherEventRan; });
  EXPECT_TRUE(otherEventRan);
}

}  // namespace
