#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/Process.h"

// The pipe name searches use, and the one of the interface check, so the two never meet.
inline constexpr const char* kSearchPipeName = "Kalibrix";
inline constexpr const char* kCheckPipeName = "KalibrixCheck";

// The placeholder of the pipe name in a pipe kernel's static arguments.
inline constexpr const char* kPipeNamePlaceholder = "%pn%";

// `arguments` with every "%pn%" (exact, case-sensitive) replaced by `pipeName`.
std::string ReplacePipeNamePlaceholder(const std::string& arguments, const std::string& pipeName);

// Starts a pipe kernel without a shell: its static arguments with the placeholder replaced, split
// into words by POSIX quoting with no expansion; working folder the kernel's own folder; its own
// process group. Raises EKalibrixError (EConvertError for unbalanced quotes, EInOutError for a
// file that cannot be started) with a text naming the kernel and the reason.
std::unique_ptr<TProcess> LaunchPipeKernel(const std::string& fileName,
                                           const std::string& staticArguments,
                                           const std::string& pipeName);

// Waits until the kernel has created the socket of `pipeName`, it has ended, or `limit` has passed,
// whichever comes first. True when the socket exists.
bool WaitForPipeKernel(TProcess& process, const std::string& pipeName,
                       std::chrono::milliseconds limit);
