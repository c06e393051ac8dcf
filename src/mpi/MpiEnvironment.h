#pragma once

#include <string>

// MPI for the life of the object: MPI_Init_thread on construction, MPI_Finalize on destruction.
// Any thread may send and wait for its own messages at the same time as others
// (MPI_THREAD_MULTIPLE; Debian's Open MPI provides it), see mpi/MpiLink.h.
class TMpiEnvironment {
 public:
  // Raises EKalibrixError when MPI cannot be set up or does not allow calls from several
  // threads at once.
  TMpiEnvironment(int& argc, char**& argv);
  ~TMpiEnvironment();
  TMpiEnvironment(const TMpiEnvironment&) = delete;
  TMpiEnvironment& operator=(const TMpiEnvironment&) = delete;

  int Rank() const { return FRank; }
  int Size() const { return FSize; }
  // The name of the node this rank runs on.
  const std::string& Node() const { return FNode; }

  // Ends every rank of the job with `status` (MPI_Abort): for a rank that does not answer.
  [[noreturn]] static void Abort(int status);

 private:
  int FRank = 0;
  int FSize = 1;
  std::string FNode;
};
