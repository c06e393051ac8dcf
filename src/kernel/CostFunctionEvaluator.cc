#include "kernel/CostFunctionEvaluator.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Errors.h"
#include "platform/Formatting.h"

namespace {

const char* const kLibraryText = "DLL";
const char* const kNamedPipeText = "NamedPipe";
const char* const kUndefinedText = "undefined";

// How long a pipe kernel may take to answer "shutdown" before it is ended anyway: a kernel
// that never answers must not hang whoever releases it (the next search, closing the program).
constexpr std::chrono::milliseconds kShutdownGracePeriod{3000};

template <typename TProc>
TProc FindProc(const TDynamicLibrary& library, const char* name) {
  return reinterpret_cast<TProc>(library.FindExport(name));
}

}  // namespace

std::string KernelInterfaceToText(TKernelInterface kind) {
  switch (kind) {
    case ikLibrary:
      return kLibraryText;
    case ikNamedPipe:
      return kNamedPipeText;
    default:
      return kUndefinedText;
  }
}

TKernelInterface TextToKernelInterface(std::string_view text) {
  if (text == kLibraryText) return ikLibrary;
  if (text == kNamedPipeText) return ikNamedPipe;
  return ikUndefined;
}

TCostFunctionEvaluator::TCostFunctionEvaluator(const std::string& fileName,
                                               const std::string& arguments, TKernelInterface kind,
                                               const TPipeKernelOptions& options)
    : FInterface(kind), FArguments(arguments), FFileName(fileName) {
  if (FInterface == ikNamedPipe) StartPipeKernel(options);
  if (FInterface == ikLibrary) LoadLibraryKernel();
}

TCostFunctionEvaluator::TCostFunctionEvaluator(TCostFunction costFunction)
    : FInterface(ikInProcess), FCostFunction(std::move(costFunction)) {}

TCostFunctionEvaluator::~TCostFunctionEvaluator() {
  // The order matters: ask the server to end, then end it if it did not, then the library.
  if (FPipeClient != nullptr) ShutDownPipeKernel();
  FProcess.reset();
  FLibrary.reset();
}

void TCostFunctionEvaluator::ShutDownPipeKernel() {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!done.wait_for(lock, kShutdownGracePeriod, [&] { return finished; })) Abort();
  });
  FPipeClient.reset();  // sends "shutdown"; Abort makes a hung exchange fail
  {
    std::lock_guard lock(mutex);
    finished = true;
  }
  done.notify_one();
  watchdog.join();
}

std::unique_ptr<TCostFunctionEvaluator> TCostFunctionEvaluator::Create(
    const std::string& fileName, const std::string& arguments, TKernelInterface kind,
    const TPipeKernelOptions& options) {
  return std::make_unique<TCostFunctionEvaluator>(fileName, arguments, kind, options);
}

std::unique_ptr<TCostFunctionEvaluator> TCostFunctionEvaluator::CreateInProcess(
    TCostFunction costFunction) {
  return std::make_unique<TCostFunctionEvaluator>(std::move(costFunction));
}

void TCostFunctionEvaluator::StartPipeKernel(const TPipeKernelOptions& options) {
  try {
    FProcess = LaunchPipeKernel(FFileName, FArguments, options.PipeName);
  } catch (const EKalibrixError& error) {
    FLaunchError = error.what();
    return;
  }
  WaitForPipeKernel(*FProcess, options.PipeName, options.StartWait);
  // Only a server we started is talked to, so a failed launch never sends "shutdown" to a
  // stranger's server of the same name.
  FPipeClient = std::make_unique<TPipeClient>("", options.PipeName);
}

void TCostFunctionEvaluator::LoadLibraryKernel() {
  try {
    FLibrary = std::make_unique<TDynamicLibrary>(FFileName);
  } catch (const EInOutError&) {
    throw EInOutError("Library " + FFileName + " not found. Please check path name!");
  }
  FInitProc = FindProc<TKernelInitProc>(*FLibrary, "init");
  FCalcProc = FindProc<TKernelCalcProc>(*FLibrary, "calc");
  FHostNameProc = FindProc<TKernelTextProc>(*FLibrary, "gethostname");
  if (FHostNameProc == nullptr) {
    FHostNameProc = FindProc<TKernelTextProc>(*FLibrary, "kxgethostname");
    if (FHostNameProc != nullptr) FHostNameExport = "kxgethostname";
  }
  FAppVersionProc = FindProc<TKernelTextProc>(*FLibrary, "getappversion");
}

