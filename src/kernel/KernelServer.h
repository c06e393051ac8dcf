#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kernel/KernelLauncher.h"
#include "kernel/PipeClient.h"
#include "platform/Deadline.h"
#include "platform/Process.h"
#include "platform/StandardErrorTail.h"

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

  // Takes over a launched program, and the tail of its standard error when it has one. If Kill
  // came first, it is ended at once.
  void Adopt(std::unique_ptr<TProcess> process,
             std::unique_ptr<TStandardErrorTail> errorTail = nullptr);
  bool Launched() const { return FClient != nullptr; }
  pid_t ProcessId() const { return FPid.load(); }

  // Waits for the pipe's socket (see WaitForPipeKernel). With `otherName`, a socket of that name
  // served by the program (checked as every connection is) ends the wait too (Alternative):
  // the server then uses that name, and removes its socket with the kernel.
  TPipeKernelStart WaitForPipe(std::chrono::milliseconds wait, const std::string& otherName = {});

  // The last lines of the program's standard error (none without a tail).
  std::vector<std::string> LastErrorLines();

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
  // "shutdown" with its reply awaited at most `grace` (unless cancelled, killed, the program
  // failed, or its last exchange went unanswered: a hung server would only add the grace to its
  // end), then the process group is ended and the program reaped, and a socket file it left is
  // removed. A second call does nothing.
  void ShutDown(std::chrono::milliseconds grace);

 private:
  void CheckPeer(pid_t peer) const;
  bool IsOurs(pid_t peer) const;
  // True when the socket of `name`, new since `seen`, is served by the program; connects to it
  // without sending anything.
  bool ServesName(const std::string& name, std::uint64_t& seen);
  void MakeClient();
  // Under FProcessMutex: the process group ended, the program reaped, its stale socket removed.
  void EndProcessGroup();
  std::string Answered(const std::function<std::string()>& exchange);

  std::string FPipeName;
  std::optional<std::chrono::milliseconds> FReplyWait;
  TCancelSignal FCancel;
  std::atomic<bool> FKilled{false};
  bool FLastAnswered = true;  // the last exchange got its reply (or there was none yet)
  std::atomic<pid_t> FPid{-1};
  std::mutex FProcessMutex;  // guards FProcess against Kill from another thread
  std::unique_ptr<TProcess> FProcess;
  std::unique_ptr<TPipeClient> FClient;  // destroyed before the process
  std::unique_ptr<TStandardErrorTail> FErrorTail;
  bool FShutDown = false;
};
