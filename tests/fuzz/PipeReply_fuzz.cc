// Pipe replies of arbitrary bytes (shorter than 8 bytes, longer than 1033, without a zero byte,
// with any TextLength) from a real server socket: SendCommand gives exactly the text the reply
// carries or fails with "PIPE did not respond.", and reading the text as a cost either gives a
// number or raises EConvertError.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "FuzzSupport.h"
#include "kernel/PipeClient.h"
#include "platform/Errors.h"
#include "platform/Formatting.h"
#include "platform/LocalPipe.h"

namespace {

constexpr const char* kPipeName = "KalibrixFuzz";

// Answers every connection with the bytes of the current input, one message each.
class TReplyServer {
 public:
  TReplyServer() {
    setenv("XDG_RUNTIME_DIR", PrivateTempFolder().c_str(), 1);
    const std::string socketPath = PreparePipeDirectory() + "/" + kPipeName;
    FListener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(FListener >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    FUZZ_CHECK(socketPath.size() < sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    FUZZ_CHECK(::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    FUZZ_CHECK(::listen(FListener, 4) == 0);
    std::thread([this] { Serve(); }).detach();
  }

  void SetReply(std::string reply) {
    std::lock_guard lock(FMutex);
    FReply = std::move(reply);
  }

 private:
  void Serve() {
    for (;;) {
      const int connection = ::accept(FListener, nullptr, nullptr);
      if (connection < 0) continue;
      char request[2048];
      if (::recv(connection, request, sizeof request, 0) > 0) {
        std::string reply;
        {
          std::lock_guard lock(FMutex);
          reply = FReply;
        }
        (void)::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      ::close(connection);
    }
  }

  int FListener = -1;
  std::mutex FMutex;
  std::string FReply;
};

// The text a reply carries: up to its first zero byte within the text area, at most TextLength
// characters; nothing for a reply too short to hold TextLength.
std::string ExpectedText(const std::string& reply) {
  if (reply.size() < 8) return {};
  uint32_t textLength;
  std::memcpy(&textLength, reply.data() + 4, sizeof textLength);
  const std::string area = reply.substr(8, 1025);
  const size_t zero = std::min(area.find('\0'), area.size());
  return area.substr(0, std::min<size_t>(zero, textLength));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TReplyServer server;
  const std::string reply(AsText(data, size));
  server.SetReply(reply);

  TPipeClient client("", kPipeName);
  std::string text;
  try {
    text = client.SendCommand("calc 1.5 -2 0.25");
  } catch (const EKalibrixError& error) {
    FUZZ_CHECK(std::string(error.what()) == "PIPE did not respond.");
    FUZZ_CHECK(reply.empty() || reply.size() > sizeof(TPipeMessage));
    return 0;
  }
  FUZZ_CHECK(!reply.empty() && reply.size() <= sizeof(TPipeMessage));
  FUZZ_CHECK(text == ExpectedText(reply));
  try {
    (void)TextToExtended(text, '.');
  } catch (const EConvertError&) {
  }
  return 0;
}
