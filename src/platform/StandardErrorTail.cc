#include "platform/StandardErrorTail.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/Deadline.h"
#include "platform/Errors.h"

namespace {

using namespace std::chrono_literals;

// How long LastLines waits for the reader to take in what an ended program wrote.
constexpr auto kDrainWait = 200ms;

void WriteFully(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // our standard error is gone; the lines are still kept
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

void MakePipe(int& readEnd, int& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw EInOutError(std::string("Cannot create a pipe: ") + std::strerror(errno));
  }
  readEnd = fds[0];
  writeEnd = fds[1];
}

}  // namespace

struct TStandardErrorTail::TState {
  TState(std::size_t lines, std::size_t lineLength) : MaxLines(lines), LineLength(lineLength) {}
  ~TState() {
    ::close(ReadEnd);
    ::close(StopRead);
  }

  void PassOn();
  void Keep(const char* bytes, std::size_t size);

  const std::size_t MaxLines;
  const std::size_t LineLength;
  int ReadEnd = -1;
  int StopRead = -1;  // hangs up when the owner goes
  std::mutex Mutex;
  std::deque<std::string> Lines;  // complete lines
  std::string Partial;            // the line being written
  bool InFlight = false;          // a chunk has been taken from the pipe but not yet kept
  bool Ended = false;             // the program's standard error has been closed
};

void TStandardErrorTail::TState::PassOn() {
  for (;;) {
    pollfd entries[2] = {{ReadEnd, POLLIN, 0}, {StopRead, POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (entries[1].revents != 0) break;
    {
      std::lock_guard lock(Mutex);
      InFlight = true;
    }
    char chunk[4096];
    const ssize_t got = ::read(ReadEnd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    Keep(chunk, static_cast<std::size_t>(got));
    WriteFully(STDERR_FILENO, chunk, static_cast<std::size_t>(got));
  }
  std::lock_guard lock(Mutex);
  InFlight = false;
  Ended = true;
}

void TStandardErrorTail::TState::Keep(const char* bytes, std::size_t size) {
  std::lock_guard lock(Mutex);
  InFlight = false;
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] == '\n') {
      Lines.push_back(std::move(Partial));
      Partial.clear();
      if (Lines.size() > MaxLines) Lines.pop_front();
    } else if (bytes[i] != '\r' && Partial.size() < LineLength) {
      Partial.push_back(bytes[i]);
    }
  }
}

TStandardErrorTail::TStandardErrorTail(std::size_t lines, std::size_t lineLength)
    : FState(std::make_shared<TState>(lines, lineLength)) {
  int stopWrite = -1;
  MakePipe(FState->ReadEnd, FWriteEnd);
  try {
    MakePipe(FState->StopRead, stopWrite);
  } catch (...) {
    CloseWriteEnd();
    throw;
  }
  FStopWrite = stopWrite;
  // The reader takes no signal: they belong to the threads that handle them.
  sigset_t all, previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::thread([state = FState] { state->PassOn(); }).detach();
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

TStandardErrorTail::~TStandardErrorTail() {
  CloseWriteEnd();
  ::close(FStopWrite);  // the reader stops; it holds the state until it has
}

void TStandardErrorTail::CloseWriteEnd() {
  if (FWriteEnd >= 0) ::close(FWriteEnd);
  FWriteEnd = -1;
}

std::vector<std::string> TStandardErrorTail::LastLines() {
  TState& state = *FState;
  const TDeadline deadline = TDeadline::After(kDrainWait);
  for (;;) {
    {
      std::lock_guard lock(state.Mutex);
      // Nothing left unread: the program's last words are in.
      int unread = 0;
      if (state.Ended || deadline.Expired() ||
          (!state.InFlight && ::ioctl(state.ReadEnd, FIONREAD, &unread) == 0 && unread == 0)) {
        std::vector<std::string> lines(state.Lines.begin(), state.Lines.end());
        if (!state.Partial.empty()) lines.push_back(state.Partial);
        if (lines.size() > state.MaxLines) lines.erase(lines.begin());
        return lines;
      }
    }
    SleepUntil(TDeadline::After(1ms), nullptr);
  }
}
