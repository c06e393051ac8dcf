#pragma once

#include <atomic>
#include <string>

#include "kernel/PipeDataStructures.h"

// Carries text commands to a pipe kernel and brings back its replies. Every command is one
// exchange of its own: connect, write one message, read one message, disconnect. Used by one
// thread at a time (Cancel excepted).
class TPipeClient {
 public:
  // Builds the pipe path "\\SERVER\pipe\NAME" ("." when serverName is empty); connects nothing.
  TPipeClient(const std::string& serverName, const std::string& pipeName);
  // Sends "shutdown" unless Shutdown() already did; a failure is swallowed, since a destructor
  // must not throw. Destroy a client only when the server is meant to end.
  ~TPipeClient();
  TPipeClient(const TPipeClient&) = delete;
  TPipeClient& operator=(const TPipeClient&) = delete;

  const std::string& PipePath() const { return FPipePath; }

  // One raw exchange. Raises EKalibrixError "PIPE does not exist." when the pipe is not there
  // within 100 ms and "PIPE did not respond." when no connection comes within 5000 ms, a transfer
  // fails or the reply is longer than 1033 bytes. reply.TotalSize is the number of bytes
  // received. A request whose TextLength exceeds 1022 raises ERangeError.
  void Transact(const TPipeMessage& request, TPipeMessage& reply);

  // Wraps `command` in a message, transacts it and returns the reply text (the empty text for a
  // reply shorter than 8 bytes). An empty command, or one longer than 1021 characters, raises
  // ERangeError.
  std::string SendCommand(const std::string& command);

  // Sends "shutdown" (once; the destructor then sends nothing) and raises on failure.
  void Shutdown();

  // Thread-safe: makes a pending exchange and every later one fail promptly with
  // "PIPE did not respond." (used when the kernel is ended from another thread).
  void Cancel();

 private:
  std::string FPipePath;
  bool FShutdownSent = false;
  std::atomic<bool> FCancelled{false};
};
