#include "kernel/KernelLauncher.h"

#include <atomic>
#include <filesystem>

#include "platform/Errors.h"
#include "platform/LocalPipe.h"

namespace {

using namespace std::chrono_literals;

// A fine step: a search starts as soon as the kernel is ready, not up to a step later.
constexpr auto kStartPollStep = 1ms;

std::string LocalPipePath(const std::string& pipeName) { return "\\\\.\\pipe\\" + pipeName; }

}  // namespace

std::string NextSearchPipeName() {
  static std::atomic<unsigned> counter{0};
  return "Kalibrix-" + std::to_string(CurrentProcessId()) + "-" + std::to_string(++counter);
}

std::string CheckPipeName() { return "KalibrixCheck-" + std::to_string(CurrentProcessId()); }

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

TPipeKernelStart WaitForPipeKernel(TProcess& process, const std::string& pipeName,
                                   const TDeadline& deadline, const TCancelSignal* cancel) {
  const std::string pipePath = LocalPipePath(pipeName);
  for (;;) {
    if (WaitNamedPipe(pipePath, 0ms)) return TPipeKernelStart::Ready;
    // A program that failed will never create its pipe; one that ended well may have left a
    // server behind that still does.
    if (process.State().Failed()) return TPipeKernelStart::Failed;
    if (deadline.Expired()) return TPipeKernelStart::TimedOut;
    if (SleepUntil(deadline.Earlier(TDeadline::After(kStartPollStep)), cancel)) {
      return TPipeKernelStart::Cancelled;
    }
  }
}

bool WaitForPipeKernel(TProcess& process, const std::string& pipeName,
                       std::chrono::milliseconds limit) {
  return WaitForPipeKernel(process, pipeName, TDeadline::After(limit), nullptr) ==
         TPipeKernelStart::Ready;
}
