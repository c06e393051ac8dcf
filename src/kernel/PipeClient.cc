#include "kernel/PipeClient.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/Errors.h"
#include "platform/LocalPipe.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kPipeWait = 100ms;       // for the pipe to exist
constexpr auto kInstanceWait = 5000ms;  // for a connection to the pipe

constexpr std::size_t kReplyHeaderSize = offsetof(TPipeMessage, Text);

}  // namespace

TPipeClient::TPipeClient(const std::string& serverName, const std::string& pipeName)
    : FPipePath("\\\\" + (serverName.empty() ? std::string(".") : serverName) + "\\pipe\\" +
                pipeName) {}

TPipeClient::~TPipeClient() {
  try {
    Shutdown();
  } catch (const std::exception&) {
    // The server is gone or hung; whoever owns its process ends it.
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

  if (FCancelled) throw EKalibrixError("PIPE did not respond.");
  if (!WaitNamedPipe(FPipePath, kPipeWait)) throw EKalibrixError("PIPE does not exist.");

  reply = TPipeMessage{};
  std::size_t bytesRead = 0;
  if (!CallNamedPipe(FPipePath, &outgoing, outgoing.TotalSize, &reply, sizeof reply, bytesRead,
                     kInstanceWait, &FCancelled)) {
    throw EKalibrixError("PIPE did not respond.");
  }
  reply.TotalSize = static_cast<std::uint32_t>(bytesRead);
}

std::string TPipeClient::SendCommand(const std::string& command) {
  if (command.empty()) throw ERangeError("An empty command cannot be sent to the pipe kernel.");
  std::string text = command;
  if (text.back() != '\0') text.push_back('\0');
  if (text.size() > kPipeMaxRequestTextLength) {
    throw ERangeError("The pipe command of " + std::to_string(text.size() - 1) +
                      " characters is too long; a pipe message holds at most " +
                      std::to_string(kPipeMaxRequestTextLength - 1) + " characters.");
  }
  TPipeMessage request;
  request.TextLength = static_cast<std::uint32_t>(text.size());
  std::memcpy(request.Text, text.c_str(), std::strlen(text.c_str()) + 1);

  TPipeMessage reply;
  Transact(request, reply);

  // A reply too short to carry its TextLength carries no text either.
  if (reply.TotalSize < kReplyHeaderSize) return {};
  const std::size_t available = ::strnlen(reply.Text, sizeof reply.Text);
  return std::string(reply.Text, std::min<std::size_t>(available, reply.TextLength));
}

void TPipeClient::Shutdown() {
  if (FShutdownSent) return;
  FShutdownSent = true;
  SendCommand("shutdown");
}

void TPipeClient::Cancel() { FCancelled = true; }
