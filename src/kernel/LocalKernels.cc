/*
 * Runs kernels inside this process, as calls into a loaded library or a C++ function. A library
 * kernel is usable between Start and ShutDown, and its calls go through Exports, which tests the
 * cancel flag and then the loaded state. The flag is read only on entry, so a call already running
 * still delivers its result.
 */
#include "kernel/LocalKernels.h"

#include <cctype>

#include "platform/Errors.h"

void RaiseKernelCancelled(const std::string& description) {
  std::string text = description;
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  throw EKalibrixError(text + " was cancelled.");
}

void TLibraryKernel::Start() {
  FExports = std::make_unique<TLibraryExports>(FFileName);
  if (!FResiduals) return;
  if (const std::string missing = MissingResidualExports(*FExports); !missing.empty()) {
    // Unloaded before raising, so later calls report a library that is not loaded.
    FExports.reset();
    throw EKalibrixError(missing);
  }
}

const TLibraryExports& TLibraryKernel::Exports() const {
  if (FCancelled) RaiseKernelCancelled(Description());
  if (FExports == nullptr)
    throw EKalibrixError("The kernel library " + FFileName + " is not loaded.");
  return *FExports;
}

bool TLibraryKernel::Init() {
  try {
    Exports().Init();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string TLibraryKernel::HostName() { return Exports().HostName(); }

std::string TLibraryKernel::AppVersion() { return Exports().AppVersion(); }

bool TLibraryKernel::IsResponding() {
  try {
    // The text is dropped, only success counts: a cancelled or unloaded kernel, or one without
    // getappversion, is not responding.
    Exports().AppVersion();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

long double TLibraryKernel::EvaluateOne(const TDataVector& point) {
  // Fetched before the empty-point test, so a cancelled or unloaded kernel raises even for a point
  // that would cost 0.
  const TLibraryExports& exports = Exports();
  if (point.empty()) return 0.0L;
  return static_cast<long double>(exports.Calc(point));
}

void TLibraryKernel::EvaluateResiduals(const TDataVector& point, std::vector<double>& residuals) {
  Exports().CalcResiduals(point, residuals);
}

void TLibraryKernel::ShutDown(std::chrono::milliseconds) { FExports.reset(); }

long double TFunctionKernel::EvaluateOne(const TDataVector& point) {
  if (FCancelled) RaiseKernelCancelled(Description());
  return FFunction(point);
}

void TResidualFunctionKernel::EvaluateResiduals(const TDataVector& point,
                                                std::vector<double>& residuals) {
  if (FCancelled) RaiseKernelCancelled(Description());
  residuals = FFunction(point);
  if (residuals.empty()) throw EKalibrixError("The residual function gave no residuals.");
}

long double TResidualFunctionKernel::EvaluateOne(const TDataVector& point) {
  std::vector<double> residuals;
  // Brings the cancel and empty checks with it; residuals 3 and 4 then give a cost of 25.
  EvaluateResiduals(point, residuals);
  return SumOfSquares(residuals);
}
