#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/Process.h"

// How TProcess starts a program: fork and exec on the one launcher thread that lives as long as
// this program, with only async-signal-safe calls between the two, PR_SET_PDEATHSIG and the
// lifeline set up, and a failed exec reported through a close-on-exec pipe. The process id of the
// running program; EInOutError naming the file and the reason when it cannot be started.
pid_t LaunchProgram(const std::string& file, const std::vector<std::string>& arguments,
                    const TProcessOptions& options);
