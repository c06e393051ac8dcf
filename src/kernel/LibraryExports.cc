/*
 * Loads a kernel library and turns its plain C exports into checked C++ calls. The constructor
 * looks the exports up once and keeps their pointers, null for what the library lacks. The call
 * methods test their pointers through Require before use, and those that take a point copy it into
 * an array of doubles first. The pointers lead into the loaded library, so they are usable only
 * while this object holds it.
 */
#include "kernel/LibraryExports.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/DynamicLibrary.h"
#include "platform/Errors.h"

namespace {

template <typename TProc>
TProc FindProc(const TDynamicLibrary& library, const char* name) {
  // The cast cannot check the signature, so TProc must match what the library defines; a null
  // result stays null and marks the export as missing.
  return reinterpret_cast<TProc>(library.FindExport(name));
}

}  // namespace

std::string LibraryNotFoundMessage(const std::string& fileName) {
  return "Library " + fileName + " not found. Please check path name!";
}

TLibraryExports::TLibraryExports(const std::string& fileName) : FFileName(fileName) {
  // An empty name would load this program itself, whose symbols are no kernel's.
  if (fileName.empty()) throw EInOutError(LibraryNotFoundMessage(fileName));
  try {
    FLibrary = std::make_unique<TDynamicLibrary>(fileName);
  } catch (const EInOutError&) {
    throw EInOutError(LibraryNotFoundMessage(fileName));
  }
  FInit = FindProc<TKernelInitProc>(*FLibrary, "init");
  FCalc = FindProc<TKernelCalcProc>(*FLibrary, "calc");
  FHostName = FindProc<TKernelTextProc>(*FLibrary, "gethostname");
  // The second name is tried only after the first gave null. With neither, FHostNameExport keeps
  // its initial text, whose inner quotes complete the pair Require puts around it: "gethostname"
  // or "kxgethostname".
  if (FHostName != nullptr) {
    FHostNameExport = "gethostname";
  } else {
    FHostName = FindProc<TKernelTextProc>(*FLibrary, "kxgethostname");
    if (FHostName != nullptr) FHostNameExport = "kxgethostname";
  }
  FAppVersion = FindProc<TKernelTextProc>(*FLibrary, "getappversion");
  FResidualCount = FindProc<TKernelResidualCountProc>(*FLibrary, "residualcount");
  FCalcResiduals = FindProc<TKernelCalcResidualsProc>(*FLibrary, "calcresiduals");
}

std::string MissingResidualExports(const TLibraryExports& library) {
  return MissingResidualExports(library.FileName(), library.ResidualCountProc() != nullptr,
                                library.CalcResidualsProc() != nullptr);
}

std::string MissingResidualExports(const std::string& fileName, bool residualCount,
                                   bool calcResiduals) {
  // Grows piece by piece: with both exports missing it reads "residualcount" and "calcresiduals",
  // with one missing just that name.
  std::string missing;
  if (!residualCount) missing = "\"residualcount\"";
  if (!calcResiduals) {
    missing += (missing.empty() ? "" : " and ") + std::string("\"calcresiduals\"");
  }
  if (missing.empty()) return missing;
  return "The kernel library " + fileName + " does not export " + missing +
         ", which a least-squares search (Levenberg–Marquardt) needs: a library kernel gives its "
         "residuals through residualcount and calcresiduals.";
}

TLibraryExports::~TLibraryExports() = default;

// Takes const void* so that one check serves every function pointer type; callers cast for the
// null test only and call through the typed member.
void TLibraryExports::Require(const void* proc, const char* exportName) const {
  if (proc == nullptr) {
    throw EKalibrixError("The kernel library " + FFileName + " does not export \"" + exportName +
                         "\".");
  }
}

void TLibraryExports::Init() const {
  Require(reinterpret_cast<const void*>(FInit), "init");
  const TLibraryCallScope scope("init");
  FInit();
}

namespace {

// The exports take the count as a signed 32-bit integer, so 2147483647 passes and 2147483648
// raises before a caller's cast could change the value.
void CheckCoordinateCount(const TDataVector& point) {
  if (point.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw ERangeError("Too many coordinates for the kernel library.");
  }
}

}  // namespace

void TLibraryExports::CalcResiduals(const TDataVector& point,
                                    std::vector<double>& residuals) const {
  Require(reinterpret_cast<const void*>(FResidualCount), "residualcount");
  Require(reinterpret_cast<const void*>(FCalcResiduals), "calcresiduals");
  CheckCoordinateCount(point);
  // Asked anew for each point, so the buffer has the size the library states now. The test below
  // must precede the cast to size_t, where -1 would become a huge size.
  const std::int32_t m = FResidualCount();
  if (m < 1) {
    throw EKalibrixError("\"residualcount\" of the kernel library " + FFileName + " returned " +
                         std::to_string(m) + "; a least-squares kernel has at least 1 residual.");
  }
  const std::vector<double> coordinates(point.begin(), point.end());
  // Replaces whatever the caller's vector held, so its old values are gone even when the call
  // fails; an entry the library leaves unwritten reads 0.
  residuals.assign(static_cast<std::size_t>(m), 0.0);
  const std::int32_t status = FCalcResiduals(
      coordinates.data(), static_cast<std::int32_t>(coordinates.size()), residuals.data(), m);
  if (status != 0) {
    throw EKalibrixError("\"calcresiduals\" of the kernel library " + FFileName + " failed (" +
                         std::to_string(status) + ").");
  }
}

double TLibraryExports::Calc(const TDataVector& point) const {
  Require(reinterpret_cast<const void*>(FCalc), "calc");
  CheckCoordinateCount(point);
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
  const TLibraryCallScope scope("calc");
  return FCalc(coordinates, static_cast<std::int32_t>(point.size()));
}

std::string TLibraryExports::CallText(TKernelTextProc proc, const char* exportName) const {
  Require(reinterpret_cast<const void*>(proc), exportName);
  // Cleared, so a kernel that writes nothing yields the empty text rather than stale memory.
  char buffer[kKernelTextBufferSize] = {};
  const TLibraryCallScope scope(exportName);
  proc(buffer);
  // A text that fills all 256 bytes without a zero byte ends there instead of being read past the
  // buffer.
  return std::string(buffer, ::strnlen(buffer, sizeof buffer));
}

std::string TLibraryExports::HostName() const { return CallText(FHostName, FHostNameExport); }

std::string TLibraryExports::AppVersion() const { return CallText(FAppVersion, "getappversion"); }
