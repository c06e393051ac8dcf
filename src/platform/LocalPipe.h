#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Deadline.h"
#include "platform/UniqueFd.h"

// Local message pipes on AF_UNIX SOCK_SEQPACKET sockets. A pipe path "\\.\pipe\NAME" names the
// socket file PIPEDIR/NAME, where PIPEDIR is $XDG_RUNTIME_DIR/kalibrix when XDG_RUNTIME_DIR is an
// absolute path and /tmp/kalibrix-UID otherwise. The folder is created with mode 0700 and is used
// only while it is a real folder of the current user that nobody else may enter; a kernel built on
// the SDK follows the same rule, so both sides meet in the same private folder.

// Where pipe sockets live, by the rule above; nothing is created or checked.
std::string PipeDirectoryPath();

// Creates the pipe folder when missing and checks it. Raises EInOutError saying what is wrong
// when the folder is a symbolic link, not a folder, owned by another user or open to others.
std::string PreparePipeDirectory();

// The socket file of a pipe path "\\SERVER\pipe\NAME". Empty when the path names another machine
// than ".", is malformed, names a file outside the pipe folder, is too long for a socket address,
// or when the pipe folder is unsafe (PreparePipeDirectory fails).
std::optional<std::string> PipeSocketPath(const std::string& pipePath);

// Stands in for WaitNamedPipe: true as soon as the socket file of pipePath exists (and is a
// socket), without connecting; false after `timeout` otherwise.
bool WaitNamedPipe(const std::string& pipePath, std::chrono::milliseconds timeout);

// Stands in for CallNamedPipe: connects (retrying while the socket is missing or refuses, for at
// most `timeout`, so a stale socket file of a crashed server is survived), sends `request` as one
// message, receives one message of at most `replyCapacity` bytes into `reply`, closes.
// `bytesRead` is the size of the reply. False on any failure, a reply longer than the capacity
// included. The reply is awaited without a time limit; a cancel (from any thread) ends the wait
// and every retry at once with false.
bool CallNamedPipe(const std::string& pipePath, const void* request, std::size_t requestSize,
                   void* reply, std::size_t replyCapacity, std::size_t& bytesRead,
                   std::chrono::milliseconds timeout, const TCancelSignal* cancel = nullptr);

// Removes the socket file of a pipe whose server has gone without removing it (a crash, a
// SIGKILL): one that refuses connections. A socket that a server still listens on is left alone.
void RemoveStalePipeSocket(const std::string& pipePath);

// The names of the socket files in the pipe folder (nothing when it is missing or unsafe).
std::vector<std::string> PipeSocketNames();
// Removes the socket file `name` of the pipe folder, whatever listens on it; a file that is not
// a socket (a link included) is left alone.
void RemovePipeSocket(const std::string& name);

// Which socket file the pipe names at the moment (its inode), so that a caller looks at each new
// one once; 0 when there is none.
std::uint64_t PipeSocketIdentity(const std::string& pipePath);

// An exclusive hold on a pipe name among all programs of this user: a lock file NAME.lock in the
// pipe folder (never through a link), held while the object lives. Held() is false when another
// holds it or the pipe folder is unsafe.
class TPipeNameLock {
 public:
  explicit TPipeNameLock(const std::string& pipeName);
  bool Held() const { return FFile.IsValid(); }

 private:
  TUniqueFd FFile;
};

// The steps of one exchange, for callers that look at the other side before they send.

// Connects to the pipe, retrying while its socket is missing or refuses, until `deadline` or a
// cancel. An invalid descriptor when no connection came.
TUniqueFd ConnectNamedPipe(const std::string& pipePath, const TDeadline& deadline,
                           const TCancelSignal* cancel);

// The process that serves a connected pipe socket, as the operating system saw it when that
// process began to listen (SO_PEERCRED); -1 when it cannot be told.
pid_t PipePeerProcess(int socket);

enum class TPipeIoResult { Done, Failed, TimedOut, Cancelled };
// One message out, whole or not at all.
TPipeIoResult SendPipeMessage(int socket, const void* message, std::size_t size);
// One message in, at most `capacity` bytes (a longer one fails), awaited until `deadline` or a
// cancel. A connection closed without a message fails.
TPipeIoResult ReceivePipeMessage(int socket, void* buffer, std::size_t capacity,
                                 std::size_t& bytesRead, const TDeadline& deadline,
                                 const TCancelSignal* cancel);
