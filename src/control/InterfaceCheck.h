#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "control/SearchSettings.h"
#include "platform/Formatting.h"

// The interface check: validates the kernel settings, starts or loads the kernel, runs each of
// its calls once and reports every step as a line of text. It talks to the kernel directly
// (pipe client, library exports), not through the cost function evaluator, so that each step can
// be reported on its own.

// The check talks over the pipe kCheckPipeName (kernel/KernelLauncher.h); searches use another
// one, so a check never reaches their server.

// How long the check gives a freshly started pipe server to create its pipe. The wait ends as
// soon as the pipe's socket exists (or the server has ended).
inline constexpr std::chrono::milliseconds CheckLaunchWait{1000};

// Receives the check's lines, one call per line, in order.
using TCheckLineSink = std::function<void(const std::string& line)>;

// Runs the check for the kernel named by FileName, Interface and StaticArguments of `settings`.
// Every failure ends in a line; nothing is raised for a kernel's faults. A launched pipe server
// is always told to shut down and, if still running, ended; a library is always released. The
// library's calls run in a child process of their own, so a library that crashes ends the
// library steps, not the program. `locale` gives the decimal separator of the calc result.
void RunInterfaceCheck(const TSearchSettings& settings, const TCheckLineSink& writeLine,
                       const TLocaleSettings& locale = CurrentLocale());
