// kalibrix-run: runs the search of a Kalibrix configuration file without the desktop program.
#include <signal.h>

#include <clocale>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "Version.h"
#include "cli/CheckCommand.h"
#include "cli/Runner.h"
#include "cli/RunnerArguments.h"

namespace {

void IgnoreSignal(int) {}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");  // dates and log numbers follow the user's locale
  // A reader that goes away (kalibrix-run ... | head) must not end the program before the
  // results are written and the kernel is shut down: the log is lost, the search goes on. A
  // handler rather than SIG_IGN, so that the kernels started later get the default back.
  struct sigaction onBrokenPipe {};
  onBrokenPipe.sa_handler = IgnoreSignal;
  sigemptyset(&onBrokenPipe.sa_mask);
  ::sigaction(SIGPIPE, &onBrokenPipe, nullptr);
  // A result file that reaches the file-size limit is a write error the runner reports and
  // retries, not a reason to end without the results.
  ::sigaction(SIGXFSZ, &onBrokenPipe, nullptr);
  TRunnerArguments arguments;
  try {
    arguments = ParseRunnerArguments(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kalibrix-run: %s\n%s", e.what(), RunnerUsage().c_str());
    return reStartFailed;
  }
  if (arguments.Help) {
    std::fputs(RunnerUsage().c_str(), stdout);
    return 0;
  }
  if (arguments.Version) {
    std::printf("kalibrix-run %s\n", ProgramVersion);
    return 0;
  }
  try {
    if (arguments.Check) return RunCheckCommand(arguments);
    return RunHeadless(arguments);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kalibrix-run: %s\n", e.what());
    return reStartFailed;
  }
}
