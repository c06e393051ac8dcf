#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/Deadline.h"
#include "platform/Process.h"

// The placeholder of the pipe name in a pipe kernel's static arguments.
inline constexpr const char* kPipeNamePlaceholder = "%pn%";

// The one pipe name earlier versions gave every kernel. A kernel written for it, which ignores
// "%pn%", still works: see TPipeKernel.
inline constexpr const char* kFixedPipeName = "Kalibrix";

// Pipe names are unique to each kernel instance, so two searches at once (two configurations, or
// the window and kalibrix-run) can never reach each other's kernel, and a kernel left over from
// an earlier run is never asked by mistake.
// "Kalibrix-PID-N": a search's kernel, N counting up from 1 in this process.
std::string NextSearchPipeName();
// The first call also removes the socket files that earlier searches' kernels left (see
// RemoveOrphanedSearchSockets).
// "KalibrixCheck-PID": the interface check's kernel.
std::string CheckPipeName();

// Removes the socket files "Kalibrix-PID-N" of the pipe folder whose program PID no longer
// runs: a search that was killed leaves them, since its kernel then dies without removing its
// socket. Nothing else is touched: no other name, no file that is not a socket, no link.
void RemoveOrphanedSearchSockets();

// The pipe path of a local pipe name: "\\.\pipe\NAME".
std::string LocalPipePath(const std::string& pipeName);

// `arguments` with every "%pn%" (exact, case-sensitive) replaced by `pipeName`.
std::string ReplacePipeNamePlaceholder(const std::string& arguments, const std::string& pipeName);

// Starts a pipe kernel without a shell: its static arguments with the placeholder replaced, split
// into words by POSIX quoting with no expansion; working folder the kernel's own folder; its own
// process group. Raises EKalibrixError (EConvertError for unbalanced quotes, EInOutError for a
// file that cannot be started) with a text naming the kernel and the reason. Its standard error
// goes to `standardError` (-1: ours).
std::unique_ptr<TProcess> LaunchPipeKernel(const std::string& fileName,
                                           const std::string& staticArguments,
                                           const std::string& pipeName, int standardError = -1);

enum class TPipeKernelStart { Ready, Failed, TimedOut, Cancelled, Alternative };

// Waits until the socket of `pipeName` exists (Ready), or `alternative` (when given, asked at
// every look) says the kernel can be reached otherwise (Alternative). The wait ends early only
// when the kernel program ended with a failure status (Failed): a launcher script that starts the
// real server in the background and exits with status 0 is waited for until the deadline, since
// its server may still create the socket.
TPipeKernelStart WaitForPipeKernel(TProcess& process, const std::string& pipeName,
                                   const TDeadline& deadline, const TCancelSignal* cancel,
                                   const std::function<bool()>& alternative = nullptr);
// The same without a cancel: true when the socket exists.
bool WaitForPipeKernel(TProcess& process, const std::string& pipeName,
                       std::chrono::milliseconds limit);
