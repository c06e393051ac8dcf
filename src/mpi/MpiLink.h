#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "mpi/MpiMessage.h"
#include "platform/Deadline.h"

// The three kinds of message between the ranks; each travels with its own MPI tag.
enum class TMpiChannel : int {
  Orders = 1,   // rank 0 to a worker: what to do next, one at a time
  Urgent = 2,   // rank 0 to a worker: Cancel and Kill, taken even while the worker is busy
  Replies = 3,  // a worker to rank 0: the reply to an order
};

// How long the link's thread sleeps between its tests for arriving messages: a thirty-second of
// the time since the last message arrived or was sent (a reply is then due), at least First and
// at most Longest. A reply is so found at most about 3 % of its wait late (a 20 ms evaluation:
// 0.6 ms, to which the system's own sleeping granularity adds, about 0.1 ms on a virtual
// machine), while a long quiet spell costs 20 tests a second.
struct TMpiPauses {
  std::chrono::microseconds First{10};
  std::chrono::microseconds Longest{50000};
  int Share = 32;  // the pause is the quiet time so far divided by this
};

// The messages of this rank (MPI is set up with MPI_THREAD_MULTIPLE, mpi/MpiEnvironment.h). Any
// thread sends its messages straight away; one thread of the link tests for arriving messages
// and hands each to the thread waiting for it, so however many threads wait (rank 0 waits for
// every worker at once), only one of them looks for messages.
//
// Waiting costs no CPU to speak of. Open MPI's blocking receive polls the processor all along
// (measured: 9 ranks on 2 cores, a rank waiting 3 s used 0.86 s of CPU), so the link's thread
// tests without blocking and sleeps between tests (TMpiPauses); the waiting threads sleep on a
// condition variable.
class TMpiLink {
 public:
  // Sees every arriving message on the link's thread before it is queued; true takes it (it is
  // not queued). For what must not wait behind the message being worked on.
  using TUrgent = std::function<bool(int source, TMpiChannel channel, const TBytes& message)>;

  explicit TMpiLink(TUrgent urgent = {}, TMpiPauses pauses = TMpiPauses());
  // Stop.
  ~TMpiLink();
  TMpiLink(const TMpiLink&) = delete;
  TMpiLink& operator=(const TMpiLink&) = delete;

  // Hands `message` to MPI for `rank`; never waits for the receiver.
  void Post(int rank, TMpiChannel channel, TBytes message);

  // The next message from `rank` on `channel`, in the order sent; none once `deadline` has
  // passed or when `stop` (asked whenever the wait wakes, under the link's lock: keep it short)
  // says so.
  std::optional<TBytes> Receive(int rank, TMpiChannel channel, const TDeadline& deadline,
                                const std::function<bool()>& stop = {});
  // Wakes every Receive to ask its `stop` again.
  void WakeReceivers();

  // Waits until every posted message has been handed over (its send completed); false when
  // `deadline` came first.
  bool Drain(const TDeadline& deadline);

  // Ends the link's thread. Sends still under way are left as they are: a rank that could not
  // drain its link aborts the job rather than finalizing MPI.
  void Stop();

 private:
  struct TSends;
  void Run();
  // Completes the sends that can be; how many did.
  std::size_t TestSends();

  const TUrgent FUrgent;
  const TMpiPauses FPauses;

  std::mutex FMutex;
  std::condition_variable FWake;     // the link's thread: a message was sent, or Stop
  std::condition_variable FChanged;  // a message arrived, a send completed, WakeReceivers
  std::unique_ptr<TSends> FSends;
  std::map<std::pair<int, TMpiChannel>, std::deque<TBytes>> FArrived;
  std::chrono::steady_clock::time_point FLastActivity;  // a message sent or arrived
  bool FSent = false;                                   // since the link's thread last looked
  bool FStop = false;
  std::thread FThread;  // last: started once everything above exists
};
