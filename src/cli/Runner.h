#pragma once

#include <functional>

#include "cli/RunnerArguments.h"

class TSearchControl;
struct TSearchSettings;

// The exit statuses of kalibrix-run.
enum TRunnerExit : int {
  reSearchEnded = 0,     // the search ran to its end (or its own stopping rule)
  reSearchFailed = 1,    // the search ended with an error; its text was printed
  reStartFailed = 2,     // arguments, configuration, definition, resume file or kernel
  reNotOverwritten = 3,  // the result file exists and overwriting was not confirmed
  reInterrupted = 130,   // Ctrl-C: the running epoch finished and the results were written
};

// What another runner adds to the search. kalibrix-run-mpi puts in the kernel instances of its
// workers through BeforeSearch, which sees the configuration as read (command-line options
// applied) and the search control before the search starts; false ends the run with
// reStartFailed, the hook having said why.
struct TRunnerHooks {
  std::function<bool(const TSearchSettings& settings, TSearchControl& control)> BeforeSearch;
  // Standard output counts as a file even when it is a terminal (only final log lines): mpirun
  // gives every rank a pseudo-terminal, wherever its own output goes.
  bool PlainOutput = false;
};

// Runs the search of the configuration the arguments name, on the console: the log on stdout,
// progress and time of arrival on stderr when it is a terminal, errors on stderr.
int RunHeadless(const TRunnerArguments& arguments, const TRunnerHooks& hooks = {});
