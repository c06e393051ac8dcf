/*
 * Sets up MPI for calls from several threads and reads the rank, the job size and the node name
 * once, so the getters need no MPI call.
 */
#include "mpi/MpiEnvironment.h"

#include <mpi.h>

#include <cstdlib>

#include "platform/Errors.h"

TMpiEnvironment::TMpiEnvironment(int& argc, char**& argv) {
  int provided = MPI_THREAD_SINGLE;
  if (MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &provided) != MPI_SUCCESS) {
    throw EKalibrixError("MPI cannot be set up.");
  }
  if (provided < MPI_THREAD_MULTIPLE) {
    // No destructor runs for a constructor that throws, so MPI has to be finalized here.
    MPI_Finalize();
    throw EKalibrixError(
        "This MPI library does not allow MPI calls from several threads at once "
        "(MPI_THREAD_MULTIPLE); Open MPI as Debian builds it does.");
  }
  MPI_Comm_rank(MPI_COMM_WORLD, &FRank);
  MPI_Comm_size(MPI_COMM_WORLD, &FSize);
  char name[MPI_MAX_PROCESSOR_NAME] = {};
  int length = 0;
  MPI_Get_processor_name(name, &length);
  // MPI's length leaves out the terminating null.
  FNode.assign(name, static_cast<std::size_t>(length));
}

TMpiEnvironment::~TMpiEnvironment() { MPI_Finalize(); }

void TMpiEnvironment::Abort(int status) {
  MPI_Abort(MPI_COMM_WORLD, status);
  std::_Exit(status);  // MPI_Abort does not return; should it, this rank still ends
}
