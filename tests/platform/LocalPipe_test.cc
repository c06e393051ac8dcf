/*
 * Tests message pipes that carry Windows-style names but are Unix sockets in a folder private to
 * the user. One group checks where that folder lies, how it is created and when it is refused;
 * another checks which pipe names map to a socket file. The rest talks to a small server thread
 * that takes one connection, reads one request and sends one reply. Those tests must connect once,
 * because the server's thread is joined at the end and would otherwise wait for a client forever.
 */
#include "platform/LocalPipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/Errors.h"
#include "support/TempFolder.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each test gets its own XDG_RUNTIME_DIR, so the pipe folder is private to it.
class LocalPipeTest : public ::testing::Test {
 protected:
  fs::path PipeFolder() const { return FRuntime.Path() / "kalibrix"; }

  TTempFolder FRuntime{"kxpipe"};
  // Built from the path of the folder above, so it has to be declared after it; it is also
  // destroyed first, while that folder still exists.
  TPrivateRuntimeDir FRuntimeDir{FRuntime.Path()};
};

// A listening socket at the pipe's socket file, answering one request by `answer`.
class TOneShotServer {
 public:
  // The socket is bound and listening before the thread starts, so a client may connect as soon as
  // the constructor returns, even if accept has not been reached.
  TOneShotServer(const std::string& pipePath, std::string reply) : FReply(std::move(reply)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, PipeSocketPath(pipePath).value().c_str());
    // A SEQPACKET socket keeps message boundaries, so a single recv gets one whole request.
    FListener = TUniqueFd(::socket(AF_UNIX, SOCK_SEQPACKET, 0));
    EXPECT_EQ(::bind(FListener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(FListener.Get(), 1), 0);
    FThread = std::thread([this] {
      TUniqueFd connection(::accept(FListener.Get(), nullptr, nullptr));
      char buffer[64];
      const ssize_t received = ::recv(connection.Get(), buffer, sizeof buffer, 0);
      // recv returns -1 on failure, which is stored as an empty request and never used as a
      // length.
      FRequest.assign(buffer, received > 0 ? received : 0);
      ::send(connection.Get(), FReply.data(), FReply.size(), MSG_NOSIGNAL);
    });
  }
  ~TOneShotServer() { FThread.join(); }
  std::string Request() {
    // Joining first makes sure that the thread has finished writing the request before it is read
    // here.
    FThread.join();
    // The destructor joins without checking, and joining a finished, already joined thread throws.
    // An empty thread takes its place.
    FThread = std::thread([] {});
    return FRequest;
  }

 private:
  std::string FReply;
  std::string FRequest;
  TUniqueFd FListener;
  std::thread FThread;
};

TEST_F(LocalPipeTest, ThePipeFolderFollowsXdgRuntimeDirOnlyWhenAbsolute) {
  EXPECT_EQ(PipeDirectoryPath(), (FRuntime.Path() / "kalibrix").string());
  ::setenv("XDG_RUNTIME_DIR", "relative/run", 1);
  // A relative path is ignored as if the variable were not set; the effective user id in the name
  // keeps the folders of different users apart.
  EXPECT_EQ(PipeDirectoryPath(), "/tmp/kalibrix-" + std::to_string(::geteuid()));
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(PipeDirectoryPath(), "/tmp/kalibrix-" + std::to_string(::geteuid()));
}

TEST_F(LocalPipeTest, ThePipeFolderIsCreatedPrivate) {
  ::umask(022);
  EXPECT_EQ(PreparePipeDirectory(), PipeFolder().string());
  struct stat info {};
  ASSERT_EQ(::lstat(PipeFolder().c_str(), &info), 0);
  // A umask of 022 alone would leave 0755, so 0700 shows that the mode was asked for explicitly.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(PreparePipeDirectory(), PipeFolder().string());  // an existing one is fine
}

TEST_F(LocalPipeTest, AnUnsafePipeFolderIsRefused) {
  const fs::path elsewhere = FRuntime.Path() / "elsewhere";
  // The link's target is an ordinary folder, set to 0700 next, so the link itself is the only
  // reason left to refuse it.
  fs::create_directory(elsewhere);
  ::chmod(elsewhere.c_str(), 0700);
  struct TCase {
    const char* Name;
    std::function<void()> Make;
  };
  const std::vector<TCase> cases = {
      {"symbolic link", [&] { fs::create_directory_symlink(elsewhere, PipeFolder()); }},
      {"open to others",
       [&] {
         fs::create_directory(PipeFolder());
         ::chmod(PipeFolder().c_str(), 0755);
       }},
      {"open to the group",
       [&] {
         fs::create_directory(PipeFolder());
         ::chmod(PipeFolder().c_str(), 0770);
       }},
      {"a plain file", [&] { std::ofstream(PipeFolder()) << "x"; }},
  };
  for (const TCase& c : cases) {
    // remove_all deletes a symbolic link without following it, so the target folder survives into
    // the next cases.
    fs::remove_all(PipeFolder());
    c.Make();
    EXPECT_THROW(PreparePipeDirectory(), EInOutError) << c.Name;
    EXPECT_FALSE(PipeSocketPath("\\\\.\\pipe\\Kalibrix").has_value()) << c.Name;
    EXPECT_FALSE(WaitNamedPipe("\\\\.\\pipe\\Kalibrix", 10ms)) << c.Name;
  }
}

