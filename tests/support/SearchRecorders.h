#pragma once

// Stand-ins for the main window around a search control: its questions and messages, its notice
// of a search's end, and serving the search's hand-overs on the test's thread as the window's
// user-interface thread serves them.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "control/SearchControl.h"
#include "platform/Dispatcher.h"
#include "support/RecordingDisplays.h"

// Answers every question with `Answer` and keeps the questions and errors. Given the log, it
// also notes how long the log was whenever pending events were processed.
class TRecordingPrompts : public TSearchPrompts {
 public:
  explicit TRecordingPrompts(const TRecordingLog* log = nullptr) : FLog(log) {}
  bool Confirm(const std::string& question) override {
    Questions.push_back(question);
    return Answer;
  }
  void ShowError(const std::string& message) override { Errors.push_back(message); }
  void ProcessPendingEvents() override {
    if (FLog) LogSizeAtPendingEvents.push_back(FLog->Lines.size());
  }

  bool Answer = true;
  std::vector<std::string> Questions;
  std::vector<std::string> Errors;
  std::vector<size_t> LogSizeAtPendingEvents;

 private:
  const TRecordingLog* FLog;
};

// Passes the search's end on to the control, as the window does, and notes it.
class TEndNotice : public TMainWindowLink {
 public:
  void SearchEnded() override {
    if (Control) Control->SearchEnded();
    Ended = true;
  }
  TSearchControl* Control = nullptr;
  bool Ended = false;
};

// Serves the dispatcher's hand-overs on this thread until done() holds (true) or `timeout` has
// passed (false). A helper thread wakes the dispatcher now and then so the time limit is seen
// even when nothing is handed over.
inline bool ServeUntil(TQueuedDispatcher& dispatcher, const std::function<bool()>& done,
                       std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::atomic<bool> stop{false};
  std::thread waker([&] {
    while (!stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      dispatcher.Wake();
    }
  });
  dispatcher.ServeUntil([&] { return done() || std::chrono::steady_clock::now() >= deadline; });
  stop = true;
  waker.join();
  return done();
}

// Serves hand-overs until the search has ended and its thread is gone (true), or `timeout` has
// passed (false).
inline bool WaitForSearchEnd(TQueuedDispatcher& dispatcher, const TEndNotice& end,
                             std::chrono::milliseconds timeout) {
  if (!ServeUntil(
          dispatcher, [&] { return end.Ended; }, timeout))
    return false;
  end.Control->CurrentSearch()->WaitFor();
  return true;
}
