#pragma once

#include "cli/RunnerArguments.h"

// The exit statuses of kalibrix-run.
enum TRunnerExit : int {
  reSearchEnded = 0,     // the search ran to its end (or its own stopping rule)
  reSearchFailed = 1,    // the search ended with an error; its text was printed
  reStartFailed = 2,     // arguments, configuration, definition, resume file or kernel
  reNotOverwritten = 3,  // the result file exists and overwriting was not confirmed
  reInterrupted = 130,   // Ctrl-C: the running epoch finished and the results were written
};

// Runs the search of the configuration the arguments name, on the console: the log on stdout,
// progress and time of arrival on stderr when it is a terminal, errors on stderr.
int RunHeadless(const TRunnerArguments& arguments);
