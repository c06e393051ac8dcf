#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kernel/PipeDataStructures.h"
#include "platform/Deadline.h"

// Carries text commands to a pipe kernel and brings back its replies. Every command is one
// exchange of its own: connect, write one message, read one message, disconnect. Used by one
// thread at a time (Cancel excepted).
class TPipeClient {
 public:
  // Looks at the process serving the pipe before anything is sent to it; raises to refuse it.
  using TPeerCheck = std::function<void(pid_t peer)>;
  using TReplyWait = std::optional<std::chrono::milliseconds>;

  // Builds the pipe path "\\SERVER\pipe\NAME" ("." when serverName is empty); connects nothing.
  // `cancel` is the switch that ends its exchanges (a kernel's, shared with its other waits);
  // without one the client has a switch of its own.
  TPipeClient(const std::string& serverName, const std::string& pipeName,
              TCancelSignal* cancel = nullptr);
  // Sends "shutdown" unless Shutdown() already did, waiting at most a few seconds for the reply;
  // a failure is swallowed, since a destructor must not throw. Destroy a client only when the
  // server is meant to end.
  ~TPipeClient();
  TPipeClient(const TPipeClient&) = delete;
  TPipeClient& operator=(const TPipeClient&) = delete;

  const std::string& PipePath() const { return FPipePath; }

  // Every later exchange shows the serving process to `check` after connecting and before
  // sending; an exchange whose check raises sends nothing and raises that error.
  void SetPeerCheck(TPeerCheck check) { FPeerCheck = std::move(check); }

  // One raw exchange. Raises EKalibrixError "PIPE does not exist." when the pipe is not there
  // within 100 ms and "PIPE did not respond." when no connection comes within 5000 ms, a transfer
  // fails, the reply is longer than 1033 bytes or the exchange was cancelled. The reply is
  // awaited without a time limit. reply.TotalSize is the number of bytes received. A request
  // whose TextLength exceeds 1022 raises ERangeError.
  void Transact(const TPipeMessage& request, TPipeMessage& reply);

  // Wraps `command` in a message, transacts it and returns the reply text (the empty text for a
  // reply shorter than 8 bytes). An empty command, or one longer than 1021 characters, raises
  // ERangeError. With `replyWait` the whole exchange ends after that time with ETimeoutError
  // naming the command and the time.
  std::string SendCommand(const std::string& command, TReplyWait replyWait = std::nullopt);

  // The same for a server that reads longer requests (our own kernel host): the message has the
  // same layout, its text may hold up to `maxLength` characters, and so may the reply's (at
  // least kPipeMaxLongReplyLength).
  std::string SendLongCommand(const std::string& command, std::size_t maxLength,
                              TReplyWait replyWait = std::nullopt);

  // SendCommand for a command whose reply may be long (the residuals): its text may hold up to
  // kPipeMaxLongReplyLength characters.
  std::string SendLongReplyCommand(const std::string& command, TReplyWait replyWait = std::nullopt);

  // Sends "shutdown" (once; the destructor then sends nothing) and raises on failure.
  void Shutdown(TReplyWait replyWait = std::nullopt);

  // The server is reached another way from now on: the destructor asks nothing through this
  // client.
  void Forget() { FShutdownSent = true; }

  // Thread-safe: makes a pending exchange and every later one fail at once with
  // "PIPE did not respond." (used when the kernel is given up from another thread).
  void Cancel();

 private:
  std::string Exchange(const std::string& command, std::size_t maxLength,
                       std::size_t maxReplyLength, TReplyWait replyWait);
  // One exchange; the bytes of the reply received into `reply`.
  std::size_t Call(const void* request, std::size_t requestSize, void* reply,
                   std::size_t replyCapacity, TReplyWait replyWait, const std::string& command);

  std::string FPipePath;
  bool FShutdownSent = false;
  TCancelSignal FOwnCancel;
  TCancelSignal* FCancel;
  TPeerCheck FPeerCheck;
  // Where long replies arrive, kept from one exchange to the next: made and zeroed for each,
  // its 128 KB cost more than a whole exchange with the kernel host.
  std::vector<char> FLongReply;
};
