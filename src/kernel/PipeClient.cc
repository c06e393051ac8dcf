#include "kernel/PipeClient.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/Kernel.h"
#include "platform/Errors.h"
#include "platform/LocalPipe.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kPipeWait = 100ms;       // for the pipe to exist
constexpr auto kInstanceWait = 5000ms;  // for a connection to the pipe

constexpr std::size_t kReplyHeaderSize = offsetof(TPipeMessage, Text);

const char* const kNoPipe = "PIPE does not exist.";
const char* const kNoResponse = "PIPE did not respond.";

// The command as a timeout message names it: a "calc" by its word only.
std::string CommandName(const std::string& command) {
  if (command.rfind("calc", 0) == 0) return "calc";
  return command.substr(0, 40);
}

[[noreturn]] void RaiseTimeout(const std::string& command, std::chrono::milliseconds wait) {
  throw ETimeoutError("No reply to \"" + CommandName(command) + "\" within " +
                      MillisecondsText(wait) + ".");
}

// The reply text: up to its first zero byte, at most TextLength characters.
std::string ReplyText(const TPipeMessage& reply) {
  // A reply too short to carry its TextLength carries no text either.
  if (reply.TotalSize < kReplyHeaderSize) return {};
  const std::size_t available = ::strnlen(reply.Text, sizeof reply.Text);
  return std::string(reply.Text, std::min<std::size_t>(available, reply.TextLength));
}

// The command ending in a zero byte, as a request counts it (one that ends in one already keeps
// it alone).
std::string ZeroTerminated(const std::string& command) {
  if (command.empty()) throw ERangeError("An empty command cannot be sent to the pipe kernel.");
  std::string text = command;
  if (text.back() != '\0') text.push_back('\0');
  return text;
}

}  // namespace

TPipeClient::TPipeClient(const std::string& serverName, const std::string& pipeName,
                         TCancelSignal* cancel)
    : FPipePath("\\\\" + (serverName.empty() ? std::string(".") : serverName) + "\\pipe\\" +
                pipeName),
      FCancel(cancel != nullptr ? cancel : &FOwnCancel) {}

TPipeClient::~TPipeClient() {
  try {
    Shutdown(kKernelGracePeriod);
  } catch (const std::exception&) {
    // The server is gone or hung; whoever owns its process ends it.
  }
}

std::size_t TPipeClient::Call(const void* request, std::size_t requestSize, void* reply,
                              std::size_t replyCapacity, TReplyWait replyWait,
                              const std::string& command) {
  if (FCancel->IsCancelled()) throw EKalibrixError(kNoResponse);
  if (!WaitNamedPipe(FPipePath, kPipeWait)) throw EKalibrixError(kNoPipe);

  const TDeadline deadline = replyWait ? TDeadline::After(*replyWait) : TDeadline::Never();
  TUniqueFd socket =
      ConnectNamedPipe(FPipePath, deadline.Earlier(TDeadline::After(kInstanceWait)), FCancel);
  if (!socket.IsValid()) {
    if (replyWait && deadline.Expired()) RaiseTimeout(command, *replyWait);
    throw EKalibrixError(kNoResponse);
  }
  if (FPeerCheck) FPeerCheck(PipePeerProcess(socket.Get()));
  if (SendPipeMessage(socket.Get(), request, requestSize) != TPipeIoResult::Done) {
    throw EKalibrixError(kNoResponse);
  }
  // A short reply is read as a whole message, so what did not come must be zeros; a long one is
  // read only as far as it came, and zeroing all its 128 KB would cost more than the exchange.
  std::memset(reply, 0, std::min(replyCapacity, sizeof(TPipeMessage)));
  std::size_t bytesRead = 0;
  switch (ReceivePipeMessage(socket.Get(), reply, replyCapacity, bytesRead, deadline, FCancel)) {
    case TPipeIoResult::Done:
      return bytesRead;
    case TPipeIoResult::TimedOut:
      RaiseTimeout(command, *replyWait);
    default:
      throw EKalibrixError(kNoResponse);
  }
}