bool TCostFunctionEvaluator::PipeKernelReady() const {
  return FProcess != nullptr && FPipeClient != nullptr;
}

void TCostFunctionEvaluator::RequireExport(const void* proc, const char* exportName) const {
  if (proc == nullptr) {
    throw EKalibrixError("The kernel library " + FFileName + " does not export \"" + exportName +
                         "\".");
  }
}

std::string TCostFunctionEvaluator::CallTextExport(TKernelTextProc proc, const char* exportName) {
  RequireExport(reinterpret_cast<const void*>(proc), exportName);
  // Cleared, so a kernel that writes nothing yields the empty text rather than stale memory.
  char buffer[kKernelTextBufferSize] = {};
  proc(buffer);
  return std::string(buffer, ::strnlen(buffer, sizeof buffer));
}

bool TCostFunctionEvaluator::Init() {
  switch (FInterface) {
    case ikNamedPipe:
      if (FPipeClient == nullptr) return false;
      try {
        return FPipeClient->SendCommand("init") == "OK";
      } catch (const std::exception&) {
        return false;
      }
    case ikLibrary:
      if (FInitProc == nullptr) return false;
      FInitProc();
      return true;
    case ikInProcess:
      return true;
    default:
      return false;
  }
}

long double TCostFunctionEvaluator::Evaluate(const TDataVector& point, double signFactor) {
  if (!FInitialized) FInitialized = Init();
  switch (FInterface) {
    case ikNamedPipe: {
      if (point.empty()) return 0.0L;
      // A kernel that never started cannot give costs; zeros would pass for real results.
      if (!PipeKernelReady()) {
        throw EKalibrixError("The pipe kernel " + FFileName + " is not running: " + FLaunchError);
      }
      std::string request = "calc";
      for (long double coordinate : point) request.append(" ").append(FloatToText(coordinate, '.'));
      return TextToExtended(FPipeClient->SendCommand(request), '.') * signFactor;
    }
    case ikLibrary: {
      if (point.empty()) return 0.0L;
      RequireExport(reinterpret_cast<const void*>(FCalcProc), "calc");
      if (point.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw ERangeError("Too many coordinates for the kernel library.");
      }
      // The usual point fits on the stack: an allocation per call costs more than many a calc.
      constexpr std::size_t kStackCoordinates = 64;
      double stackCoordinates[kStackCoordinates];
      std::vector<double> heapCoordinates;
      double* coordinates = stackCoordinates;
      if (point.size() > kStackCoordinates) {
        heapCoordinates.resize(point.size());
        coordinates = heapCoordinates.data();
      }
      std::copy(point.begin(), point.end(), coordinates);
      return static_cast<long double>(
                 FCalcProc(coordinates, static_cast<std::int32_t>(point.size()))) *
             signFactor;
    }
    case ikInProcess:
      return FCostFunction(point) * signFactor;
    default:
      return 0.0L;
  }
}

std::string TCostFunctionEvaluator::GetHostName() {
  if (FInterface == ikNamedPipe && PipeKernelReady()) return FPipeClient->SendCommand("hostname");
  if (FInterface == ikLibrary) return CallTextExport(FHostNameProc, FHostNameExport);
  return "?";
}

std::string TCostFunctionEvaluator::GetAppVersion() {
  if (FInterface == ikNamedPipe && PipeKernelReady()) {
    return FPipeClient->SendCommand("application version");
  }
  if (FInterface == ikLibrary) return CallTextExport(FAppVersionProc, "getappversion");
  return "?";
}

bool TCostFunctionEvaluator::IsResponding() {
  try {
    switch (FInterface) {
      case ikNamedPipe:
        if (FPipeClient == nullptr) return false;
        FPipeClient->SendCommand("server version");
        return true;
      case ikLibrary:
        CallTextExport(FAppVersionProc, "getappversion");
        return true;
      case ikInProcess:
        return true;
      default:
        return false;
    }
  } catch (const std::exception&) {
    return false;
  }
}

void TCostFunctionEvaluator::Abort() {
  if (FProcess != nullptr) FProcess->ForceEnd();
  if (FPipeClient != nullptr) FPipeClient->Cancel();
}
