/*
 * Carries named-pipe calls of the form `\\.\pipe\name` over Unix domain sockets that live as files
 * in a private per-user folder. PipeSocketPath turns a pipe name into a socket path and has
 * PreparePipeDirectory create and check the folder on the way, so the functions that take a pipe
 * name depend on that check. CallNamedPipe runs one exchange: ConnectNamedPipe retries until the
 * server answers, SendPipeMessage sends the request, ReceivePipeMessage waits for the reply. The
 * remaining functions look after the socket files: waiting for them, listing, identifying, locking
 * and removing them.
 */
#include "platform/LocalPipe.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/Errors.h"

namespace {

using namespace std::chrono_literals;

// How often waits look again at the socket file.
constexpr auto kPollStep = 10ms;

bool Cancelled(const TCancelSignal* cancel) { return cancel != nullptr && cancel->IsCancelled(); }

// Every exchange checks the pipe folder, so each system call saved there counts: the program
// never changes its user id, so it is asked once.
uid_t EffectiveUserId() {
  static const uid_t uid = ::geteuid();
  return uid;
}

// Uses lstat, so a symbolic link that points to a socket does not count as one.
bool IsSocketFile(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// A pipe name must stay a single file inside the pipe folder.
bool IsPlainFileName(const std::string& name) {
  // A slash would let a name such as "../x" leave the folder, and an embedded null would cut the
  // path short at c_str().
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool FillAddress(const std::string& socketPath, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  // The terminating null must fit too: with the 108 bytes Linux gives sun_path, the longest path
  // accepted has 107 characters.
  if (socketPath.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  return true;
}

// One connection attempt; an invalid descriptor when the server is not (yet) there.
TUniqueFd TryConnect(const sockaddr_un& address) {
  // SOCK_SEQPACKET keeps message boundaries, so one send arrives as one receive and no length
  // header is needed.
  TUniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!socket.IsValid()) return {};
  int result;
  do {
    result = ::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  // Callers read errno after an invalid result to tell a missing server from a lasting failure.
  if (result != 0) return {};
  return socket;
}

}  // namespace

std::string PipeDirectoryPath() {
  const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
  // Only an absolute path is taken; an unset, empty or relative value leads to the /tmp folder.
  // "/run/user/1000" gives "/run/user/1000/kalibrix", and without it user id 1000 gets
  // "/tmp/kalibrix-1000".
  if (runtimeDir != nullptr && runtimeDir[0] == '/') return std::string(runtimeDir) + "/kalibrix";
  return "/tmp/kalibrix-" + std::to_string(EffectiveUserId());
}

std::string PreparePipeDirectory() {
  const std::string path = PipeDirectoryPath();
  struct stat info {};
  // Examined first: the folder is nearly always there, and a refused mkdir is a system call too.
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      throw EInOutError("Cannot examine the pipe folder " + path + ": " + std::strerror(errno));
    }
    // EEXIST is no error, since another process may create the folder after the lstat above. The
    // second lstat then examines whatever is there now, so a folder made by someone else still
    // goes through the checks below.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      throw EInOutError("Cannot create the pipe folder " + path + ": " + std::strerror(errno));
    }
    if (::lstat(path.c_str(), &info) != 0) {
      throw EInOutError("Cannot examine the pipe folder " + path + ": " + std::strerror(errno));
    }
  }
  // Another user could otherwise plant or read sockets that the kernel and we rely on.
  if (S_ISLNK(info.st_mode)) {
    throw EInOutError("The pipe folder " + path + " is a symbolic link; remove it.");
  }
  if (!S_ISDIR(info.st_mode)) {
    throw EInOutError("The pipe folder " + path + " is not a folder; remove it.");
  }
  if (info.st_uid != EffectiveUserId()) {
    throw EInOutError("The pipe folder " + path + " belongs to another user; remove it.");
  }
  // Any permission bit for group or others is refused: 0750 & 077 leaves 050 and throws, 0700
  // leaves 0 and passes.
  if ((info.st_mode & 077) != 0) {
    throw EInOutError("The pipe folder " + path +
                      " is open to other users; make it private (chmod 700).");
  }
  return path;
}