void TPipeClient::Transact(const TPipeMessage& request, TPipeMessage& reply) {
  if (request.TextLength > kPipeMaxRequestTextLength) {
    throw ERangeError("A pipe request of " + std::to_string(request.TextLength) +
                      " text bytes does not fit into a pipe message; at most " +
                      std::to_string(kPipeMaxRequestTextLength) + " are allowed.");
  }
  TPipeMessage outgoing = request;
  outgoing.TotalSize = request.TextLength + kPipeRequestOverhead;
  const std::size_t received =
      Call(&outgoing, outgoing.TotalSize, &reply, sizeof reply, std::nullopt, "");
  reply.TotalSize = static_cast<std::uint32_t>(received);
}

std::string TPipeClient::Exchange(const std::string& command, std::size_t maxLength,
                                  std::size_t maxReplyLength, TReplyWait replyWait) {
  const std::string text = ZeroTerminated(command);
  if (text.size() - 1 > maxLength) {
    throw ERangeError("The pipe command of " + std::to_string(text.size() - 1) +
                      " characters is too long; a pipe message holds at most " +
                      std::to_string(maxLength) + " characters.");
  }
  // The layout of TPipeMessage, as long as the text needs: the two sizes, the text with its zero
  // byte, three bytes of padding.
  const auto textLength = static_cast<std::uint32_t>(text.size());
  const std::uint32_t totalSize = textLength + kPipeRequestOverhead;
  std::vector<char> request(totalSize, '\0');
  std::memcpy(request.data(), &totalSize, sizeof totalSize);
  std::memcpy(request.data() + sizeof totalSize, &textLength, sizeof textLength);
  // The text travels up to its first zero byte; the rest of its length stays zero.
  std::memcpy(request.data() + offsetof(TPipeMessage, Text), text.c_str(),
              std::strlen(text.c_str()) + 1);

  if (maxReplyLength <= kPipeMaxReplyTextLength) {
    TPipeMessage reply;
    reply.TotalSize = static_cast<std::uint32_t>(
        Call(request.data(), request.size(), &reply, sizeof reply, replyWait, command));
    return ReplyText(reply);
  }
  // A long reply: the same layout, as long as the text needs (and a zero byte more).
  const std::size_t capacity = kReplyHeaderSize + maxReplyLength + 1;
  if (FLongReply.size() < capacity) FLongReply.resize(capacity);
  const std::size_t received =
      Call(request.data(), request.size(), FLongReply.data(), capacity, replyWait, command);
  if (received < kReplyHeaderSize) return {};
  std::uint32_t replyLength = 0;
  std::memcpy(&replyLength, FLongReply.data() + offsetof(TPipeMessage, TextLength),
              sizeof replyLength);
  const char* replyText = FLongReply.data() + kReplyHeaderSize;
  const std::size_t available = ::strnlen(replyText, received - kReplyHeaderSize);
  return std::string(replyText, std::min<std::size_t>(available, replyLength));
}

std::string TPipeClient::SendCommand(const std::string& command, TReplyWait replyWait) {
  return Exchange(command, kPipeMaxRequestTextLength - 1, kPipeMaxReplyTextLength, replyWait);
}

std::string TPipeClient::SendLongReplyCommand(const std::string& command, TReplyWait replyWait) {
  return Exchange(command, kPipeMaxRequestTextLength - 1, kPipeMaxLongReplyLength, replyWait);
}

std::string TPipeClient::SendLongCommand(const std::string& command, std::size_t maxLength,
                                         TReplyWait replyWait) {
  return Exchange(command, maxLength, kPipeMaxLongReplyLength, replyWait);
}

void TPipeClient::Shutdown(TReplyWait replyWait) {
  if (FShutdownSent) return;
  FShutdownSent = true;
  SendCommand("shutdown", replyWait);
}

void TPipeClient::Cancel() { FCancel->Cancel(); }
