#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "mpi/MpiMessage.h"
#include "platform/Deadline.h"

// The three kinds of message between the ranks; each travels with its own MPI tag, so that a
// thread waiting for one kind never takes another.
enum class TMpiChannel : int {
  Orders = 1,   // rank 0 to a worker: what to do next, one at a time
  Urgent = 2,   // rank 0 to a worker: Cancel and Kill, taken even while the worker is busy
  Replies = 3,  // a worker to rank 0: the reply to an order
};

// How long a waiting thread sleeps between its tests for a message: a short pause at first,
// each next one half as long again, up to the longest while nothing comes. The longest pause
// bounds how late a long wait ends (a 20 ms evaluation: by 2.5 % at most) and sets what a wait
// costs (2,000 tests a second).
struct TMpiPauses {
  std::chrono::microseconds First{10};
  std::chrono::microseconds Longest{500};
};

// Messages between the ranks of the job, for any number of threads at once (MPI is set up with
// MPI_THREAD_MULTIPLE, mpi/MpiEnvironment.h): each thread sends its own messages and waits for
// its own, so a message goes straight from the thread that has it to the thread that needs it.
//
// Waiting costs no CPU to speak of. Open MPI's blocking receive polls the processor all along
// (measured: 9 ranks on 2 cores, a rank waiting 3 s used 0.86 s of CPU), so a wait tests for
// its message without blocking and sleeps between tests (TMpiPauses).
class TMpiLink {
 public:
  TMpiLink();
  // Sends still under way are left as they are (Drain first): a rank that could not drain its
  // link aborts the job rather than finalizing MPI.
  ~TMpiLink();
  TMpiLink(const TMpiLink&) = delete;
  TMpiLink& operator=(const TMpiLink&) = delete;

  // Hands `message` to MPI for `rank`; never waits for the receiver.
  void Post(int rank, TMpiChannel channel, TBytes message);

  // The next message from `rank` on `channel`, in the order sent; none once `deadline` has
  // passed or when `stop` says so (asked between tests, so at most one pause late).
  std::optional<TBytes> Receive(int rank, TMpiChannel channel, const TDeadline& deadline,
                                const std::function<bool()>& stop = {},
                                TMpiPauses pauses = TMpiPauses());

  // Waits until every posted message has been handed over (its send completed); false when
  // `deadline` came first.
  bool Drain(const TDeadline& deadline, TMpiPauses pauses = TMpiPauses());

 private:
  struct TSends;
  // Completes the sends that can be; true when none is left.
  bool TestSends();

  std::mutex FMutex;  // FSends
  std::unique_ptr<TSends> FSends;
};
