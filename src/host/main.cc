// kalibrix-kernel-host: loads a kernel library in a process of its own and serves it over a pipe,
// or runs the interface check's library steps. See kernel/KernelHost.h.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/LibraryCheck.h"
#include "kalibrix_kernel.h"
#include "kernel/KernelHost.h"
#include "kernel/LibraryExports.h"
#include "platform/Formatting.h"

namespace {

void Answer(const char* command, char* reply, size_t replySize, void* userData) {
  const auto& library = *static_cast<const TLibraryExports*>(userData);
  std::string answer;
  try {
    answer = AnswerHostCommand(library, command);
  } catch (...) {
    answer = "!The kernel host could not answer.";  // nothing may cross into the C server
  }
  const std::size_t length = std::min(answer.size(), replySize - 1);
  std::memcpy(reply, answer.data(), length);
  reply[length] = '\0';
}

int Serve(const char* pipeName, const std::string& fileName) {
  std::unique_ptr<TLibraryExports> library;
  try {
    library = std::make_unique<TLibraryExports>(fileName);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kalibrix-kernel-host: %s\n", error.what());
    return kHostExitLibraryNotLoadable;
  }
  return kx_serve_pipe_sized(pipeName, kHostMaxCommandLength, Answer, library.get()) == 0 ? 0 : 1;
}

int Check(const std::string& fileName, char decimalSeparator, const std::vector<double>& midpoint) {
  // A library that crashes leaves no core file behind.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  // The records keep standard output to themselves: what the library prints goes to stderr.
  const int records = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (records < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("kalibrix-kernel-host");
    return 1;
  }
  return RunLibraryCheck(fileName, decimalSeparator, midpoint, records);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--serve") == 0) return Serve(argv[2], argv[3]);
  if (argc >= 3 && std::strcmp(argv[1], "--check") == 0) {
    std::vector<double> midpoint;
    for (int i = 4; i < argc; ++i)
      midpoint.push_back(static_cast<double>(TextToExtended(argv[i], '.')));
    return Check(argv[2], argc >= 4 && argv[3][0] != '\0' ? argv[3][0] : '.', midpoint);
  }
  std::fputs(
      "usage: kalibrix-kernel-host --serve PIPE_NAME LIBRARY\n"
      "       kalibrix-kernel-host --check LIBRARY [DECIMAL_SEPARATOR [COORDINATE...]]\n"
      "Started by Kalibrix: serves a kernel library over a pipe in a process of its own, or runs\n"
      "the interface check's library steps.\n",
      stderr);
  return kHostExitUsage;
}
