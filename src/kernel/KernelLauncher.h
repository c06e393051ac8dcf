#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/Deadline.h"
#include "platform/Process.h"

// The placeholder of the pipe name in a pipe kernel's static arguments.
inline constexpr const char* kPipeNamePlaceholder = "%pn%";

// Pipe names are unique to each kernel instance, so two searches at once (two configurations, or
// the window and kalibrix-run) can never reach each other's kernel, and a kernel left over from
// an earlier run is never asked by mistake.
// "Kalibrix-PID-N": a search's kernel, N counting up from 1 in this process.
std::string NextSearchPipeName();
// "KalibrixCheck-PID": the interface check's kernel.
std::string CheckPipeName();

// `arguments` with every "%pn%" (exact, case-sensitive) replaced by `pipeName`.
std::string ReplacePipeNamePlaceholder(const std::string& arguments, const std::string& pipeName);

// Starts a pipe kernel without a shell: its static arguments with the placeholder replaced, split
// into words by POSIX quoting with no expansion; working folder the kernel's own folder; its own
// process group. Raises EKalibrixError (EConvertError for unbalanced quotes, EInOutError for a
// file that cannot be started) with a text naming the kernel and the reason.
std::unique_ptr<TProcess> LaunchPipeKernel(const std::string& fileName,
                                           const std::string& staticArguments,
                                           const std::string& pipeName);

enum class TPipeKernelStart { Ready, Failed, TimedOut, Cancelled };

// Waits until the socket of `pipeName` exists (Ready). The wait ends early only when the kernel
// program ended with a failure status (Failed): a launcher script that starts the real server in
// the background and exits with status 0 is waited for until the deadline, since its server may
// still create the socket.
TPipeKernelStart WaitForPipeKernel(TProcess& process, const std::string& pipeName,
                                   const TDeadline& deadline, const TCancelSignal* cancel);
// The same without a cancel: true when the socket exists.
bool WaitForPipeKernel(TProcess& process, const std::string& pipeName,
                       std::chrono::milliseconds limit);
