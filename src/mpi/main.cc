// kalibrix-run-mpi: kalibrix-run with its kernel instances on the ranks of an MPI job.
//   mpirun -np P kalibrix-run-mpi CONFIG.ini [the options of kalibrix-run]
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "cli/Runner.h"
#include "kernel/KernelSpec.h"
#include "mpi/MpiEnvironment.h"
#include "mpi/MpiLink.h"
#include "mpi/MpiRunner.h"
#include "mpi/MpiWorker.h"

namespace {

void IgnoreSignal(int) {}

// SIGUSR1 on rank 0 is a Ctrl-C: mpirun passes it on to the ranks and goes on forwarding their
// output, while its own Ctrl-C and SIGTERM stop the output and end the ranks a second later.
void InterruptSelf(int) { ::kill(::getpid(), SIGINT); }

// A handler rather than SIG_IGN, so that the kernels started later get the default back.
void Handle(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(signal, &action, nullptr);
}

// A worker rank: its kernel instance until rank 0 says Quit.
void Work(const TMpiEnvironment& mpi) {
  TMpiWorker worker(mpi.Node());
  TMpiLink link([&worker](int source, TMpiChannel channel, const TBytes& message) {
    return worker.TakeUrgent(source, channel, message);
  });
  worker.Serve(link);
  // The reply to Quit must leave before MPI is finalized.
  if (!link.Drain(TDeadline::After(std::chrono::seconds(10)))) TMpiEnvironment::Abort(0);
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");  // dates and log numbers follow the user's locale
  std::optional<TMpiEnvironment> mpi;
  try {
    mpi.emplace(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kalibrix-run-mpi: %s\n", e.what());
    return reStartFailed;
  }
  // As kalibrix-run: a reader that goes away or a result file at the size limit must not end
  // the program before the results are written.
  Handle(SIGPIPE, IgnoreSignal);
  Handle(SIGXFSZ, IgnoreSignal);
  // mpirun and Slurm pass signals on to every rank. Rank 0 finishes the running epoch (its
  // runner takes Ctrl-C, SIGTERM and SIGHUP over while the search runs), so the workers must go
  // on serving it until it tells them to end.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) Handle(signal, IgnoreSignal);
  Handle(SIGUSR1, mpi->Rank() == 0 ? InterruptSelf : IgnoreSignal);

  if (mpi->Rank() != 0) {
    Work(*mpi);
    return 0;
  }
  TMpiLink link;
  const int status =
      RunRankZero(link, mpi->Size(), mpi->Node(), std::vector<std::string>(argv + 1, argv + argc));
  if (!EndWorkers(link, mpi->Size(), TKernelSpec{}.ShutdownGrace)) TMpiEnvironment::Abort(status);
  return status;
}
