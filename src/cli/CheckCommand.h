#pragma once

#include "cli/RunnerArguments.h"

// kalibrix-run CONFIG.ini --check: the interface check of the configuration's kernel, its lines
// on standard output as they come. Exit status 0 when every step passed, 1 otherwise, 2 when the
// configuration cannot be read, 130 when interrupted with Ctrl-C (the check ends at once).
int RunCheckCommand(const TRunnerArguments& arguments);
