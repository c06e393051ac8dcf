#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "kernel/Kernel.h"
#include "kernel/KernelInterface.h"

// What a kernel is and how long its waits may take. Every wait is injectable, so tests use
// milliseconds where a search uses seconds.
struct TKernelSpec {
  std::string FileName;         // the library or the pipe kernel's program
  std::string StaticArguments;  // a pipe kernel's command line; "%pn%" stands for the pipe name
  TKernelInterface Interface = ikUndefined;
  // Every evaluation asks the kernel for its residuals (a least-squares search): a library's
  // "calcresiduals", a pipe kernel's "residuals", whose cost is then their sum of squares.
  bool Residuals = false;
  // A library kernel runs in kalibrix-kernel-host, a process of its own, instead of this one.
  bool Isolate = false;
  // The pipe the kernel serves; empty: a fresh "Kalibrix-PID-N" (see NextSearchPipeName).
  std::string PipeName;
  // How long Start waits for a launched kernel's pipe to appear. It ends as soon as the socket
  // exists, or when the program ends with a failure status.
  std::chrono::milliseconds StartWait{2000};
  // How long any one exchange with a launched kernel may take; none: a reply is awaited until
  // Cancel or Kill (a search, whose watchdog decides), set by the interface check.
  std::optional<std::chrono::milliseconds> ReplyWait;
  // The grace period of the "shutdown" reply when the kernel is destroyed without ShutDown.
  std::chrono::milliseconds ShutdownGrace = kKernelGracePeriod;
  // How long, after an exchange with kalibrix-kernel-host failed, its end is awaited to tell a
  // crash in the library from a lost connection.
  std::chrono::milliseconds HostEndWait{2000};
  // The kalibrix-kernel-host program; empty: KernelHostPath().
  std::string HostProgram;
};
