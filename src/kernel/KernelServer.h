#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kernel/KernelLauncher.h"
#include "kernel/PipeClient.h"
#include "platform/Deadline.h"
#include "platform/Process.h"

// A kernel program we started and the pipe it serves: what a pipe kernel and a library in our
// kernel host share. Owns the process, the pipe client and the cancel switch of every wait.
//
// A connection is used only when the process serving the pipe is the program started here, one
// of its descendants, or a member of its process group (a launcher script's server, left behind
// when the script exited); any other server is refused before anything is sent to it, with a
// message naming it.
//
// Threads: one at a time, except Cancel and Kill, which any thread may call at any moment.
class TKernelServer {
 public:
  TKernelServer(std::string pipeName, std::optional<std::chrono::milliseconds> replyWait);
  ~TKernelServer();
  TKernelServer(const TKernelServer&) = delete;
  TKernelServer& operator=(const TKernelServer&) = delete;

  const std::string& PipeName() const { return FPipeName; }

  // Takes over a launched program. If Kill came first, it is ended at once.
  void Adopt(std::unique_ptr<TProcess> process);
  bool Launched() const { return FClient != nullptr; }
  pid_t ProcessId() const { return FPid.load(); }

  // Waits for the pipe's socket (see WaitForPipeKernel).
  TPipeKernelStart WaitForPipe(std::chrono::milliseconds wait);

  // One command; the errors of TPipeClient, and the refusal of a stranger's server.
  std::string Exchange(const std::string& command);
  std::string ExchangeLong(const std::string& command, std::size_t maxLength);
  // A command whose reply may be long (TPipeClient::SendLongReplyCommand).
  std::string ExchangeLongReply(const std::string& command);

  TProcessState ProcessState();
  // The process state once it has ended, or as it stands after `wait`.
  TProcessState AwaitEnd(std::chrono::milliseconds wait);

  bool Cancelled() const { return FCancel.IsCancelled(); }
  bool Killed() const { return FKilled.load(); }

  void Cancel() { FCancel.Cancel(); }
  void Kill();
  // "shutdown" with its reply awaited at most `grace` (unless cancelled, killed, or the program
  // failed), then the process group is ended and the program reaped, and a socket file it left
  // is removed. A second call does nothing.
  void ShutDown(std::chrono::milliseconds grace);

 private:
  void CheckPeer(pid_t peer) const;

  std::string FPipeName;
  std::optional<std::chrono::milliseconds> FReplyWait;
  TCancelSignal FCancel;
  std::atomic<bool> FKilled{false};
  std::atomic<pid_t> FPid{-1};
  std::mutex FProcessMutex;  // guards FProcess against Kill from another thread
  std::unique_ptr<TProcess> FProcess;
  std::unique_ptr<TPipeClient> FClient;  // destroyed before the process
  bool FShutDown = false;
};