TEST_F(LocalPipeTest, AFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
  fs::create_directory(PipeFolder());
  ::chmod(PipeFolder().c_str(), 0700);
  // The mode is already 0700, which leaves the owner as the one thing wrong.
  ASSERT_EQ(::chown(PipeFolder().c_str(), 65534, 65534), 0);
  EXPECT_THROW(PreparePipeDirectory(), EInOutError);
}

TEST_F(LocalPipeTest, OnlyLocalPlainPipeNamesMapToSocketFiles) {
  EXPECT_EQ(PipeSocketPath("\\\\.\\pipe\\Kalibrix"), (PipeFolder() / "Kalibrix").string());
  // Refused are another machine, an empty name, a name that would leave the folder, one with a
  // slash in it, forward slashes as the prefix and a name without any prefix.
  for (const char* path : {"\\\\server\\pipe\\Kalibrix", "\\\\.\\pipe\\", "\\\\.\\pipe\\..",
                           "\\\\.\\pipe\\a/b", "//./pipe/Kalibrix", "Kalibrix"}) {
    EXPECT_FALSE(PipeSocketPath(path).has_value()) << path;
  }
  // A Unix socket address holds a path of only about a hundred bytes, so 200 characters cannot
  // fit.
  EXPECT_FALSE(PipeSocketPath("\\\\.\\pipe\\" + std::string(200, 'n')).has_value());
}

TEST_F(LocalPipeTest, WaitNamedPipeLooksForTheSocketWithoutConnecting) {
  const std::string pipe = "\\\\.\\pipe\\Waited";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WaitNamedPipe(pipe, 100ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  TOneShotServer server(pipe, "x");
  EXPECT_TRUE(WaitNamedPipe(pipe, 100ms));
  // The server is still waiting for its one connection: the wait did not take it.
  std::size_t bytesRead = 0;
  char reply[8];
  EXPECT_TRUE(CallNamedPipe(pipe, "ping", 4, reply, sizeof reply, bytesRead, 1000ms));
  EXPECT_EQ(server.Request(), "ping");
  EXPECT_EQ(bytesRead, 1u);
}

TEST_F(LocalPipeTest, CallNamedPipeRefusesAReplyLongerThanTheBuffer) {
  const std::string pipe = "\\\\.\\pipe\\Long";
  TOneShotServer server(pipe, "123456789");
  std::size_t bytesRead = 0;
  char reply[8];
  // The reply has 9 bytes and the buffer 8: the call fails as a whole and does not hand over a
  // shortened message.
  EXPECT_FALSE(CallNamedPipe(pipe, "ping", 4, reply, sizeof reply, bytesRead, 1000ms));
}

TEST_F(LocalPipeTest, CallNamedPipeFailsWithNoServerAfterItsTimeout) {
  std::size_t bytesRead = 0;
  char reply[8];
  EXPECT_FALSE(
      CallNamedPipe("\\\\.\\pipe\\Nobody", "ping", 4, reply, sizeof reply, bytesRead, 50ms));
}

TEST_F(LocalPipeTest, AConnectionShowsItsServerAndTheReplyWaitHasADeadline) {
  const std::string pipe = "\\\\.\\pipe\\Peer";
  EXPECT_FALSE(ConnectNamedPipe(pipe, TDeadline::After(20ms), nullptr).IsValid());
  TOneShotServer server(pipe, "");  // answers with an empty message, after the request
  TUniqueFd socket = ConnectNamedPipe(pipe, TDeadline::After(1000ms), nullptr);
  ASSERT_TRUE(socket.IsValid());
  EXPECT_EQ(PipePeerProcess(socket.Get()), ::getpid());  // the server is a thread of this test
  char reply[8];
  std::size_t bytesRead = 0;
  // The server is still waiting for a request, so no reply can arrive and the deadline has to end
  // the wait.
  EXPECT_EQ(ReceivePipeMessage(socket.Get(), reply, sizeof reply, bytesRead, TDeadline::After(20ms),
                               nullptr),
            TPipeIoResult::TimedOut);
  TCancelSignal cancel;
  // Raised before the wait begins, so even a wait without a deadline must return.
  cancel.Cancel();
  EXPECT_EQ(
      ReceivePipeMessage(socket.Get(), reply, sizeof reply, bytesRead, TDeadline::Never(), &cancel),
      TPipeIoResult::Cancelled);
  // Neither failed wait has damaged the connection. Sending the request also releases the server
  // thread, which Request() then joins.
  EXPECT_EQ(SendPipeMessage(socket.Get(), "ping", 4), TPipeIoResult::Done);
  EXPECT_EQ(server.Request(), "ping");
}

TEST(UniqueFdTest, ClosesItsDescriptorAndHandsItOverOnMove) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  {
    TUniqueFd first(fds[0]);
    // The moved-from object must give up the descriptor, or both destructors would close the same
    // number.
    TUniqueFd second(std::move(first));
    EXPECT_FALSE(first.IsValid());
    EXPECT_EQ(second.Get(), fds[0]);
  }
  // F_GETFD fails on a closed descriptor, which shows that the second owner closed it at the end
  // of the block.
  EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);
}

}  // namespace