// Gives no value for a foreign prefix, a name that is not a plain file name, an unusable folder or
// a path too long for a socket address. The socket itself need not exist yet, but the folder is
// created if missing.
std::optional<std::string> PipeSocketPath(const std::string& pipePath) {
  static const std::string kLocalPrefix = "\\\\.\\pipe\\";
  if (pipePath.rfind(kLocalPrefix, 0) != 0) return std::nullopt;
  const std::string name = pipePath.substr(kLocalPrefix.size());
  if (!IsPlainFileName(name)) return std::nullopt;
  std::string folder;
  try {
    folder = PreparePipeDirectory();
  } catch (const EInOutError&) {
    return std::nullopt;
  }
  std::string socketPath = folder + "/" + name;
  sockaddr_un address;
  if (!FillAddress(socketPath, address)) return std::nullopt;
  return socketPath;
}

// Waits for the socket file only and does not connect, so true does not promise that a server is
// accepting. The file is looked at before the deadline, so even a zero timeout checks once.
bool WaitNamedPipe(const std::string& pipePath, std::chrono::milliseconds timeout) {
  const std::optional<std::string> socketPath = PipeSocketPath(pipePath);
  if (!socketPath) return false;
  const TDeadline deadline = TDeadline::After(timeout);
  for (;;) {
    if (IsSocketFile(*socketPath)) return true;
    if (deadline.Expired()) return false;
    SleepUntil(deadline.Earlier(TDeadline::After(kPollStep)), nullptr);
  }
}

void RemoveStalePipeSocket(const std::string& pipePath) {
  const std::optional<std::string> socketPath = PipeSocketPath(pipePath);
  sockaddr_un address;
  if (!socketPath || !IsSocketFile(*socketPath) || !FillAddress(*socketPath, address)) return;
  // A refused connection to an existing socket file means nobody listens on it. After a successful
  // connection or any other error the file stays, so a running server keeps its socket.
  if (!TryConnect(address).IsValid() && errno == ECONNREFUSED) ::unlink(socketPath->c_str());
}

