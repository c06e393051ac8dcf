#include "kernel/KernelLauncher.h"

#include <filesystem>
#include <optional>
#include <thread>

#include "platform/Errors.h"
#include "platform/LocalPipe.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string LocalPipePath(const std::string& pipeName) { return "\\\\.\\pipe\\" + pipeName; }

}  // namespace

std::string ReplacePipeNamePlaceholder(const std::string& arguments, const std::string& pipeName) {
  const std::string placeholder = kPipeNamePlaceholder;
  std::string result;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = arguments.find(placeholder, from);
    if (at == std::string::npos) break;
    result.append(arguments, from, at - from);
    result += pipeName;
    from = at + placeholder.size();
  }
  result.append(arguments, from, std::string::npos);
  return result;
}

std::unique_ptr<TProcess> LaunchPipeKernel(const std::string& fileName,
                                           const std::string& staticArguments,
                                           const std::string& pipeName) {
  const std::vector<std::string> arguments =
      SplitArguments(ReplacePipeNamePlaceholder(staticArguments, pipeName));
  // The kernel runs in its own folder, so it finds files that lie beside it.
  const std::string folder = std::filesystem::absolute(fileName).parent_path().string();
  return std::make_unique<TProcess>(fileName, arguments, folder);
}

bool WaitForPipeKernel(TProcess& process, const std::string& pipeName,
                       std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const std::string pipePath = LocalPipePath(pipeName);
  for (;;) {
    if (WaitNamedPipe(pipePath, 0ms)) return true;
    // A kernel that ended will never create its pipe; no reason to wait the full limit.
    if (!process.IsRunning() || Clock::now() >= deadline) return false;
    // A fine step: a search starts as soon as the kernel is ready, not up to a step later.
    std::this_thread::sleep_for(1ms);
  }
}
