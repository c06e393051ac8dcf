/*
 * Names, starts and awaits pipe kernels. A caller takes a pipe name, passes it to
 * LaunchPipeKernel, which writes it into the kernel's arguments, and then has WaitForPipeKernel
 * poll until the pipe of that name exists or waiting is pointless. The process ID in a search's
 * name also lets a later program recognise sockets whose owner is gone.
 */
#include "kernel/KernelLauncher.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <regex>

#include "platform/Errors.h"
#include "platform/LocalPipe.h"

namespace {

using namespace std::chrono_literals;

// A fine step: a search starts as soon as the kernel is ready, not up to a step later.
constexpr auto kStartPollStep = 1ms;

}  // namespace

std::string LocalPipePath(const std::string& pipeName) { return "\\\\.\\pipe\\" + pipeName; }

std::string NextSearchPipeName() {
  static std::once_flag cleaned;
  // Runs once per process, before the first name is given out; threads arriving meanwhile wait for
  // it to finish.
  std::call_once(cleaned, RemoveOrphanedSearchSockets);
  static std::atomic<unsigned> counter{0};
  return "Kalibrix-" + std::to_string(CurrentProcessId()) + "-" + std::to_string(++counter);
}

void RemoveOrphanedSearchSockets() {
  // At most nine digits keep the number within a pid_t, so stol cannot overflow. The whole name
  // must match, which leaves the check's "KalibrixCheck-" sockets alone.
  static const std::regex searchSocket("Kalibrix-([0-9]{1,9})-[0-9]{1,9}");
  for (const std::string& name : PipeSocketNames()) {
    std::smatch match;
    if (!std::regex_match(name, match, searchSocket)) continue;
    const pid_t owner = static_cast<pid_t>(std::stol(match[1].str()));
    if (owner != CurrentProcessId() && !ProcessExists(owner)) RemovePipeSocket(name);
  }
}

// Without a counter, repeated calls in one process give the same name.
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
    // The search goes on behind the placeholder in the original text, so an inserted name is never
    // searched itself. With the name K, "-p %pn% -v" becomes "-p K -v".
    from = at + placeholder.size();
  }
  result.append(arguments, from, std::string::npos);
  return result;
}

std::unique_ptr<TProcess> LaunchPipeKernel(const std::string& fileName,
                                           const std::string& staticArguments,
                                           const std::string& pipeName, int standardError) {
  // The name is inserted before the split, so a placeholder inside quotes stays part of its word.
  const std::vector<std::string> arguments =
      SplitArguments(ReplacePipeNamePlaceholder(staticArguments, pipeName));
  // The kernel runs in its own folder, so it finds files that lie beside it.
  const std::string folder = std::filesystem::absolute(fileName).parent_path().string();
  TProcessOptions options;
  options.WorkingDirectory = folder;
  options.StandardError = standardError;
  return std::make_unique<TProcess>(fileName, arguments, options);
}

TPipeKernelStart WaitForPipeKernel(TProcess& process, const std::string& pipeName,
                                   const TDeadline& deadline, const TCancelSignal* cancel,
                                   const std::function<bool()>& alternative) {
  const std::string pipePath = LocalPipePath(pipeName);
  for (;;) {
    // Looked at first, so an existing pipe counts as Ready even if the launching program has
    // failed or the deadline has passed. The zero wait leaves all pausing to SleepUntil below.
    if (WaitNamedPipe(pipePath, 0ms)) return TPipeKernelStart::Ready;
    if (alternative && alternative()) return TPipeKernelStart::Alternative;
    // A program that failed will never create its pipe; one that ended well may have left a
    // server behind that still does.
    if (process.State().Failed()) return TPipeKernelStart::Failed;
    if (deadline.Expired()) return TPipeKernelStart::TimedOut;
    // The pause ends at the nearer of the next step and the deadline, so the last one does not
    // overrun the limit. A true result means the cancel signal cut it short.
    if (SleepUntil(deadline.Earlier(TDeadline::After(kStartPollStep)), cancel)) {
      return TPipeKernelStart::Cancelled;
    }
  }
}

bool WaitForPipeKernel(TProcess& process, const std::string& pipeName,
                       std::chrono::milliseconds limit) {
  // A failed program and an expired limit both come back as false here.
  return WaitForPipeKernel(process, pipeName, TDeadline::After(limit), nullptr) ==
         TPipeKernelStart::Ready;
}
