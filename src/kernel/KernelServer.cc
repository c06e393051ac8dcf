#include "kernel/KernelServer.h"

#include "platform/Errors.h"
#include "platform/LocalPipe.h"

namespace {

using namespace std::chrono_literals;

std::string PeerText(pid_t peer) {
  if (peer <= 0) return "a process that cannot be told";
  const std::string name = ProcessCommandName(peer);
  return "process " + std::to_string(peer) + (name.empty() ? "" : " (" + name + ")");
}

}  // namespace

TKernelServer::TKernelServer(std::string pipeName,
                             std::optional<std::chrono::milliseconds> replyWait)
    : FPipeName(std::move(pipeName)), FReplyWait(replyWait) {}

TKernelServer::~TKernelServer() {
  // Without ShutDown (an exception during set-up): nothing is asked, everything is ended.
  FCancel.Cancel();
  FClient.reset();
  std::lock_guard lock(FProcessMutex);
  FProcess.reset();
}

void TKernelServer::Adopt(std::unique_ptr<TProcess> process) {
  FClient = std::make_unique<TPipeClient>("", FPipeName, &FCancel);
  FClient->SetPeerCheck([this](pid_t peer) { CheckPeer(peer); });
  std::lock_guard lock(FProcessMutex);
  FPid = process->Id();
  FProcess = std::move(process);
  if (FKilled) FProcess->ForceEnd();
}

void TKernelServer::CheckPeer(pid_t peer) const {
  const pid_t kernel = FPid.load();
  if (peer > 0 &&
      (peer == kernel || ProcessGroupOf(peer) == kernel || IsProcessOrDescendant(peer, kernel))) {
    return;
  }
  throw EKalibrixError("The pipe " + FPipeName + " is served by " + PeerText(peer) +
                       ", which was not started for this kernel; nothing was sent to it.");
}

TPipeKernelStart TKernelServer::WaitForPipe(std::chrono::milliseconds wait) {
  if (FProcess == nullptr) return TPipeKernelStart::Failed;
  return WaitForPipeKernel(*FProcess, FPipeName, TDeadline::After(wait), &FCancel);
}

std::string TKernelServer::Exchange(const std::string& command) {
  return FClient->SendCommand(command, FReplyWait);
}

std::string TKernelServer::ExchangeLongReply(const std::string& command) {
  return FClient->SendLongReplyCommand(command, FReplyWait);
}

std::string TKernelServer::ExchangeLong(const std::string& command, std::size_t maxLength) {
  return FClient->SendLongCommand(command, maxLength, FReplyWait);
}

TProcessState TKernelServer::ProcessState() {
  std::lock_guard lock(FProcessMutex);
  return FProcess != nullptr ? FProcess->State() : TProcessState{};
}

TProcessState TKernelServer::AwaitEnd(std::chrono::milliseconds wait) {
  const TDeadline deadline = TDeadline::After(wait);
  for (;;) {
    const TProcessState state = ProcessState();
    if (state.Ended || deadline.Expired()) return state;
    SleepUntil(deadline.Earlier(TDeadline::After(1ms)), nullptr);
  }
}

void TKernelServer::Kill() {
  FKilled = true;
  FCancel.Cancel();
  std::lock_guard lock(FProcessMutex);
  if (FProcess != nullptr) FProcess->ForceEnd();
}

void TKernelServer::ShutDown(std::chrono::milliseconds grace) {
  if (FShutDown) return;
  FShutDown = true;
  // A program that crashed or failed has no server left to ask (a launcher that ended well
  // may have one).
  if (FClient != nullptr && !FCancel.IsCancelled() && !ProcessState().Failed()) {
    try {
      FClient->Shutdown(grace);
    } catch (const std::exception&) {
      // Not answered, or a stranger's pipe: the process is ended below either way.
    }
  }
  std::lock_guard lock(FProcessMutex);
  if (FProcess == nullptr) return;
  FProcess->ForceEnd();
  // The pipe's name is this kernel's alone and its server has gone with the process group, so a
  // socket file nobody listens on any more (left by a crash, say) is a stale one of ours.
  RemoveStalePipeSocket("\\\\.\\pipe\\" + FPipeName);
}
