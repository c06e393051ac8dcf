#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kernel/KernelSpec.h"
#include "model/DataStructures.h"
#include "mpi/MpiMessage.h"

// What rank 0 of a kalibrix-run-mpi job asks of a worker rank, and what the worker answers.
// Every order gets one reply carrying the order's sequence number, except Cancel and Kill, which
// the worker carries out at once, whatever it is doing, and does not answer.
enum class TMpiOrder : std::uint8_t {
  Start = 1,  // start the kernel instance of Spec (a running one is kept); Report: describe it
  Init,       // the kernel's "init"
  HostName,   // the kernel's texts
  AppVersion,
  ServerVersion,
  IsResponding,
  Evaluate,  // the costs of Points
  ShutDown,  // the orderly end of the kernel, with Grace
  Cancel,    // TKernel::Cancel, at once
  Kill,      // TKernel::Kill, at once
  Quit,      // end the kernel (with Grace) and the worker
};

// The name of an order in messages ("evaluate").
std::string OrderName(TMpiOrder order);

struct TMpiRequest {
  TMpiOrder Order = TMpiOrder::Quit;
  std::uint32_t Sequence = 0;
  TKernelSpec Spec;                    // Start
  bool Report = false;                 // Start
  std::vector<TDataVector> Points;     // Evaluate
  std::chrono::milliseconds Grace{0};  // ShutDown, Quit
};

// Who a worker is and what it runs, as its Start with Report describes it.
struct TMpiStartReport {
  std::string Node;               // the worker's host name
  std::string ProgramVersion;     // the worker's Kalibrix
  std::string KernelAppVersion;   // the kernel's own application version
  std::string KernelDescription;  // TKernel::Description on the worker
};

struct TMpiReply {
  TMpiOrder Order = TMpiOrder::Quit;
  std::uint32_t Sequence = 0;
  bool Ok = true;
  bool Initialized = false;        // the kernel's Initialized after the order
  std::string Text;                // the error (not Ok), or the text asked for
  bool Flag = false;               // Init, IsResponding
  std::vector<long double> Costs;  // Evaluate: exactly the kernel's values
  // Evaluate of a kernel asked for residuals (TKernelSpec::Residuals): each point's residuals.
  std::vector<std::vector<double>> Residuals;
  TMpiStartReport Report;          // Start with Report
};

TBytes EncodeRequest(const TMpiRequest& request);
TMpiRequest DecodeRequest(std::span<const unsigned char> bytes);
TBytes EncodeReply(const TMpiReply& reply);
TMpiReply DecodeReply(std::span<const unsigned char> bytes);

// A sequence number no earlier exchange of this process has used, so that a late reply to an
// exchange that was given up is never taken for the reply to a later one.
std::uint32_t NextSequence();
