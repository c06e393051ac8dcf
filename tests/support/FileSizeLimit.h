#pragma once

// A full disk for tests, without privileges: RLIMIT_FSIZE makes every write of this process
// beyond the limit fail with EFBIG (a write across it is cut short), for root too. SIGXFSZ, which
// would end the process, is ignored meanwhile.

#include <signal.h>
#include <sys/resource.h>

class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &FOld);
    FOldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = FOld;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~TFileSizeLimit() { Lift(); }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

  // The space comes back.
  void Lift() {
    if (FLifted) return;
    FLifted = true;
    ::setrlimit(RLIMIT_FSIZE, &FOld);
    ::signal(SIGXFSZ, FOldHandler);
  }

 private:
  rlimit FOld{};
  sighandler_t FOldHandler = SIG_DFL;
  bool FLifted = false;
};