std::vector<std::string> PipeSocketNames() {
  std::vector<std::string> names;
  std::string folder;
  try {
    folder = PreparePipeDirectory();
  } catch (const EInOutError&) {
    return names;
  }
  const TUniqueFd directory(
      ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!directory.IsValid()) return names;
  // The listing takes over the duplicate, which closedir closes; `directory` stays open for
  // fstatat, which looks up entries in the very folder that was opened, even if its path changes
  // meanwhile.
  DIR* listing = ::fdopendir(::dup(directory.Get()));
  if (listing == nullptr) return names;
  while (const dirent* entry = ::readdir(listing)) {
    struct stat info {};
    if (::fstatat(directory.Get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISSOCK(info.st_mode)) {
      names.emplace_back(entry->d_name);
    }
  }
  ::closedir(listing);
  return names;
}

void RemovePipeSocket(const std::string& name) {
  const std::optional<std::string> socketPath = PipeSocketPath("\\\\.\\pipe\\" + name);
  if (socketPath && IsSocketFile(*socketPath)) ::unlink(socketPath->c_str());
}

// The inode number of the socket file, or 0 when there is no such socket. A server that removes
// and binds its socket again normally shows up as a changed value.
std::uint64_t PipeSocketIdentity(const std::string& pipePath) {
  const std::optional<std::string> socketPath = PipeSocketPath(pipePath);
  struct stat info {};
  if (!socketPath || ::lstat(socketPath->c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return 0;
  return static_cast<std::uint64_t>(info.st_ino);
}

TPipeNameLock::TPipeNameLock(const std::string& pipeName) {
  if (!IsPlainFileName(pipeName)) return;
  std::string folder;
  try {
    folder = PreparePipeDirectory();
  } catch (const EInOutError&) {
    return;
  }
  const std::string path = folder + "/" + pipeName + ".lock";
  TUniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  // LOCK_NB makes a second holder fail at once instead of waiting. The lock lasts as long as the
  // descriptor in FFile is open, so the kernel also drops it when the process dies; the ".lock"
  // file itself remains and, being no socket, is skipped by PipeSocketNames.
  if (file.IsValid() && ::flock(file.Get(), LOCK_EX | LOCK_NB) == 0) FFile = std::move(file);
}

// The timeout covers connecting only; the wait for the reply has no deadline and ends with a
// message, a closed connection, an error or `cancel`. On false, bytesRead is 0.
bool CallNamedPipe(const std::string& pipePath, const void* request, std::size_t requestSize,
                   void* reply, std::size_t replyCapacity, std::size_t& bytesRead,
                   std::chrono::milliseconds timeout, const TCancelSignal* cancel) {
  bytesRead = 0;
  TUniqueFd socket = ConnectNamedPipe(pipePath, TDeadline::After(timeout), cancel);
  if (!socket.IsValid()) return false;
  if (SendPipeMessage(socket.Get(), request, requestSize) != TPipeIoResult::Done) return false;
  return ReceivePipeMessage(socket.Get(), reply, replyCapacity, bytesRead, TDeadline::Never(),
                            cancel) == TPipeIoResult::Done;
}

TUniqueFd ConnectNamedPipe(const std::string& pipePath, const TDeadline& deadline,
                           const TCancelSignal* cancel) {
  const std::optional<std::string> socketPath = PipeSocketPath(pipePath);
  sockaddr_un address;
  if (!socketPath || !FillAddress(*socketPath, address)) return {};
  for (;;) {
    if (Cancelled(cancel)) return {};
    TUniqueFd socket = TryConnect(address);
    if (socket.IsValid()) return socket;
    // A missing socket (server not bound yet), a refusing one (stale file, full backlog) are
    // worth another try; anything else will not get better.
    if (errno != ENOENT && errno != ECONNREFUSED && errno != EAGAIN) return {};
    // Checked after the attempt, so an already expired deadline still allows one try.
    if (deadline.Expired()) return {};
    SleepUntil(deadline.Earlier(TDeadline::After(kPollStep)), cancel);
  }
}

pid_t PipePeerProcess(int socket) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return -1;
  // The kernel reports pid 0 for a peer it cannot name in this pid namespace; that becomes -1 as
  // well.
  return credentials.pid > 0 ? credentials.pid : -1;
}

TPipeIoResult SendPipeMessage(int socket, const void* message, std::size_t size) {
  ssize_t sent;
  do {
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return; otherwise SIGPIPE
    // would end the process by default.
    sent = ::send(socket, message, size, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent >= 0 && static_cast<std::size_t>(sent) == size ? TPipeIoResult::Done
                                                             : TPipeIoResult::Failed;
}

// A message longer than `capacity` fails as a whole: 5000 bytes for a 4096-byte buffer make recv
// return 5000, so the result is Failed and bytesRead stays 0, although the buffer has been written
// to.
TPipeIoResult ReceivePipeMessage(int socket, void* buffer, std::size_t capacity,
                                 std::size_t& bytesRead, const TDeadline& deadline,
                                 const TCancelSignal* cancel) {
  bytesRead = 0;
  // Waiting happens here, where deadline and cancel apply; the recv below uses MSG_DONTWAIT so
  // that it cannot block beyond them.
  switch (WaitForDescriptor(socket, POLLIN, deadline, cancel)) {
    case TWaitResult::Ready:
      break;
    case TWaitResult::TimedOut:
      return TPipeIoResult::TimedOut;
    case TWaitResult::Cancelled:
      return TPipeIoResult::Cancelled;
    case TWaitResult::Failed:
      return TPipeIoResult::Failed;
  }
  ssize_t received;
  do {
    // MSG_TRUNC reports the full size of a longer message, so an oversized reply is noticed.
    received = ::recv(socket, buffer, capacity, MSG_TRUNC | MSG_DONTWAIT);
  } while (received < 0 && errno == EINTR);
  // Zero bytes means the server closed the connection without an answer.
  if (received <= 0 || static_cast<std::size_t>(received) > capacity) return TPipeIoResult::Failed;
  bytesRead = static_cast<std::size_t>(received);
  return TPipeIoResult::Done;
}
