/*
 * Checks the client side of the pipe protocol byte by byte: how a command is framed, how a reply
 * is cut to its text, and how an exchange ends when the server is missing, silent, refused or
 * cancelled. A scripted server in a thread of this process stands at the other end, taking one
 * connection for each prepared reply and recording what came in. The client opens a new connection
 * for each command and tries a "shutdown" when destroyed. A script therefore needs a reply for
 * that one too, unless the client was cancelled or shut down before.
 */
#include "kernel/PipeClient.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "KernelTestSupport.h"
#include "kalibrix_kernel.h"
#include "platform/Errors.h"
#include "platform/LocalPipe.h"

namespace {

using namespace std::chrono_literals;

// Kernels built on the SDK see the very record the client sends.
static_assert(sizeof(kx_pipe_message) == sizeof(TPipeMessage));
// Equal sizes alone would not notice two fields that changed places, so the offsets are compared
// as well.
static_assert(offsetof(kx_pipe_message, text_length) == offsetof(TPipeMessage, TextLength));
static_assert(offsetof(kx_pipe_message, text) == offsetof(TPipeMessage, Text));

// Built from a range, so zero bytes inside are kept; a construction from a C string would stop at
// the first one.
std::string Bytes(std::initializer_list<unsigned char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Writes the lowest byte first whatever the byte order of the machine: 1033, which is 0x0409,
// becomes 09 04 00 00.
std::string LittleEndian(std::uint32_t value) {
  return Bytes({static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)});
}

// A reply message as raw bytes: the two size fields, then `text` as given.
std::string RawReply(std::uint32_t textLength, const std::string& text) {
  // The first field is the true size, 8 bytes of header plus the text, so "OK" with its zero byte
  // gives 11. The second is taken from the caller unchecked, which lets a test send a length that
  // contradicts the text.
  return LittleEndian(static_cast<std::uint32_t>(8 + text.size())) + LittleEndian(textLength) +
         text;
}

// A server on the pipe "Raw" that answers each connection with fixed bytes and keeps what it was
// sent, byte for byte. With an empty reply it keeps the connection open without answering.
class TRawServer {
 public:
  TRawServer(std::vector<std::string> replies) : FReplies(std::move(replies)) {
    const std::optional<std::string> path = PipeSocketPath("\\\\.\\pipe\\Raw");
    EXPECT_TRUE(path.has_value());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path->c_str());
    // SOCK_SEQPACKET keeps message boundaries, so one recv returns one whole message and its size
    // can be compared exactly.
    FListener = TUniqueFd(::socket(AF_UNIX, SOCK_SEQPACKET, 0));
    EXPECT_EQ(::bind(FListener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The socket listens before the constructor returns, so a client made right after it can
    // connect even if the thread has not reached accept yet.
    EXPECT_EQ(::listen(FListener.Get(), 4), 0);
    FThread = std::thread([this] { Serve(); });
  }
  // Waits for Serve to get through its replies. With more replies than the client makes
  // connections, accept blocks and this join does not return.
  ~TRawServer() { FThread.join(); }

  std::vector<std::string> Received() {
    // Joining first makes FReceived complete and free of a data race. The empty thread put in its
    // place gives the destructor something to join, as a second join of the same thread would
    // throw.
    FThread.join();
    FThread = std::thread([] {});
    return FReceived;
  }

 private:
  void Serve() {
    for (const std::string& reply : FReplies) {
      TUniqueFd connection(::accept(FListener.Get(), nullptr, nullptr));
      char buffer[4096];
      const ssize_t received = ::recv(connection.Get(), buffer, sizeof buffer, 0);
      // A connection closed without data, or a failed recv, is recorded as an empty string, so it
      // still counts as an entry.
      FReceived.emplace_back(buffer, received > 0 ? received : 0);
      if (reply.empty()) {
        // Waits until the client gives up.
        ::recv(connection.Get(), buffer, sizeof buffer, 0);
      } else {
        ::send(connection.Get(), reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
  }

  std::vector<std::string> FReplies;
  std::vector<std::string> FReceived;
  TUniqueFd FListener;
  std::thread FThread;
};

// Only EKalibrixError is turned into text; an exception of another type leaves the helper and
// fails the test.
std::string PipeErrorOf(TPipeClient& client, const std::string& command) {
  try {
    client.SendCommand(command);
  } catch (const EKalibrixError& error) {
    return error.what();
  }
  return "no error";
}

class PipeClientTest : public TPipeFolderTest {};

TEST_F(PipeClientTest, BuildsThePipePathWithTheLocalServerByDefault) {
  EXPECT_EQ(TPipeClient("", "Kalibrix").PipePath(), "\\\\.\\pipe\\Kalibrix");
  EXPECT_EQ(TPipeClient("host", "KalibrixCheck").PipePath(), "\\\\host\\pipe\\KalibrixCheck");
}

TEST_F(PipeClientTest, SendsTextLengthPlusElevenBytesAndShutdownOnDestruction) {
  // Three commands and the "shutdown" of the destructor make four connections, hence four replies.
  // The client lives in a block of its own so that the last one is sent before Received joins the
  // server.
  const std::string ok = RawReply(3, std::string("OK\0", 3));
  TRawServer server({ok, ok, ok, ok});
  std::vector<std::string> replies;
  {
    TPipeClient client("", "Raw");
    replies.push_back(client.SendCommand("init"));
    replies.push_back(client.SendCommand(std::string("init\0", 5)));  // no second zero byte
    replies.push_back(client.SendCommand("hostname"));
  }
  EXPECT_EQ(replies, (std::vector<std::string>{"OK", "OK", "OK"}));
  const std::vector<std::string> received = server.Received();
  ASSERT_EQ(received.size(), 4u);
  // "init" and its zero byte give a TextLength of 5 and a message of 5 + 11 = 16 bytes. The first
  // 8 + 5 = 13 are compared; the 3 after them are left unchecked.
  const std::string init = LittleEndian(16) + LittleEndian(5) + std::string("init\0", 5);
  ASSERT_EQ(received[0].size(), 16u);
  EXPECT_EQ(received[0].substr(0, 13), init);
  EXPECT_EQ(received[1].substr(0, 13), init);
  ASSERT_EQ(received[2].size(), 20u);
  EXPECT_EQ(received[2].substr(0, 17), LittleEndian(20) + LittleEndian(9) + "hostname" + '\0');
  EXPECT_EQ(received[3].substr(8, 9), std::string("shutdown\0", 9));
}

TEST_F(PipeClientTest, TakesTheReplyTextUpToItsZeroByteAndItsTextLength) {
  struct TCase {
    std::string Reply;
    std::string Expected;
  };
  // The text ends at whichever comes first, the zero byte, the TextLength or the end of the
  // record. A length of 1 cuts "OK" to "O", and one of 99 adds nothing to it.
  const std::vector<TCase> cases = {
      {RawReply(3, std::string("OK\0", 3)), "OK"},
      {RawReply(2, std::string("OK\0", 3)), "OK"},
      {RawReply(1, std::string("OK\0", 3)), "O"},
      {RawReply(0, std::string("OK\0", 3)), ""},
      {RawReply(99, "OK"), "OK"},  // the rest of the record is empty
      {RawReply(5000, std::string(1025, 'x')), std::string(1025, 'x')},  // no zero byte at all
      {Bytes({5, 0, 0}), ""},  // too short to carry a TextLength
  };
  std::vector<std::string> replies;
  for (const TCase& c : cases) replies.push_back(c.Reply);
  replies.push_back(RawReply(3, std::string("OK\0", 3)));  // for the shutdown
  TRawServer server(replies);
  // Declared after the server and so destroyed before it: the "shutdown" has to go out while the
  // server still waits for its last connection.
  TPipeClient client("", "Raw");
  for (const TCase& c : cases) {
    EXPECT_EQ(client.SendCommand("hostname"), c.Expected) << c.Reply.size() << " reply bytes";
  }
}

TEST_F(PipeClientTest, AReplyOverTheRecordSizeIsAFailure) {
  // 8 + 1026 is 1034 bytes, one more than the 1033 that the longest accepted reply takes.
  TRawServer server({RawReply(5000, std::string(1026, 'x')), RawReply(1, "")});
  TPipeClient client("", "Raw");
  EXPECT_EQ(PipeErrorOf(client, "hostname"), "PIPE did not respond.");
}

TEST_F(PipeClientTest, NoServerIsReportedQuickly) {
  TPipeClient client("", "Nobody");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PipeErrorOf(client, "init"), "PIPE does not exist.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(PipeErrorOf(client, "init"), "PIPE does not exist.");
  TPipeClient remote("elsewhere", "Kalibrix");
  EXPECT_EQ(PipeErrorOf(remote, "init"), "PIPE does not exist.");
}

TEST_F(PipeClientTest, RefusesEmptyAndOverlongCommandsBeforeSending) {
  TPipeClient client("", "Nobody");
  EXPECT_THROW(client.SendCommand(""), ERangeError);
  try {
    // The limit is 1021 characters: with the zero byte they make a TextLength of 1022, and 11 more
    // bytes give the full message of 1033.
    client.SendCommand(std::string(1022, 'c'));
    FAIL() << "an overlong command was sent";
  } catch (const ERangeError& error) {
    EXPECT_NE(std::string(error.what()).find("1022"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("1021"), std::string::npos) << error.what();
  }
  // The longest command that fits gets as far as the (missing) pipe.
  EXPECT_EQ(PipeErrorOf(client, std::string(1021, 'c')), "PIPE does not exist.");
}

TEST_F(PipeClientTest, TheLongestCommandArrivesWhole) {
  TRawServer server({RawReply(3, std::string("OK\0", 3)), RawReply(1, "")});
  {
    TPipeClient client("", "Raw");
    client.SendCommand(std::string(1021, 'c'));
  }
  const std::string received = server.Received().at(0);
  ASSERT_EQ(received.size(), 1033u);
  EXPECT_EQ(received.substr(8, 1022), std::string(1021, 'c') + '\0');
}

TEST_F(PipeClientTest, CancelEndsAnExchangeThatWaitsForAReply) {
  // One connection is all this server takes, which is enough because a cancelled client opens no
  // further ones. The empty reply keeps the exchange pending until Cancel.
  TRawServer server({""});
  TPipeClient client("", "Raw");
  std::thread canceller([&client] {
    std::this_thread::sleep_for(100ms);
    client.Cancel();
  });
  EXPECT_EQ(PipeErrorOf(client, "calc 1"), "PIPE did not respond.");
  canceller.join();
  // Later exchanges fail at once too, the shutdown of the destructor included.
  EXPECT_EQ(PipeErrorOf(client, "calc 1"), "PIPE did not respond.");
}

TEST_F(PipeClientTest, AReplyWaitEndsTheExchangeNamingTheCommandAndTheTime) {
  TRawServer server({"", ""});
  TPipeClient client("", "Raw");
  const auto start = std::chrono::steady_clock::now();
  try {
    client.SendCommand("server version", 100ms);
    FAIL() << "a reply that never came was taken";
  } catch (const ETimeoutError& error) {
    EXPECT_STREQ(error.what(), "No reply to \"server version\" within 100 ms.");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  try {
    client.SendCommand("calc 1 2 3", 50ms);
    FAIL() << "a reply that never came was taken";
  } catch (const ETimeoutError& error) {
    // The error gives the command without its parameters, "calc" for "calc 1 2 3", while the two
    // words of "server version" both appear.
    EXPECT_STREQ(error.what(), "No reply to \"calc\" within 50 ms.");
  }
  client.Cancel();  // no "shutdown" for a server that does not answer
}

TEST_F(PipeClientTest, APeerCheckThatRefusesTheServerSendsItNothing) {
  TRawServer server({RawReply(3, std::string("OK\0", 3))});
  // Declared outside the block of the client, because the check writes to it again during the
  // client's destructor.
  std::vector<pid_t> peers;
  {
    TPipeClient client("", "Raw");
    client.SetPeerCheck([&peers](pid_t peer) {
      peers.push_back(peer);
      throw EKalibrixError("not ours");
    });
    EXPECT_EQ(PipeErrorOf(client, "hostname"), "not ours");
  }  // the destructor's "shutdown" is refused too
  // The check runs once the connection stands but before anything is written, so the server sees a
  // connection that closes without a byte.
  EXPECT_EQ(server.Received(), std::vector<std::string>{""});
  ASSERT_FALSE(peers.empty());
  EXPECT_EQ(peers[0], ::getpid());  // the raw server runs in this process
}

TEST_F(PipeClientTest, ExplicitShutdownReportsFailureAndIsNotRepeated) {
  TPipeClient client("", "Nobody");
  EXPECT_THROW(client.Shutdown(), EKalibrixError);
  // The failed first attempt counts as the shutdown: the second call returns without trying the
  // pipe again.
  EXPECT_NO_THROW(client.Shutdown());
}

}  // namespace
