/*
 * Moves byte messages between MPI ranks. Post starts a non-blocking send on the caller's thread;
 * the link's own thread completes sends, takes in arriving messages and queues them by sender and
 * channel for Receive. FMutex guards the send list, the queues and the flags, while FWake rouses
 * the link's thread and FChanged the waiting ones. MPI must be set up before a link is made and
 * stay so until Stop has joined the thread.
 */
#include "mpi/MpiLink.h"

#include <mpi.h>

#include <algorithm>
#include <list>

using Clock = std::chrono::steady_clock;

// Sends handed to MPI; their bytes must stay where they are until they complete.
struct TMpiLink::TSends {
  struct TSend {
    MPI_Request Request = MPI_REQUEST_NULL;
    TBytes Bytes;
  };
  std::list<TSend> List;  // nodes stay where they are: MPI holds their addresses
};

TMpiLink::TMpiLink(TUrgent urgent, TMpiPauses pauses)
    : FUrgent(std::move(urgent)),
      FPauses(pauses),
      FSends(std::make_unique<TSends>()),
      FLastActivity(Clock::now()),
      FThread([this] { Run(); }) {}

TMpiLink::~TMpiLink() { Stop(); }

void TMpiLink::Stop() {
  {
    std::lock_guard lock(FMutex);
    FStop = true;
  }
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
}

void TMpiLink::Post(int rank, TMpiChannel channel, TBytes message) {
  {
    std::lock_guard lock(FMutex);
    // The message moves into its list node before the send starts, because MPI keeps using the
    // addresses of the bytes and the request.
    auto& send = FSends->List.emplace_back();
    send.Bytes = std::move(message);
    MPI_Isend(send.Bytes.data(), static_cast<int>(send.Bytes.size()), MPI_BYTE, rank,
              static_cast<int>(channel), MPI_COMM_WORLD, &send.Request);
    // A reply is due soon: the link's thread looks again at once and then often.
    FLastActivity = Clock::now();
    // The flag keeps a wake-up from being lost when the link's thread is not asleep at this
    // moment.
    FSent = true;
  }
  FWake.notify_all();
}

std::size_t TMpiLink::TestSends() {
  std::lock_guard lock(FMutex);
  std::size_t completed = 0;
  for (auto send = FSends->List.begin(); send != FSends->List.end();) {
    int done = 0;
    MPI_Test(&send->Request, &done, MPI_STATUS_IGNORE);
    if (done) {
      send = FSends->List.erase(send);
      ++completed;
    } else {
      ++send;
    }
  }
  return completed;
}

std::optional<TBytes> TMpiLink::Receive(int rank, TMpiChannel channel, const TDeadline& deadline,
                                        const std::function<bool()>& stop) {
  std::unique_lock lock(FMutex);
  for (;;) {
    std::deque<TBytes>& arrived = FArrived[{rank, channel}];
    // Looked at before `stop` and the deadline, so a message already here is delivered even when
    // time is up.
    if (!arrived.empty()) {
      TBytes message = std::move(arrived.front());
      arrived.pop_front();
      return message;
    }
    if ((stop && stop()) || deadline.Expired()) return std::nullopt;
    if (deadline.IsNever()) {
      FChanged.wait(lock);
    } else {
      // At least 1 ms, as a remainder of 0 would make the loop spin until the deadline counts as
      // expired.
      FChanged.wait_for(lock, std::max(deadline.Remaining(), std::chrono::milliseconds(1)));
    }
  }
}

void TMpiLink::WakeReceivers() {
  std::lock_guard lock(FMutex);
  FChanged.notify_all();
}

bool TMpiLink::Drain(const TDeadline& deadline) {
  std::unique_lock lock(FMutex);
  while (!FSends->List.empty()) {
    if (deadline.Expired()) return false;
    FChanged.wait_for(lock, std::max(deadline.Remaining(), std::chrono::milliseconds(1)));
  }
  return true;
}

void TMpiLink::Run() {
  for (;;) {
    bool changed = TestSends() > 0;
    for (;;) {
      int found = 0;
      MPI_Message handle;
      MPI_Status status;
      // The matched probe gives the size first and ties the receive below to this very message.
      MPI_Improbe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &found, &handle, &status);
      if (!found) break;
      int size = 0;
      MPI_Get_count(&status, MPI_BYTE, &size);
      TBytes message(static_cast<std::size_t>(std::max(size, 0)));
      MPI_Mrecv(message.data(), size, MPI_BYTE, &handle, MPI_STATUS_IGNORE);
      const auto channel = static_cast<TMpiChannel>(status.MPI_TAG);
      {
        std::lock_guard lock(FMutex);
        FLastActivity = Clock::now();
      }
      // Called without the lock, so the handler may itself call Post or WakeReceivers, which take
      // it.
      if (FUrgent && FUrgent(status.MPI_SOURCE, channel, message)) continue;
      std::lock_guard lock(FMutex);
      FArrived[{status.MPI_SOURCE, channel}].push_back(std::move(message));
      changed = true;
    }
    std::unique_lock lock(FMutex);
    if (changed) FChanged.notify_all();
    // Tested after a full pass, so messages found in that pass are queued before the thread ends.
    if (FStop) return;
    const auto quiet =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - FLastActivity);
    // After 100 µs of quiet the share is 3 µs, raised to First, 10 µs; after 1 s it is 31.25 ms;
    // from 1.6 s on Longest holds it at 50 ms.
    const auto pause = std::clamp(quiet / FPauses.Share, FPauses.First, FPauses.Longest);
    FWake.wait_for(lock, pause, [this] { return FStop || FSent; });
    FSent = false;
  }
}
