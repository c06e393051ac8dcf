#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kernel/KernelLauncher.h"
#include "kernel/PipeClient.h"
#include "model/DataStructures.h"
#include "platform/DynamicLibrary.h"
#include "platform/Process.h"

// The kind of kernel. Any stored value other than 1, 2 and 3 behaves as ikUndefined.
enum TKernelInterface : std::uint8_t {
  ikUndefined = 0,
  ikInProcess = 1,
  ikLibrary = 2,
  ikNamedPipe = 3,
};

// The configuration spellings, both ways, in this one place: ikLibrary "DLL", ikNamedPipe
// "NamedPipe", everything else "undefined". Reading compares exactly, letter case included; any
// other text ("dll" too) is ikUndefined.
std::string KernelInterfaceToText(TKernelInterface kind);
TKernelInterface TextToKernelInterface(std::string_view text);

// An in-process cost function: a point in, its cost out.
using TCostFunction = std::function<long double(const TDataVector&)>;

// The library exports, in the platform's C calling convention (see sdk/kalibrix_kernel.h).
using TKernelInitProc = std::int32_t (*)();
using TKernelCalcProc = double (*)(const double* x, std::int32_t n);
using TKernelTextProc = std::int32_t (*)(char* buffer);  // buffer of kKernelTextBufferSize bytes
inline constexpr std::size_t kKernelTextBufferSize = 256;

// How a pipe kernel is reached: searches use "Kalibrix" and wait up to 2000 ms after the launch,
// the interface check "KalibrixCheck" and 1000 ms. The wait ends as soon as the socket exists.
struct TPipeKernelOptions {
  std::string PipeName = kSearchPipeName;
  std::chrono::milliseconds StartWait{2000};
};

// The single doorway between the solvers and the cost-function kernel: a library it loads, a pipe
// kernel it launches and talks to, or an in-process function. Used by one thread at a time, except
// Abort, which any thread may call.
class TCostFunctionEvaluator {
 public:
  // Create: starts a pipe kernel (launch failures are kept, see LaunchError) or loads a library
  // kernel. Raises EKalibrixError "Library NAME not found. Please check path name!" when a
  // library cannot be loaded.
  TCostFunctionEvaluator(const std::string& fileName, const std::string& arguments,
                         TKernelInterface kind, const TPipeKernelOptions& options = {});
  // CreateInProcess: nothing is loaded or launched; the function is not owned beyond this copy.
  explicit TCostFunctionEvaluator(TCostFunction costFunction);
  // Sends "shutdown" to a pipe kernel (a failure is swallowed), ends its process group if it
  // still runs and reaps it, then releases the library.
  ~TCostFunctionEvaluator();
  TCostFunctionEvaluator(const TCostFunctionEvaluator&) = delete;
  TCostFunctionEvaluator& operator=(const TCostFunctionEvaluator&) = delete;

  static std::unique_ptr<TCostFunctionEvaluator> Create(const std::string& fileName,
                                                        const std::string& arguments,
                                                        TKernelInterface kind,
                                                        const TPipeKernelOptions& options = {});
  static std::unique_ptr<TCostFunctionEvaluator> CreateInProcess(TCostFunction costFunction);

  // The kernel's cost of `point` times `signFactor` (+1 minimise, -1 maximise). Calls Init first
  // until it has succeeded once. A pipe or library kernel is not asked for an empty point (0).
  // Kernel errors travel to the caller: pipe errors, EConvertError for a "calc" reply that is not
  // a number, EKalibrixError for a missing export or a pipe kernel that could not be started.
  long double Evaluate(const TDataVector& point, double signFactor);

  // True when the kernel was initialised ("OK" from a pipe kernel, a normal return of "init").
  // Never raises.
  bool Init();

  // The kernel's host name and application version; "?" when the kind gives none.
  std::string GetHostName();
  std::string GetAppVersion();

  // True when the kernel answers a version query. Never raises.
  bool IsResponding();

  // Thread-safe: ends a pipe kernel's whole process group at once and makes a pending or later
  // exchange fail promptly ("PIPE did not respond."). For a hung kernel; nothing for other kinds.
  void Abort();

  TKernelInterface Interface() const { return FInterface; }
  const std::string& FileName() const { return FFileName; }
  const std::string& Arguments() const { return FArguments; }
  bool Initialized() const { return FInitialized; }
  // Why a pipe kernel could not be started; empty when it was, or for other kinds.
  const std::string& LaunchError() const { return FLaunchError; }

 private:
  // Sends "shutdown"; a kernel that does not answer within a grace period is ended.
  void ShutDownPipeKernel();
  void StartPipeKernel(const TPipeKernelOptions& options);
  void LoadLibraryKernel();
  bool PipeKernelReady() const;
  std::string CallTextExport(TKernelTextProc proc, const char* exportName);
  void RequireExport(const void* proc, const char* exportName) const;

  TKernelInterface FInterface = ikUndefined;
  std::string FArguments;
  std::string FFileName;
  std::unique_ptr<TPipeClient> FPipeClient;
  std::unique_ptr<TProcess> FProcess;
  TKernelInitProc FInitProc = nullptr;
  TKernelCalcProc FCalcProc = nullptr;
  TKernelTextProc FHostNameProc = nullptr;
  const char* FHostNameExport = "gethostname\" or \"kxgethostname";
  TKernelTextProc FAppVersionProc = nullptr;
  TCostFunction FCostFunction;
  std::unique_ptr<TDynamicLibrary> FLibrary;
  bool FInitialized = false;
  std::string FLaunchError;
};
