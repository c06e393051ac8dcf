#include "kernel/KernelServer.h"

#include "platform/Errors.h"
#include "platform/LocalPipe.h"

namespace {

using namespace std::chrono_literals;

// How long the end of a kernel waits for the helpers of its process group to go after SIGKILL.
constexpr auto kGroupEndWait = 1000ms;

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
  EndProcessGroup();
  FProcess.reset();
}

void TKernelServer::MakeClient() {
  FClient = std::make_unique<TPipeClient>("", FPipeName, &FCancel);
  FClient->SetPeerCheck([this](pid_t peer) { CheckPeer(peer); });
}

void TKernelServer::Adopt(std::unique_ptr<TProcess> process,
                          std::unique_ptr<TStandardErrorTail> errorTail) {
  MakeClient();
  FErrorTail = std::move(errorTail);
  std::lock_guard lock(FProcessMutex);
  FPid = process->Id();
  FProcess = std::move(process);
  if (FKilled) FProcess->ForceEnd();
}

bool TKernelServer::IsOurs(pid_t peer) const {
  const pid_t kernel = FPid.load();
  return peer > 0 &&
         (peer == kernel || ProcessGroupOf(peer) == kernel || IsProcessOrDescendant(peer, kernel));
}

void TKernelServer::CheckPeer(pid_t peer) const {
  if (IsOurs(peer)) return;
  throw EKalibrixError("The pipe " + FPipeName + " is served by " + PeerText(peer) +
                       ", which was not started for this kernel; nothing was sent to it.");
}

TPipeKernelStart TKernelServer::WaitForPipe(std::chrono::milliseconds wait,
                                            const std::string& otherName) {
  if (FProcess == nullptr) return TPipeKernelStart::Failed;
  std::uint64_t seen = 0;
  const auto servesOtherName = [&] { return ServesName(otherName, seen); };
  const TPipeKernelStart start =
      WaitForPipeKernel(*FProcess, FPipeName, TDeadline::After(wait), &FCancel,
                        otherName.empty() ? std::function<bool()>() : servesOtherName);
  if (start == TPipeKernelStart::Alternative) {
    FClient->Forget();
    FPipeName = otherName;
    MakeClient();
  }
  return start;
}

bool TKernelServer::ServesName(const std::string& name, std::uint64_t& seen) {
  const std::string pipePath = LocalPipePath(name);
  const std::uint64_t identity = PipeSocketIdentity(pipePath);
  // Each served socket file is looked at once: a stranger's is not connected to again and again
  // (a refusing one, bound but not yet listening, is tried again).
  if (identity == 0 || identity == seen) return false;
  const TUniqueFd socket = ConnectNamedPipe(pipePath, TDeadline::After(0ms), &FCancel);
  if (!socket.IsValid()) return false;
  seen = identity;
  return IsOurs(PipePeerProcess(socket.Get()));
}

std::vector<std::string> TKernelServer::LastErrorLines() {
  return FErrorTail != nullptr ? FErrorTail->LastLines() : std::vector<std::string>{};
}

std::string TKernelServer::Answered(const std::function<std::string()>& exchange) {
  FLastAnswered = false;
  std::string reply = exchange();
  FLastAnswered = true;
  return reply;
}

std::string TKernelServer::Exchange(const std::string& command) {
  return Answered([&] { return FClient->SendCommand(command, FReplyWait); });
}

std::string TKernelServer::ExchangeLongReply(const std::string& command) {
  return FClient->SendLongReplyCommand(command, FReplyWait);
}

std::string TKernelServer::ExchangeLong(const std::string& command, std::size_t maxLength) {
  return Answered([&] { return FClient->SendLongCommand(command, maxLength, FReplyWait); });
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
  EndProcessGroup();
}

void TKernelServer::EndProcessGroup() {
  if (FProcess == nullptr) return;
  FProcess->ForceEnd();
  // A helper of the kernel may still hold the socket for a moment after SIGKILL. Once the group
  // has gone, the pipe's name is this kernel's alone and nobody listens on it: a socket file
  // left there (by a crash, say) is a stale one of ours.
  AwaitProcessGroupEnd(FProcess->Id(), kGroupEndWait);
  RemoveStalePipeSocket(LocalPipePath(FPipeName));
}

void TKernelServer::ShutDown(std::chrono::milliseconds grace) {
  if (FShutDown) return;
  FShutDown = true;
  // A program that crashed or failed has no server left to ask (a launcher that ended well
  // may have one), and one that left its last request unanswered would not answer this one.
  if (FClient != nullptr && FLastAnswered && !FCancel.IsCancelled() && !ProcessState().Failed()) {
    try {
      FClient->Shutdown(grace);
    } catch (const std::exception&) {
      // Not answered, or a stranger's pipe: the process is ended below either way.
    }
  }
  std::lock_guard lock(FProcessMutex);
  EndProcessGroup();
}
