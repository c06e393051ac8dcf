#include "mpi/MpiLink.h"

#include <mpi.h>

#include <algorithm>
#include <list>
#include <thread>

namespace {

// A send handed to MPI; its bytes must stay where they are until it completes.
struct TSend {
  MPI_Request Request = MPI_REQUEST_NULL;
  TBytes Bytes;
};

// Sleeps for the pause, at most until the deadline; the next pause is half as long again. A
// reply is then found at most half its wait late (and at most the longest pause): doubling was
// measured to slow a search on a quick kernel threefold on a busy machine.
void Pause(std::chrono::microseconds& pause, const TMpiPauses& pauses, const TDeadline& deadline) {
  std::this_thread::sleep_for(
      deadline.IsNever() ? pause
                         : std::min<std::chrono::microseconds>(pause, deadline.Remaining()));
  pause = std::min(pause * 3 / 2 + std::chrono::microseconds(1), pauses.Longest);
}

}  // namespace

struct TMpiLink::TSends {
  std::list<TSend> List;  // nodes stay where they are: MPI holds their addresses
};

TMpiLink::TMpiLink() : FSends(std::make_unique<TSends>()) {}

TMpiLink::~TMpiLink() = default;

void TMpiLink::Post(int rank, TMpiChannel channel, TBytes message) {
  std::lock_guard lock(FMutex);
  TSend& send = FSends->List.emplace_back();
  send.Bytes = std::move(message);
  MPI_Isend(send.Bytes.data(), static_cast<int>(send.Bytes.size()), MPI_BYTE, rank,
            static_cast<int>(channel), MPI_COMM_WORLD, &send.Request);
}

bool TMpiLink::TestSends() {
  std::lock_guard lock(FMutex);
  for (auto send = FSends->List.begin(); send != FSends->List.end();) {
    int done = 0;
    MPI_Test(&send->Request, &done, MPI_STATUS_IGNORE);
    send = done ? FSends->List.erase(send) : std::next(send);
  }
  return FSends->List.empty();
}

std::optional<TBytes> TMpiLink::Receive(int rank, TMpiChannel channel, const TDeadline& deadline,
                                        const std::function<bool()>& stop, TMpiPauses pauses) {
  auto pause = pauses.First;
  for (;;) {
    TestSends();
    int found = 0;
    MPI_Message handle;
    MPI_Status status;
    MPI_Improbe(rank, static_cast<int>(channel), MPI_COMM_WORLD, &found, &handle, &status);
    if (found) {
      int size = 0;
      MPI_Get_count(&status, MPI_BYTE, &size);
      TBytes message(static_cast<std::size_t>(std::max(size, 0)));
      MPI_Mrecv(message.data(), size, MPI_BYTE, &handle, MPI_STATUS_IGNORE);
      return message;
    }
    if ((stop && stop()) || deadline.Expired()) return std::nullopt;
    Pause(pause, pauses, deadline);
  }
}

bool TMpiLink::Drain(const TDeadline& deadline, TMpiPauses pauses) {
  auto pause = pauses.First;
  while (!TestSends()) {
    if (deadline.Expired()) return false;
    Pause(pause, pauses, deadline);
  }
  return true;
}
